// Library start and stop: the library mutex, the stop event and the
// device table they own.
#include "api/library_start.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "disk/data_write.h"
#include "monitor/notification_thread.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/sync.h"

using zorvex::State;

namespace {

constexpr DWORD kThreadWait = 5000;
constexpr DWORD kStopApiWait = 30000;

// With the start lock held: the library mutex and the stop event, kept
// from an earlier start when it left them.
int OpenLibrary() {
    if (!State().apiMutex) {
        HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, zorvex::kApiMutexName);
        if (!mutex) {
            mutex = CreateMutexA(nullptr, FALSE, zorvex::kApiMutexName);
        }
        if (!mutex) {
            zorvex::SetMutexFailure(GetLastError(), kZorvexErrorNoApiMutex);
            State().started = false;
            return 0;
        }
        State().apiMutex = mutex;
    }
    if (!State().stopEvent) {
        // Manual reset: one signal reaches every polling thread.
        State().stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!State().stopEvent) {
            zorvex::SetLibraryError(kZorvexErrorNoStopEvent);
            State().started = false;
            return 0;
        }
    }
    zorvex::AllowPolling();
    zorvex::AllowDataWrites();
    State().started = true;
    return 1;
}

}  // namespace

int ZorvexInit() {
    InterlockedIncrement(&State().references);
    return zorvex::BeginStart(OpenLibrary);
}

int ZorvexExit() {
    if (InterlockedDecrement(&State().references) != 0) {
        return 1;
    }
    // From here every export is refused, and every one already running
    // keeps nothing it builds. No poll and no data writer starts after
    // this, and each running one ends at its next step; the threads get 5 s
    // in all to end before anything is closed. One still in a command ends
    // at its time-out, and the unload waits for it.
    zorvex::Stop stop;
    DWORD left = zorvex::StopPollingThreads(kThreadWait);
    zorvex::StopDataWrites(left);
    HANDLE apiMutex = State().apiMutex;
    DWORD waited = apiMutex ? WaitForSingleObject(apiMutex, kStopApiWait) : WAIT_FAILED;
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        stop.DropTable();
        ReleaseMutex(apiMutex);
    }
    if (State().stopEvent) {
        SetEvent(State().stopEvent);
        CloseHandle(State().stopEvent);
        State().stopEvent = nullptr;
    }
    return 1;
}

DWORD ZorvexGetLibraryError() {
    return State().lastError;
}
