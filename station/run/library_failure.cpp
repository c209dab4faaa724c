// The device library's failures as the operator is told them.
#include "run/library_failure.h"

#include <cstdio>

#include "device_library/zorvex.h"
#include "platform/paths.h"
#include "win32/error.h"

namespace station {

namespace {

// An enumeration whose devices do not fit the letters buffer still builds
// the whole table: a device at index size (one past the buffer) is there.
// A device that holds no mutex at that index answers -4.
bool TableHoldsIndex(int index) {
    char type[16] = {};
    const int probe = ZorvexEnumDeviceType(index, type, sizeof type);
    return probe == kZorvexOk || probe == kZorvexTimedOut;
}

// The state folder's causes, by the library's error word and by the
// system's error the word stands for.
struct Cause {
    DWORD libraryError;
    DWORD systemError;
    const char* format;  // %s: the state folder, what cannot be made, the objects' folder
    const char* remedy;
};
constexpr Cause kCauses[] = {
    {kZorvexErrorDiskFull, ERROR_DISK_FULL, "The disk of the state folder %s is full: %s in %s.",
     "Free space on that disk"},
    {kZorvexErrorStateReadOnly, ERROR_WRITE_PROTECT,
     "The state folder %s is on a read-only file system: %s in %s.",
     "Make that file system writable again (a disk the system found faulty is often made "
     "read-only: check it)"},
};

std::string CauseText(DWORD error, DWORD Cause::*key, const ObjectsFailure& failure) {
    for (const Cause& cause : kCauses) {
        if (cause.*key == error) {
            std::string state;
            platform::StateDirectory(&state);
            char text[1024];
            std::snprintf(text, sizeof text, cause.format, state.c_str(), failure.what,
                          platform::NamedObjectDirectory().c_str());
            return std::string(text) + "\r\n" + cause.remedy + ", then " + failure.then + ".";
        }
    }
    return {};
}

}  // namespace

std::string StateFolderFailureText(DWORD error) {
    return CauseText(error, &Cause::libraryError, {});
}

std::string StateFolderSystemFailureText(DWORD systemError, const ObjectsFailure& failure) {
    return CauseText(systemError, &Cause::systemError, failure);
}

std::string StartFailureText(DWORD error) {
    if (std::string text = StateFolderFailureText(error); !text.empty()) {
        return text;
    }
    char text[64];
    std::snprintf(text, sizeof text, "The device library cannot start (error 0x%08X).",
                  static_cast<unsigned>(error));
    return text;
}

EnumerationFailure ReadEnumerationFailure(int result, int lettersSize) {
    using Kind = EnumerationFailure::Kind;
    if (result == kZorvexTimedOut) {
        return {Kind::kBusy, {}};
    }
    const DWORD error = ZorvexGetLibraryError();
    if (std::string text = StateFolderFailureText(error); !text.empty()) {
        return {Kind::kFatal, text};
    }
    char text[320];
    if (result == kZorvexNoRoom && error == 0 && TableHoldsIndex(lettersSize)) {
        std::snprintf(text, sizeof text,
                      "More than %d devices are plugged in: the station takes %d at most.\r\n"
                      "Unplug devices until %d or fewer remain; the station then finds them.",
                      lettersSize, lettersSize, lettersSize);
        return {Kind::kTooManyDevices, text};
    }
    if (result == kZorvexNoRoom) {
        std::snprintf(text, sizeof text,
                      "The device library cannot make the named mutex of a device (library "
                      "error 0x%08X).\r\nThe station ends; start it again.",
                      static_cast<unsigned>(error));
    } else {
        std::snprintf(text, sizeof text,
                      "The devices cannot be found: the device library's enumeration failed "
                      "(result %d, library error 0x%08X).\r\nThe station ends; start it again.",
                      result, static_cast<unsigned>(error));
    }
    return {Kind::kFatal, text};
}

}  // namespace station
