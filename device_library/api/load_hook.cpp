// The load hook: a shared library here cannot refuse to load, so a failed
// start leaves the library stopped and every export answers with its
// failure code instead.
#include "device_library/zorvex.h"
#include "monitor/notification_thread.h"

namespace {

__attribute__((constructor)) void OnLoad() {
    ZorvexInit();
}

// The code goes with the library whatever a caller's count of starts
// says, so no polling thread may be left running in it.
__attribute__((destructor)) void OnUnload() {
    ZorvexExit();
    zorvex::StopPollingThreads();
}

}  // namespace
