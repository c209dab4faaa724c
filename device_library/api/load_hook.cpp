// The load hook: a shared library here cannot refuse to load, so a failed
// start leaves the library stopped and every export answers with its
// failure code instead.
#include "device_library/zorvex.h"
#include "disk/data_write.h"
#include "monitor/notification_thread.h"
#include "win32/sync.h"

namespace {

__attribute__((constructor)) void OnLoad() {
    ZorvexInit();
}

// The code goes with the library whatever a caller's count of starts
// says, so it stays until every thread of the library has ended, also one
// that the stop's bounded wait left in a command.
__attribute__((destructor)) void OnUnload() {
    ZorvexExit();
    zorvex::StopEveryPollingThread();
    zorvex::StopEveryDataWrite();
}

}  // namespace
