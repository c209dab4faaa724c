// Library start and stop: each start with its own library mutex handle and
// stop event, and the device table they guard.
#include "api/library_start.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "disk/data_write.h"
#include "monitor/notification_thread.h"
#include "platform/step_hook.h"

using zorvex::State;

namespace {

constexpr DWORD kThreadWait = 5000;
constexpr DWORD kStopApiWait = 30000;

}  // namespace

int ZorvexInit() {
    return zorvex::BeginStart();
}

int ZorvexExit() {
    zorvex::Stop stop;
    if (!stop.Last()) {
        return 1;
    }
    // From here every export is refused, and every one already running
    // keeps nothing it builds. No poll and no data writer of this start
    // starts after this, and each running one ends at its next step; the
    // threads get 5 s in all to end before anything is closed. One still in
    // a command ends at its time-out, and the unload waits for it. A start
    // made meanwhile has objects of its own: nothing below reaches them.
    platform::ReachStep("library-stop-begun");
    DWORD left = zorvex::StopPollingThreads(kThreadWait);
    zorvex::StopDataWrites(left);
    platform::ReachStep("library-stop-threads-waited");
    if (stop.Hold(kStopApiWait)) {
        stop.DropTable();
        platform::ReachStep("library-stop-table-dropped");
        stop.LetGo();
    }
    return 1;
}

DWORD ZorvexGetLibraryError() {
    return State().lastError;
}
