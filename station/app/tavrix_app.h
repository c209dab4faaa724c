// The station program's application object: sets the registry key the
// settings live under and runs the main window modally; the program ends
// when it closes.
#pragma once

#include "win32/types.h"

class QWidget;

namespace station {

class CTavrixMFGApp {
public:
    // Returns FALSE once the main window has closed, so the program ends.
    BOOL InitInstance();

    // A window shown before the station (the emulated bench's): the main
    // window opens beside it. Null: none.
    QWidget* besideWindow = nullptr;

    // The program's exit status: nonzero when a detection could not go on
    // (a full disk under the state folder among the causes).
    int exitCode = 0;
};

// The load starts the device library; a start that failed leaves every
// device call refusing. False, after telling the operator why (a full disk
// under the state folder among the causes), when it did not start.
bool LibraryStarted();

// The program's settings key, "Quantrel\Quantrel MFG Kit", as the
// application object sets it.
void UseProgramRegistryKey();

// The program's one application object.
extern CTavrixMFGApp theApp;

}  // namespace station
