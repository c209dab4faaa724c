// A port's log text, the line the verdict writes for it: the run and the
// port's workers each add their part.
#pragma once

#include <string>

#include "config_image/ceep.h"

namespace station {

// Appends text to record's log text, as much as fits.
void AppendLogText(CEEP& record, const std::u16string& text);

}  // namespace station
