// Library start and stop: the library mutex, the stop event and the
// device table they own.
#include "core/device_mutexes.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "disk/data_write.h"
#include "monitor/notification_thread.h"
#include "transport/aspi.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/sync.h"

using zorvex::State;

namespace {

constexpr DWORD kThreadWait = 5000;

}  // namespace

int ZorvexInit() {
    InterlockedIncrement(&State().references);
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

int ZorvexExit() {
    if (InterlockedDecrement(&State().references) != 0) {
        return 1;
    }
    // No poll and no data writer starts after this, and each running one
    // ends at its next step; the threads get 5 s in all to end before
    // anything is closed. One still in a command ends at its time-out, and
    // the unload waits for it.
    // Every table-wide export that runs on from here keeps nothing it built.
    ++State().stops;
    DWORD left = zorvex::StopPollingThreads(kThreadWait);
    zorvex::StopDataWrites(left);
    HANDLE apiMutex = State().apiMutex;
    DWORD waited = apiMutex ? WaitForSingleObject(apiMutex, 30000) : WAIT_FAILED;
    bool had = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (had || State().tableWideInside == 0) {
        zorvex::CloseAllDevicesAndLayer();
        zorvex::DropDeviceMutexes();
    }
    // Not had while a thread of this process is inside a table-wide export:
    // that thread holds the mutex, or waits for it, through this handle.
    // Closing it would leave the mutex owned for good; the thread releases
    // it and drops its own table, and the next start takes the handle on.
    if (had) {
        ReleaseMutex(apiMutex);
    }
    if (apiMutex && State().tableWideInside == 0) {
        CloseHandle(apiMutex);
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

DWORD ZorvexGetLibraryError() {
    return State().lastError;
}
