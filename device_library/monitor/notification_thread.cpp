// The cycle every polling thread runs, and the list the library's stop
// waits on: a thread ends only when it sees the stop, and ZorvexExit
// closes nothing until every thread has ended, so no thread outlives the
// library's mutex, event, table or code.
#include "monitor/notification_thread.h"

#include "core/library_state.h"
#include "core/thread_list.h"
#include "win32/debug.h"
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

// One cycle after the wait: false when the thread is to end.
bool Cycle(PollContext& c, DWORD* period) {
    bool paused = State().pausePolling != 0;
    if (paused && PausedSkips(c.kind)) {
        return true;
    }
    DWORD wait = ApiWait(c.kind);
    if (!TakeApiMutex(wait)) {
        return !PollingStopping();
    }
    if (PollingStopping()) {
        ReleaseApiMutex();
        return false;
    }
    if (c.kind == PollKind::DevicePresence && !paused && !CloseOwnTable(c, wait)) {
        ReleaseApiMutex();
        return true;
    }
    if (Table().Current()) {
        ReleaseApiMutex();
        return true;
    }
    int found = RunPoll(c, paused, wait);
    ReleaseApiMutex();
    *period = found > 0 ? c.shortPeriod : c.longPeriod;
    return true;
}

DWORD NotificationThread(LPVOID parameter) {
    std::unique_ptr<PollContext> c(static_cast<PollContext*>(parameter));
    if (c->kind == PollKind::GpioBits) {
        OutputDebugStringA("Polling Dev GPIO");
    }
    DWORD period = c->shortPeriod;
    while (WaitForSingleObject(State().stopEvent, period) == WAIT_TIMEOUT && !PollingStopping() &&
           Cycle(*c, &period)) {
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

void StopPollingThreads() {
    Threads().StopAll([] {
        if (State().stopEvent) {
            SetEvent(State().stopEvent);
        }
    });
}

void AllowPolling() {
    Threads().Allow();
}

}  // namespace zorvex
