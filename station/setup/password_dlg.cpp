// The engineer-mode password dialog.
#include "setup/password_dlg.h"

#include <QPushButton>

#include "setup/engineer_password.h"
#include "setup/engineer_tools.h"
#include "widgets/controls.h"
#include "widgets/registry_failure.h"
#include "win32/error.h"
#include "win32/message_box.h"

namespace station {

// Asks for the engineer password and, on a match, runs a tool before closing. The constructor
// builds one masked edit box with OK and Cancel, and OnOK hands its text to CheckEngineerPassword,
// whose three answers decide whether tool_ runs, a registry failure is shown, or the box is just
// emptied for another try.
CEngineerModePasswordDlg::CEngineerModePasswordDlg(QWidget* parent, std::function<void()> tool)
    : ui::Dialog(parent), tool_(std::move(tool)) {
    if (!tool_) {
        // The writer is looked up when the password matches, not here; with none set, a match
        // simply ends the dialog.
        tool_ = [] {
            if (GetEngineerTools().writer) {
                GetEngineerTools().writer();
            }
        };
    }
    SetTemplate(QStringLiteral("Engineer mode password"), 114, 38,
                QStringLiteral("Microsoft Sans Serif"), 12);
    edit_ = SetControlId(new QLineEdit(this), IDC_PASSWORD);
    edit_->setEchoMode(QLineEdit::Password);
    Place(edit_, 4, 4, 106, 12);
    OkCancel buttons = AddOkCancel(this);
    Place(buttons.ok, 8, 20, 46, 14);
    Place(buttons.cancel, 60, 20, 46, 14);
}

void CEngineerModePasswordDlg::OnOK() {
    typed = edit_->text();
    LONG error = ERROR_SUCCESS;
    switch (CheckEngineerPassword(typed, &error)) {
        case PasswordCheck::kMatch:
            // The tool runs in place of this dialog, which then ends.
            hide();
            // tool_ must return before EndDialog, so DoModal's caller regains control only once
            // the tool is finished.
            tool_();
            EndDialog(IDOK);
            return;
        case PasswordCheck::kBadSetting:
            TellRegistryFailure(GetSafeHwnd(), u"Engineer mode password",
                                "The stored engineer mode password cannot be read, so no "
                                "password is accepted until the registry is mended or the "
                                "password is set again.",
                                error);
            break;
        case PasswordCheck::kMismatch:
            break;
    }
    edit_->clear();
    edit_->setFocus();
}

}  // namespace station
