// The box that tells the operator a registry failure: what could not be
// done, then what is wrong with the registry database and what to do.
#pragma once

#include "win32/types.h"

namespace station {

void TellRegistryFailure(HWND owner, const char16_t* caption, const char* what, LONG error);

}  // namespace station
