// The station's icons by resource id. The program icon (100) and the prompt
// icons (168 to 171) come from the style's standard icons, which every
// platform theme draws.
#pragma once

#include <QIcon>

namespace station {

enum IconId {
    IDR_MAINFRAME = 100,  // the program's icon
    IDI_PLUG_IN = 168,    // shown with the waiting prompt
    IDI_PROMPT_2 = 169,
    IDI_BARCODE = 170,  // the barcode prompt
    IDI_RESULT = 171,   // shown with the unplug prompt
};

// An empty icon for an id the program has no icon for.
QIcon LoadStationIcon(int id);

}  // namespace station
