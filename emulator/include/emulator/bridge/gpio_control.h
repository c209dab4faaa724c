// The bridge's port pins with the board's buttons and LEDs, and the
// control state of the DBh/DCh commands: the eight-LED bar's level, the
// application start/stop value, the SATA interrupt, soft resets since
// power-up, and where the GPIO channel of a SCSI-bus bridge stands in its
// enable sequence. Not thread-safe: its bridge serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "emulator/bridge/bridge_block.h"

namespace emulator {

class GpioControl final : public BridgeBlock {
public:
    GpioControl(uint16_t buttonPins, uint16_t ledPins)
        : buttonPins_(buttonPins), ledPins_(ledPins) {}

    // Levels, 1 = high: a latch at 1 floats high unless its button is held.
    uint16_t Pins() const;
    bool LedLit(int pin) const;
    bool ButtonHeld() const { return (pressed_ & buttonPins_) != 0; }
    void Press(int pin, bool pressed);
    void Write(uint16_t mask, uint16_t value);
    // Pin words the next D9h reads answer, one each, before the live
    // levels: two reads of one poll can disagree.
    void QueueReads(const std::vector<uint16_t>& words);
    uint16_t ReadPins();

    void EnableSataInterrupt() { sataInterrupt_ = true; }
    // The 12-byte DBh: a value other than 0 is the application's; 0 sets
    // the LED bar's level instead.
    void Control(uint16_t value, uint8_t ledLevel);
    uint8_t LedLevel() const { return ledLevel_; }
    uint8_t SoftResets() const { return resets_; }
    // The last application start/stop value of a 12-byte DBh (0 when it
    // set the LED bar) and how many 12-byte DBh blocks came.
    uint16_t ApValue() const { return apValue_; }
    int ControlCount() const { return controls_; }

    // One single-sector READ(10) as the GPIO channel sees it: after the
    // four reads of the enable sequence in a row, a read at the status
    // or set address is a GPIO request (a set one latches the pins).
    enum class ChannelRead { Data, Enable, Status, Set };
    ChannelRead Channel(uint32_t lba, uint16_t count);

    // Soft: pins let go, the interrupt and the channel's sequence end, one
    // more reset counted. Power: all of it back to zero; held buttons
    // stay held.
    void Reset(BridgeReset kind) override;

private:
    uint16_t buttonPins_;
    uint16_t ledPins_;
    uint16_t latch_ = 0xFFFF;
    uint16_t pressed_ = 0;
    uint8_t ledLevel_ = 0;
    uint16_t apValue_ = 0;
    bool sataInterrupt_ = false;
    uint8_t resets_ = 0;
    size_t channelStep_ = 0;  // reads of the enable sequence seen in a row
    std::deque<uint16_t> queuedReads_;
    int controls_ = 0;
};

}  // namespace emulator
