// The station program's string table as the windows load it; the ids and
// texts themselves live with the run (run/status_ids.h).
#pragma once

#include <QString>

#include "run/status_ids.h"
#include "win32/types.h"

namespace station {

// The product caption that "About %1" names.
inline constexpr char16_t kProductCaption[] = u"Tavrix MFGkit";

// The text of id in the station's table; empty when the table has none
// (so an unknown status leaves a cell empty).
QString LoadStationString(UINT id);

}  // namespace station
