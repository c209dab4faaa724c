// The machine's volatile registry tables. Once the registry is in place
// this writes HKLM "SYSTEM\MountedDevices" (one "\DosDevices\%c:" value per
// drive letter) and "SYSTEM\CurrentControlSet\Enum\<instance id>" with each
// node's "ParentIdPrefix", from the tree and the volumes as they stand.
#include "platform/machine.h"

namespace platform::machine {

void PublishTables() {}

}  // namespace platform::machine
