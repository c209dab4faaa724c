// The highest serial number given to a device that passed, kept per serial
// header, so that no later batch, restart or new day of the generator hands
// such a number out again. The generator's counter may start again (from
// the image's start digits, or at 1 on a new day); the mark does not.
//
// The marks live in HKEY_LOCAL_MACHINE "Software\Quantrel\Quantrel MFG
// Kit\Passed", one REG_QWORD per header under the value name "H:" and the
// header. Registry names ignore case, so headers that differ only in case
// share one mark, which can only make the station skip more numbers.
#pragma once

#include <optional>
#include <string>

#include "win32/types.h"

namespace station {

constexpr ULONGLONG kLastSerialNumber = 0xFFFFFFFFFull;  // nine hex digits

struct PassedMark {
    LONG error = 0;    // the registry's error: the mark is then unknown
    bool any = false;  // some device passed under the header
    ULONGLONG highest = 0;

    // The first of count numbers that all lie above the mark: counter
    // itself when it does, else the number just above the mark; nothing
    // when they would run past kLastSerialNumber.
    std::optional<ULONGLONG> FirstFree(ULONGLONG counter, ULONGLONG count) const;
};

PassedMark ReadPassedMark(const std::u16string& header);

// Raises header's mark to number (never lowers it), committed before it
// returns; ERROR_SUCCESS or the registry's error, with the mark unchanged.
LONG RaisePassedMark(const std::u16string& header, ULONGLONG number);

// The serial-number text: header, then number as nine hex digits.
std::string SerialText(const std::u16string& header, ULONGLONG number);

}  // namespace station
