// The application object.
#include "app/tavrix_app.h"

#include "app/main_dlg.h"
#include "device_library/zorvex.h"
#include "platform/text.h"
#include "run/library_failure.h"
#include "ui/profile.h"
#include "win32/message_box.h"

namespace station {

bool LibraryStarted() {
    const DWORD error = ZorvexGetLibraryError();
    if (error != kZorvexErrorDiskFull && error != kZorvexErrorStateReadOnly &&
        error != kZorvexErrorNoApiMutex && error != kZorvexErrorNoStopEvent) {
        return true;
    }
    MessageBoxW(nullptr, platform::WidenBytes(StartFailureText(error)).c_str(), u"TavrixMFG",
                MB_OK | MB_ICONSTOP);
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
    exitCode = 0;
    {
        CTavrixMFGDlg dialog;
        dialog.besideWindow = besideWindow;
        dialog.DoModal();
        if (dialog.detectionFailed) {
            exitCode = 1;
        }
    }
    return FALSE;
}

}  // namespace station
