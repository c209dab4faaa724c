// What the station tells the operator when the device library fails in a
// way the station cannot simply wait out: at start, or in a detection
// poll's enumeration. A failed enumeration is never taken for "no device":
// the operator would wait at the plug-in prompt with devices plugged.
#pragma once

#include <string>

#include "win32/types.h"

namespace station {

// The device library cannot make its named objects for a cause of the
// state folder (library error kZorvexErrorDiskFull: its disk is full;
// kZorvexErrorStateReadOnly: its file system is read-only): the same text
// at start and in detection, naming the folder and the cause. Empty for
// any other error.
std::string StateFolderFailureText(DWORD error);
// What could not be made in the state's objects folder, and what the
// operator does once its disk is mended: by default the device library's
// objects, at a start.
struct ObjectsFailure {
    const char* what = "the device library cannot make its named objects";
    const char* then = "start the station again";
};
// The same text for the system's error (ERROR_DISK_FULL,
// ERROR_WRITE_PROTECT) of a named object the station itself could not
// make: its claim on the state folder at a first start, or, naming it and
// what follows, the serial numbers' lock mid-batch. Empty for any other
// error.
std::string StateFolderSystemFailureText(DWORD systemError, const ObjectsFailure& failure = {});

// Why the device library did not start, from its library error: the state
// folder's cause, or the error word.
std::string StartFailureText(DWORD error);

// What a detection poll does with an enumeration's result below 0.
struct EnumerationFailure {
    enum class Kind {
        kBusy,            // a mutex held elsewhere (a tool's call): poll again, saying nothing
        kTooManyDevices,  // more devices than the letters buffer: say so, and poll on
        kFatal,           // say why, and end the station with a failure
    };
    Kind kind;
    std::string text;  // what the operator is told; empty for kBusy
};

// Why the enumeration that answered result failed, read from the library's
// last error (which every enumeration clears as it starts) and from its
// table, so call it before the table is closed. lettersSize is the size of
// the letters buffer the enumeration was given.
EnumerationFailure ReadEnumerationFailure(int result, int lettersSize);

}  // namespace station
