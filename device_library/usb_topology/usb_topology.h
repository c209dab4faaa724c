// The USB topology scan: every host controller, its root hub and every hub
// below, depth first; each counted port's data go into the records whose
// parent device node is the device on that port.
#pragma once

namespace zorvex {

void ScanUsbTopology();

}  // namespace zorvex
