// The registry's injected faults and the words for its errors.
#include <cstdio>
#include <mutex>

#include "platform/paths.h"
#include "platform/registry_control.h"
#include "private_folder.h"
#include "registry_store.h"
#include "win32/error.h"

namespace {

// One lock covers the settings and both counters, so a call never compares a count from one setup
// with the limit of another.
struct FaultState {
    std::mutex lock;
    platform::RegistryFaults faults;
    int writes = 0;
    int commits = 0;
};

FaultState& Faults() {
    static FaultState* state = new FaultState;  // outlives static destructors
    return *state;
}

// Counts one call and returns the chosen error on exactly the nth. The member pointers pick the
// counter and its limit, so writes and commits share this code but count apart. With a limit of 3,
// calls one and two return ERROR_SUCCESS, the third returns faults.error, and the fourth succeeds
// again because its count, 4, no longer equals 3.
LONG Take(int FaultState::*counter, int platform::RegistryFaults::*nth) {
    FaultState& state = Faults();
    std::lock_guard guard(state.lock);
    const int wanted = state.faults.*nth;
    // Zero turns the fault off, and such calls are not counted either.
    if (wanted == 0) {
        return ERROR_SUCCESS;
    }
    return ++(state.*counter) == wanted ? state.faults.error : ERROR_SUCCESS;
}

}  // namespace

namespace platform {

// Replaces the whole setup and restarts both counts, so the nth call is counted from here.
void SetRegistryFaults(const RegistryFaults& faults) {
    FaultState& state = Faults();
    std::lock_guard guard(state.lock);
    state.faults = faults;
    state.writes = 0;
    state.commits = 0;
}

// Access denied is handled apart from the table because its text also needs the folder and what is
// wrong with it. An error found in neither place gets the closing text with its number.
std::string RegistryErrorText(LONG error) {
    struct Words {
        DWORD error;
        const char* format;  // %s: the database's file
    };
    // Each format must hold exactly one %s, as the file's path is the only argument passed.
    static constexpr Words kWords[] = {
        {ERROR_REGISTRY_CORRUPT,
         "The registry database %s is damaged, or was replaced while the program ran. Restart "
         "the station; if the database is still damaged, restore it from a backup."},
        {ERROR_WRITE_PROTECT,
         "The registry database %s is read-only. Make it and its folder writable."},
        {ERROR_PATH_NOT_FOUND,
         "The registry database %s is missing and cannot be made. Check that its folder "
         "exists and is writable."},
        {ERROR_DISK_FULL,
         "The registry database %s cannot be written: its disk is full (no room, or no free "
         "inode for a new file). Free space on that disk, then try again."},
        {ERROR_FILENAME_EXCED_RANGE,
         "The registry database %s cannot be used: its path is too long for the system. Name "
         "a shorter one with TAVRIX_REGISTRY_DB or TAVRIX_STATE_DIR."},
        {ERROR_FILE_NOT_FOUND, "A key the station keeps in the registry database %s is missing."},
        {ERROR_BUSY,
         "The registry database %s is busy: another program has held it for as long as the "
         "station waits. Close the program that holds it (a database tool, a backup), then "
         "try again."},
    };
    const std::string file = RegistryDatabasePath();
    // The refusal texts print both the file and its folder, so two long paths must fit; snprintf
    // cuts off what does not.
    char text[8704];  // a path may be as long as the system allows
    if (static_cast<DWORD>(error) == ERROR_ACCESS_DENIED) {
        // The cause found when it was refused; judged again only when this
        // process noted none (the words asked for another's refusal).
        registry::RegistryRefusalWords refused;
        if (!registry::RegistryRefusal(&refused) || refused.fault.empty()) {
            refused.folder = FolderOf(file);
            refused.fault = FolderFault(refused.folder);
        }
        // A moved folder needs other advice: correcting its owner or mode would not make the name
        // lead back to it.
        if (refused.moved) {
            std::snprintf(text, sizeof text,
                          "The registry database %s is refused: its folder %s %s. Put the folder "
                          "back, or restart the station to use the folder now under its name.",
                          file.c_str(), refused.folder.c_str(), refused.fault.c_str());
            return text;
        }
        // FolderFault may find nothing wrong by now; these words keep the sentence whole.
        if (refused.fault.empty()) {
            refused.fault = "is refused";
        }
        std::snprintf(text, sizeof text,
                      "The registry database %s is refused: its folder %s %s. The folder must "
                      "belong to this user, be no link nor be reached through another user's link, "
                      "and be closed to other users.",
                      file.c_str(), refused.folder.c_str(), refused.fault.c_str());
        return text;
    }
    for (const Words& words : kWords) {
        if (static_cast<DWORD>(error) == words.error) {
            std::snprintf(text, sizeof text, words.format, file.c_str());
            return text;
        }
    }
    // The cast makes the argument match %ld whatever type LONG is.
    std::snprintf(text, sizeof text,
                  "The registry database %s cannot be written (error %ld). Check the disk it is "
                  "on.",
                  file.c_str(), static_cast<long>(error));
    return text;
}

}  // namespace platform

namespace platform::registry {

LONG TakeWriteFault() {
    return Take(&FaultState::writes, &RegistryFaults::failNthWrite);
}

// DbCreateKey and DbCommit ask this before their transaction begins, so an injected failure leaves
// the database untouched. Both advance the same count.
LONG TakeCommitFault() {
    return Take(&FaultState::commits, &RegistryFaults::failNthCommit);
}

// Zero or less makes BusyTimeoutMs fall back to its own default. InTransaction asks again for each
// write, so a new value also reaches a connection already open.
int WriteWaitMs() {
    FaultState& state = Faults();
    std::lock_guard guard(state.lock);
    return state.faults.writeWaitMs;
}

}  // namespace platform::registry
