// Library start and stop, and the state they own.
#include "api/library_state.h"

#include <new>

#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/version.h"

namespace zorvex {

LibraryState& State() {
    // In the library's own storage, never destroyed: the unload hook still
    // needs it after static destructors may have run.
    alignas(LibraryState) static unsigned char storage[sizeof(LibraryState)];
    // Placement new runs once, on the first call, and the language makes that first call safe
    // against others arriving at the same time. No destructor is registered for the object.
    static auto* state = new (storage) LibraryState;
    return *state;
}

void SetLibraryError(uint32_t value) {
    State().lastError = value;
}

bool IsWinNT() {
    OSVERSIONINFOA info{};
    // GetVersionExA needs the structure's size filled in before the call. If the call fails, the
    // answer is false, the same as for a system that is not NT.
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void ReleaseApiMutex() {
    // Does nothing when there is no handle. Otherwise the calling thread must be the one that took
    // the mutex, as Windows lets only the owner release it.
    if (State().apiMutex) {
        ReleaseMutex(State().apiMutex);
    }
}

bool TakeApiMutex(DWORD milliseconds) {
    // Only a true result leaves the mutex held, and the caller then owes a ReleaseApiMutex. A
    // missing handle, a timeout and an abandoned mutex all answer false.
    HANDLE mutex = State().apiMutex;
    if (!mutex) {
        return false;
    }
    DWORD result = WaitForSingleObject(mutex, milliseconds);
    // An abandoned wait does give this thread ownership, so the mutex has to be released before
    // reporting failure or later waiters would block.
    if (result == WAIT_ABANDONED) {
        ReleaseMutex(mutex);  // its owner died mid-change: the table may be half built
        return false;
    }
    return result == WAIT_OBJECT_0;
}

}  // namespace zorvex

using zorvex::State;

int ZorvexInit() {
    // The count rises before anything can fail and is not lowered on failure, so a failed call
    // counts as a start too.
    InterlockedIncrement(&State().references);
    if (!State().apiMutex) {
        HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "ZorvexAPIMutex");
        if (!mutex) {
            mutex = CreateMutexA(nullptr, FALSE, "ZorvexAPIMutex");
        }
        if (!mutex) {
            zorvex::SetLibraryError(0xE6010003);
            State().started = false;
            return 0;
        }
        State().apiMutex = mutex;
    }
    if (!State().stopEvent) {
        State().stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!State().stopEvent) {
            zorvex::SetLibraryError(0xE6010004);
            State().started = false;
            return 0;
        }
    }
    State().started = true;
    return 1;
}

int ZorvexExit() {
    // Only the exit that brings the count to 0 tears down: with two starts, the first exit returns
    // 1 here and the library keeps running.
    if (InterlockedDecrement(&State().references) != 0) {
        return 1;
    }
    if (State().apiMutex) {
        WaitForSingleObject(State().apiMutex, 30000);
    }
    zorvex::CloseAllDevices();
    if (State().apiMutex) {
        ReleaseMutex(State().apiMutex);
        CloseHandle(State().apiMutex);
        State().apiMutex = nullptr;
    }
    if (State().stopEvent) {
        SetEvent(State().stopEvent);
        CloseHandle(State().stopEvent);
        State().stopEvent = nullptr;
    }
    State().started = false;
    return 1;
}
