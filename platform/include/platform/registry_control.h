// What the registry offers beyond its Win32 calls: dropping the writes an
// open key holds, the operator's words for a registry error, and, for
// tests, failing a chosen write or commit.
#pragma once

#include <string>

#include "win32/error.h"
#include "win32/registry.h"

namespace platform {

// Drops the group of writes the open key holds, so that neither
// RegFlushKey nor RegCloseKey commits them: a caller whose save failed
// half-way leaves the stored values as they were. ERROR_INVALID_HANDLE
// when key is not an open key.
LONG DiscardRegistryWrites(HKEY key);

// One sentence that tells the operator what is wrong with the registry
// database (damaged or replaced while the program ran, read-only, its disk
// full, its path too long, missing, its folder refused with the cause found
// then: the rule it breaks, or moved away since the start; a key of ours
// missing, held by another program for longer than a write waits, or
// another fault with its error number), naming its file.
std::string RegistryErrorText(LONG error);

// Failures injected into this process's registry calls. Counting starts
// when they are set, from 1; 0 fails nothing. A write is one
// RegSetValueEx or RegDeleteValue; a commit is one database transaction
// that changes the registry (a key created, a group flushed or closed, a
// value set on a predefined root). The failed call returns error and
// changes nothing. writeWaitMs, when above 0, replaces the 30 s a commit
// waits for another process's transaction before it fails as busy.
struct RegistryFaults {
    int failNthWrite = 0;
    int failNthCommit = 0;
    LONG error = static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
    int writeWaitMs = 0;
};
void SetRegistryFaults(const RegistryFaults& faults);

}  // namespace platform
