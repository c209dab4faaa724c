// The station program's application object: sets the registry key the
// settings live under and runs the main window modally; the program ends
// when it closes.
#pragma once

#include "win32/types.h"

namespace station {

class CTavrixMFGApp {
public:
    // Returns FALSE once the main window has closed, so the program ends.
    BOOL InitInstance();
};

// The program's settings key, "Quantrel\Quantrel MFG Kit", as the
// application object sets it.
void UseProgramRegistryKey();

// The program's one application object.
extern CTavrixMFGApp theApp;

}  // namespace station
