// The load hook: a shared library here cannot refuse to load, so a failed
// start leaves the library stopped and every export answers with its
// failure code instead.
#include "device_library/zorvex.h"

namespace {

__attribute__((constructor)) void OnLoad() {
    ZorvexInit();
}

__attribute__((destructor)) void OnUnload() {
    ZorvexExit();
}

}  // namespace
