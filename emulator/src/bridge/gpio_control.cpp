// The pins, the board and the control state, and the GPIO channel's
// enable sequence.
#include "emulator/bridge/gpio_control.h"

#include "zorvex/wire.h"

namespace emulator {

namespace wire = zorvex::wire;

// Models 16 active-low pins through one latch: writes and resets set it, and a pressed button
// pulls its pin low on top of it without changing it. LEDs are judged by the resulting level, and
// pin reads may be overridden by a queue of prepared words. The same latch can be set through a
// hidden channel of single-sector reads, which opens only after a fixed sequence of addresses.
uint16_t GpioControl::Pins() const {
    return static_cast<uint16_t>(latch_ & ~(pressed_ & buttonPins_));
}

bool GpioControl::LedLit(int pin) const {
    // Pin numbers wrap at 16, which keeps the shift in range: 17 means pin 1.
    uint16_t bit = static_cast<uint16_t>(1u << (pin & 15));
    return (ledPins_ & bit) != 0 && (Pins() & bit) == 0;
}

void GpioControl::Press(int pin, bool pressed) {
    uint16_t bit = static_cast<uint16_t>(1u << (pin & 15));
    pressed_ = static_cast<uint16_t>(pressed ? pressed_ | bit : pressed_ & ~bit);
}

void GpioControl::Write(uint16_t mask, uint16_t value) {
    // Pins outside the mask keep their level: FFFFh written with mask 00FFh and value 1234h
    // becomes FF34h.
    latch_ = static_cast<uint16_t>((latch_ & ~mask) | (value & mask));
}

void GpioControl::QueueReads(const std::vector<uint16_t>& words) {
    queuedReads_.insert(queuedReads_.end(), words.begin(), words.end());
}

uint16_t GpioControl::ReadPins() {
    // Queued words are used up one per read, oldest first; after the last one the real pin levels
    // return.
    if (queuedReads_.empty()) {
        return Pins();
    }
    uint16_t word = queuedReads_.front();
    queuedReads_.pop_front();
    return word;
}

void GpioControl::Control(uint16_t value, uint8_t ledLevel) {
    ++controls_;
    // The LED level is taken only with a value of 0; otherwise the old level stays.
    if (value != 0) {
        apValue_ = value;
    } else {
        apValue_ = 0;
        ledLevel_ = ledLevel;
    }
}

GpioControl::ChannelRead GpioControl::Channel(uint32_t lba, uint16_t count) {
    if (count != 1) {
        channelStep_ = 0;
        return ChannelRead::Data;
    }
    // Once the sequence is complete, just the next single-sector read can use the channel. The
    // step goes back to 0 first, which also keeps the array index below in range.
    if (channelStep_ == wire::kGpioEnableSequence.size()) {
        channelStep_ = 0;
        if (lba == wire::kGpioStatusLba) {
            return ChannelRead::Status;
        }
        if (lba >= wire::kGpioSetLba && lba <= wire::kGpioSetLba + 0xFFFF) {
            // The address itself carries the new levels: an offset of 00FEh from the base sets the
            // latch to 00FEh.
            latch_ = static_cast<uint16_t>(lba - wire::kGpioSetLba);
            return ChannelRead::Set;
        }
    }
    if (lba == wire::kGpioEnableSequence[channelStep_]) {
        ++channelStep_;
        return ChannelRead::Enable;
    }
    // A wrong address that equals the first of the sequence counts as a fresh start, so repeating
    // the first step does not spoil the attempt.
    channelStep_ = lba == wire::kGpioEnableSequence[0] ? 1 : 0;
    return ChannelRead::Data;
}

void GpioControl::Reset(BridgeReset kind) {
    // All pins high leaves the LEDs dark. Pressed buttons are not released by either reset.
    latch_ = 0xFFFF;
    sataInterrupt_ = false;
    channelStep_ = 0;
    switch (kind) {
        case BridgeReset::Soft:
            // Queued reads and the LED level survive a soft reset, and the count of soft resets
            // starts again at power-up.
            ++resets_;
            return;
        case BridgeReset::Power:
            ledLevel_ = 0;
            apValue_ = 0;
            queuedReads_.clear();
            resets_ = 0;
            return;
    }
}

}  // namespace emulator
