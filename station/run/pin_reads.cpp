// The GPIO check's believed reads.
#include "run/pin_reads.h"

#include "device_library/zorvex.h"

namespace station {

namespace {

constexpr WORD kAllPins = 0xFFFF;

}  // namespace

std::optional<WORD> ReadPins(int index) {
    WORD word = 0;
    if (ZorvexGetGPIOPhysical(index, &word) != 0) {
        return std::nullopt;
    }
    return word;
}

// Bit n stands for pin n, and type 0 marks a button: enabled buttons on pins 2 and 5 give 0x0024.
WORD ButtonPins(const PinTable& pins) {
    WORD buttons = 0;
    for (int pin = 0; pin < kPinCount; ++pin) {
        if (pins.testEnable[pin] != 0 && pins.testType[pin] == 0) {
            buttons = static_cast<WORD>(buttons | 1u << pin);
        }
    }
    return buttons;
}

bool DrivePins(int index, WORD word, WORD buttons) {
    if (ZorvexSetGPIOPhysical(index, kAllPins, word) != 0) {
        return false;
    }
    const std::optional<WORD> read = ReadPins(index);
    // The XOR leaves the differing bits and the mask drops the buttons: 0x00F0 written and 0x00F4
    // read passes when buttons is 0x0004. A missing read fails.
    return read && ((*read ^ word) & ~buttons) == 0;
}

}  // namespace station
