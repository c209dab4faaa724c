// The engineer configuration dialog.
#include "tools/eep_edit_config_dlg.h"

#include <QScrollBar>
#include <memory>

#include "device_library/zorvex.h"
#include "run/engineer_configure.h"
#include "ui/timer.h"
#include "widgets/controls.h"
#include "win32/message_box.h"

namespace station {

// Shows the log and progress of one RunEngineerConfigure run on a worker. OnInitDialog sets a
// timer and OnTimer builds the job from the public fields, so the owner must fill these before
// DoModal. Log lines return through PostToDialog to Append. The outcome returns through two shared
// values, which the closing callback copies to result_ and foundAgain before it ends the dialog.
CEepEditConfigDlg::CEepEditConfigDlg() {
    SetTemplate(QStringLiteral("Engineer configuration"), 240, 150,
                QStringLiteral("Microsoft Sans Serif"), 12);
    log_ = SetControlId(new QPlainTextEdit(this), IDC_LOG);
    log_->setReadOnly(true);
    // One tab stop of 120 dialog units, so the step's outcome lines up.
    log_->setTabStopDistance(120 * 1.5);
    Place(log_, 4, 4, 232, 126);
    auto* progress = SetControlId(new ui::ProgressBar(this), IDC_PROGRESS);
    Place(progress, 4, 134, 232, 10);
    SetProgressBar(progress);
}

CEepEditConfigDlg::~CEepEditConfigDlg() {
    ZorvexCloseDevicePhysical();
}

BOOL CEepEditConfigDlg::OnInitDialog() {
    ToolDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("Quantrel Engineer configuration"));
    ::SetTimer(GetSafeHwnd(), kStartTimer, kStartDelayMs, nullptr);
    // The start timer is already set at this point, so OnTimer tests configImage again.
    if (configImage == nullptr) {
        EndDialog(IDCANCEL);
    }
    return TRUE;
}

void CEepEditConfigDlg::OnOK() {
    // Enter never ends the dialog: the worker's end does.
}

void CEepEditConfigDlg::OnTimer(UINT_PTR id) {
    if (id != kStartTimer) {
        ToolDialog::OnTimer(id);
        return;
    }
    ::KillTimer(GetSafeHwnd(), kStartTimer);
    // A window timer repeats until it is killed, so it is stopped before this test and the job
    // starts at most once.
    if (WorkerRunning() || configImage == nullptr) {
        return;
    }
    EngineerConfigureJob job;
    job.image = configImage;
    job.device = device;
    job.writeIso = writeIso != 0;
    job.isoPath = isoPath;
    job.progress = Progress()->GetSafeHwnd();
    job.log = [this](const std::string& text) {
        // The text is converted before posting, because the reference need not outlive this call,
        // and the log widget is touched only in the posted part.
        PostToDialog([this, line = QString::fromLocal8Bit(text.c_str())] { Append(line); });
    };
    const HWND owner = GetSafeHwnd();
    job.inform = [owner](const char16_t* text, const char16_t* caption) {
        MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text), reinterpret_cast<LPCWSTR>(caption),
                    MB_ICONINFORMATION);
    };
    // Starts as IDCANCEL, so only success has to set it. Both values are shared because OnTimer
    // returns while the worker still runs.
    auto result = std::make_shared<int>(IDCANCEL);
    auto found = std::make_shared<std::optional<DeviceIdentity>>();
    StartWorker(
        [job = std::move(job), owner, result, found] {
            const EngineerConfigureOutcome outcome = RunEngineerConfigure(job);
            *found = outcome.foundAgain;
            if (outcome.statusId == 0) {
                MessageBoxW(owner, u"Config device completely", u"Config device pass",
                            MB_ICONINFORMATION);
                *result = IDOK;
            } else if (!outcome.refusal.empty()) {
                const std::u16string text =
                    QString::fromStdString(outcome.refusal).toStdU16String();
                MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.c_str()), u"Config device fail",
                            MB_ICONERROR);
            } else {
                MessageBoxW(owner, u"Config device fail", u"Config device fail", MB_ICONERROR);
            }
        },
        [this, result, found] {
            result_ = *result;
            foundAgain = *found;
            FinishWorker();
            EndDialog(result_);
        });
}

void CEepEditConfigDlg::Append(const QString& text) {
    // insertPlainText writes at the cursor and replaces a selection, and the operator can move or
    // select in a read-only log. It adds no line break, so a later text can continue the same
    // line.
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(DisplayText(text));
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

}  // namespace station
