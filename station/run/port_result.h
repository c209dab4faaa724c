// The Result text a port's status shows: the read/write test's outcome with
// the port's own rates (and its bus type when the test failed), or the
// status's text in the table.
#pragma once

#include <string>

#include "config_image/ceep.h"
#include "win32/types.h"

namespace station {

std::u16string PortResultText(const CEEP& port, UINT statusId);

}  // namespace station
