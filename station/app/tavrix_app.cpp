// The application object.
#include "app/tavrix_app.h"

#include "app/main_dlg.h"
#include "ui/profile.h"

namespace station {

CTavrixMFGApp theApp;

void UseProgramRegistryKey() {
    ui::SetRegistryKey(u"Quantrel\\Quantrel MFG Kit");
}

BOOL CTavrixMFGApp::InitInstance() {
    // OLE and the common-control classes need no start-up here: Qt's
    // widgets are ready once the application exists.
    UseProgramRegistryKey();
    {
        CTavrixMFGDlg dialog;
        dialog.besideWindow = besideWindow;
        dialog.DoModal();
    }
    return FALSE;
}

}  // namespace station
