// The application object.
#include "app/tavrix_app.h"

#include <cstdio>
#include <string>

#include "app/main_dlg.h"
#include "device_library/zorvex.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "ui/profile.h"
#include "win32/message_box.h"

namespace station {

bool LibraryStarted() {
    const DWORD error = ZorvexGetLibraryError();
    if (error != kZorvexErrorDiskFull && error != kZorvexErrorNoApiMutex &&
        error != kZorvexErrorNoStopEvent) {
        return true;
    }
    char text[640];
    std::string state;
    platform::StateDirectory(&state);
    if (error == kZorvexErrorDiskFull) {
        std::snprintf(text, sizeof text,
                      "The disk of the state folder %s is full: the device library cannot make "
                      "its named objects in %s.\r\nFree space on that disk, then start the "
                      "station again.",
                      state.c_str(), platform::NamedObjectDirectory().c_str());
    } else {
        std::snprintf(text, sizeof text, "The device library cannot start (error 0x%08X).",
                      static_cast<unsigned>(error));
    }
    MessageBoxW(nullptr, platform::WidenBytes(text).c_str(), u"TavrixMFG", MB_OK | MB_ICONSTOP);
    return false;
}

CTavrixMFGApp theApp;

void UseProgramRegistryKey() {
    ui::SetRegistryKey(u"Quantrel\\Quantrel MFG Kit");
}

BOOL CTavrixMFGApp::InitInstance() {
    // OLE and the common-control classes need no start-up here: Qt's
    // widgets are ready once the application exists.
    UseProgramRegistryKey();
    CTavrixMFGDlg dialog;
    dialog.besideWindow = besideWindow;
    dialog.DoModal();
    return FALSE;
}

}  // namespace station
