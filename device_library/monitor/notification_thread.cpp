// The cycle every polling thread runs, and the list the library's stop
// waits on: a thread ends when it sees the stop of its own start, and
// sends no command after it; ZorvexExit waits its time for the threads
// before it closes anything, and the unload waits for the last of them, so
// none outlives the code. Each thread takes the library mutex through a
// handle of its own, and waits on its start's stop event, which its start
// keeps open for it: a stop that did not wait for it cannot close either
// under it, and a later start's stop never ends it.
#include "monitor/notification_thread.h"

#include "core/library_state.h"
#include "core/thread_list.h"
#include "win32/debug.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace zorvex {

namespace {

ThreadList& Threads() {
    static ThreadList threads;
    return threads;
}

DWORD ApiWait(PollKind kind) {
    switch (kind) {
        case PollKind::GpioBits:
        case PollKind::DevicePresence:
        case PollKind::DeviceEvents:
            return 2000;
        case PollKind::GpioButton:
        case PollKind::GpioMask:
        case PollKind::ButtonByIndex:
        case PollKind::MaskByIndex:
            return 1000;
    }
    return 1000;
}

// The device-message threads poll while paused (in their own way).
bool PausedSkips(PollKind kind) {
    return kind != PollKind::DevicePresence && kind != PollKind::DeviceEvents;
}

// The end boxes of two variants would hold the library's stop until an
// operator answered; their texts go to the debug trace instead.
void TraceEnd(PollKind kind) {
    if (kind == PollKind::GpioButton) {
        OutputDebugStringA("Debug 6D13: ->Thread1 TimeOut");
    } else if (kind == PollKind::GpioMask) {
        OutputDebugStringA("Debug 6D13: Thread1 TimeOut");
    }
}

// One cycle after the wait: false when the thread is to end. A table the
// presence poll left open holds no thread back while polling runs: it is
// closed as that thread's own next cycle would close it.
bool Cycle(PollContext& c, HANDLE apiMutex, DWORD* period) {
    bool paused = State().pausePolling != 0;
    if (paused && PausedSkips(c.kind)) {
        return true;
    }
    DWORD wait = ApiWait(c.kind);
    if (!TakeMutex(apiMutex, wait)) {
        return !PollingStopping();
    }
    if (PollingStopping()) {
        ReleaseMutex(apiMutex);
        return false;
    }
    if ((!paused && !ClosePresenceTable()) || Table().Current()) {
        ReleaseMutex(apiMutex);
        return true;
    }
    int found = RunPoll(c, paused);
    ReleaseMutex(apiMutex);
    *period = found > 0 ? c.shortPeriod : c.longPeriod;
    return true;
}

DWORD NotificationThread(LPVOID parameter) {
    std::unique_ptr<PollContext> c(static_cast<PollContext*>(parameter));
    if (c->kind == PollKind::GpioBits) {
        OutputDebugStringA("Polling Dev GPIO");
    }
    HANDLE apiMutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kApiMutexName);
    DWORD period = c->shortPeriod;
    HANDLE stop = OwnStopEvent();
    while (apiMutex && WaitForSingleObject(stop, period) == WAIT_TIMEOUT && !PollingStopping() &&
           Cycle(*c, apiMutex, &period)) {
    }
    if (apiMutex) {
        CloseHandle(apiMutex);
    }
    TraceEnd(c->kind);
    return 0;
}

}  // namespace

bool PollingStopping() {
    return Threads().Stopping();
}

int StartNotificationThread(std::unique_ptr<PollContext> context) {
    if (!Threads().Start(NotificationThread, context.get())) {
        return kZorvexNoRoom;
    }
    context.release();
    return kZorvexOk;
}

DWORD StopPollingThreads(DWORD wait) {
    return Threads().StopAll(wait);
}

void StopEveryPollingThread() {
    Threads().StopEvery();
}

void AllowPolling(std::shared_ptr<StartMark> start) {
    Threads().Allow(std::move(start));
}

}  // namespace zorvex
