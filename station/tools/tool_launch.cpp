// The engineering tools register with the start-up dialogs as the program
// starts (the object library keeps this file linked).
#include "setup/engineer_tools.h"
#include "tools/eep_edit_dlg.h"
#include "tools/fw_update_dlg.h"
#include "tools/quillmark_dlg.h"

namespace station {

namespace {

const bool kRegistered = [] {
    SetEngineerTools({[] {
                          CQuillmarkDlg writer;
                          writer.DoModal();
                      },
                      [] { ShowFirmwareUpdateDialog(); }, [] { ShowEepromEditor(); }});
    return true;
}();

}  // namespace

}  // namespace station
