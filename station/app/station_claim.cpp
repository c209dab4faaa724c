// The station's state folder and its claim on it, checked before anything
// of the station is built.
#include "app/station_claim.h"

#include <atomic>
#include <string>

#include "platform/named_objects.h"
#include "platform/paths.h"
#include "run/library_failure.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/message_box.h"
#include "win32/sync.h"

namespace station {
namespace {

constexpr char kStationMutex[] = "TavrixMFG station";

void Refuse(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), "TavrixMFG", MB_OK | MB_ICONSTOP);
}

// A claim of this process that lives: a second station in the process would
// otherwise take its own mutex again, as a thread may.
std::atomic<bool> claimedHere{false};

}  // namespace

bool StateFolderAccepted() {
    std::string folder;
    if (platform::StateDirectory(&folder) == ERROR_SUCCESS) {
        return true;
    }
    Refuse(platform::StateDirectoryRefusal());
    return false;
}

StationClaim::~StationClaim() {
    if (lock_ != nullptr) {
        ReleaseMutex(lock_);
        CloseHandle(lock_);
        claimedHere = false;
    }
}

bool StationClaim::Take() {
    SetLastError(ERROR_SUCCESS);
    // Owned from the moment it is made. The name can outlast a station that
    // ended or was killed (its last reference may be let go after the
    // process has been reaped): a mutex nobody owns, or whose owner died, is
    // no running station, and the claim is taken.
    lock_ = CreateMutexA(nullptr, TRUE, kStationMutex);
    DWORD error = GetLastError();
    if (lock_ != nullptr && !claimedHere.exchange(true)) {
        if (error != ERROR_ALREADY_EXISTS) {
            return true;
        }
        const DWORD waited = WaitForSingleObject(lock_, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            return true;
        }
        claimedHere = false;
    }
    error = lock_ != nullptr ? ERROR_ALREADY_EXISTS : error;
    if (lock_ != nullptr) {
        CloseHandle(lock_);
        lock_ = nullptr;
    }
    // A full or read-only disk is told as the device library's start
    // would tell it: the claim is the first named object made.
    if (std::string text = StateFolderSystemFailureText(error); !text.empty()) {
        Refuse(text);
        return false;
    }
    std::string folder;
    platform::StateDirectory(&folder);
    // Something else in the claim's place: named, with what it is.
    if (std::string fault = platform::NamedObjectFault(kStationMutex);
        error != ERROR_ALREADY_EXISTS && !fault.empty()) {
        Refuse("The station cannot tell whether another one is running on the state folder " +
               folder + ": its claim " + fault + ".\r\nRemove it, then start the station again.");
        return false;
    }
    Refuse(error == ERROR_ALREADY_EXISTS
               ? "Another TavrixMFG station is running on the state folder " + folder +
                     ".\r\nTwo stations would drive the same devices; close the other one first."
               : "The station cannot tell whether another one is running on the state folder " +
                     folder + " (error " + std::to_string(error) + ").");
    return false;
}

}  // namespace station
