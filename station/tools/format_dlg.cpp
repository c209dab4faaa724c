// The format dialog.
#include "tools/format_dlg.h"

#include <algorithm>

#include "device_library/zorvex.h"
#include "ui/timer.h"
#include "widgets/controls.h"
#include "widgets/status_strings.h"
#include "win32/message_box.h"

namespace station {

namespace {

// String table ids for the error box at the end of the worker. There a failure of 0 means no box,
// so 0 could not serve as an id here.
constexpr UINT kFormatFailed = 163;
constexpr UINT kPartitionFailed = 159;
constexpr UINT kNoDevice = 204;

}  // namespace

FormatMsgProgressBar::FormatMsgProgressBar() {
    SetTemplate(QStringLiteral("Format Disk"), 200, 60, QStringLiteral("Microsoft Sans Serif"), 12);
    text_ = SetControlId(
        new QLabel(QStringLiteral("Formating Disk.\nPlease don't  unplug device!"), this),
        IDC_TEXT);
    Place(text_, 8, 6, 184, 24);
    auto* bar = SetControlId(new ui::ProgressBar(this), IDC_PROGRESS);
    Place(bar, 8, 36, 184, 12);
    SetProgressBar(bar);
}

// Called from the worker, so the label is changed through PostToDialog and not directly. The
// lambda holds its own copy of the text, since the caller's string may be gone when it runs.
void FormatMsgProgressBar::SetText(const QString& text) {
    PostToDialog([this, text] { text_->setText(DisplayText(text)); });
}

BOOL FormatMsgProgressBar::OnInitDialog() {
    ToolDialog::OnInitDialog();
    // Must come before StartWorker: the worker takes a copy of the id to hand to the format call.
    // The same value later serves as the id of the close timer.
    formatMessageId = RegisterWindowMessageA("FormatDiskMessage");
    const HWND owner = GetSafeHwnd();
    const std::optional<ChosenDevice> chosen = formatDevice;
    const QString name = chosen ? QString::fromStdString(chosen->name) : QString();
    const UINT message = formatMessageId;
    ui::ProgressBar* bar = Progress();
    StartWorker(
        [this, owner, chosen, name, message, bar] {
            UINT failure = 0;
            int result = 0;
            // The device is looked up afresh, so index and letter belong to this enumeration and
            // not to the one the operator chose from.
            const FoundDevice found = EnumerateChosenDevice(chosen);
            const int index = found.index;
            // A refusal brings its own text, so it is tested before the index and leaves failure
            // at 0; otherwise a second box would follow.
            if (!found.refusal.empty()) {
                ToolBox(owner, QString::fromStdString(found.refusal),
                        u"Partition/Format disk error", MB_ICONERROR);
            } else if (index < 0) {
                failure = kNoDevice;
            } else if (const char letter = found.letter; letter != 0) {
                // Cancel is the default button, so a stray Enter formats nothing. A cancel sets
                // failure with result still 0, while a format that fails leaves its nonzero return
                // in result for the box below.
                const int answer =
                    ToolBox(owner,
                            QStringLiteral("Format disk will lost data.\r\n%1\r\nIf press OK "
                                           "to continu,or press CANCEL to exit.")
                                .arg(name),
                            u"Format disk", MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
                SetText(QStringLiteral("Format disk will lost data.\r\nFormat disk."));
                if (answer != IDOK) {
                    failure = kFormatFailed;
                } else if ((result = ZorvexFormatPartition(
                                letter, reinterpret_cast<const WCHAR*>(u"Portable disk"), "NTFS", 1,
                                0, 0, owner, message)) != 0) {
                    failure = kFormatFailed;
                } else {
                    SetText(QStringLiteral("Format disk success"));
                    ToolBox(owner, QStringLiteral("Format disk success"), u"Format disk",
                            MB_ICONINFORMATION);
                }
            } else {
                if (ToolBox(owner,
                            QStringLiteral("This disk is no-partition.\r\n%1\r\nIf press OK to "
                                           "continu,or press CANCEL to exit.")
                                .arg(name),
                            u"Partition disk",
                            MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) != IDOK) {
                    failure = kPartitionFailed;
                } else {
                    SetText(QStringLiteral("This disk is no-partition.\r\nPartition disk."));
                    // The partition call is given no window or message to report to, so the bar is
                    // set by hand: 0 before it and 100 after success. Both are posted because this
                    // runs on the worker.
                    PostMessageA(bar->GetSafeHwnd(), PBM_SETPOS, 0, 0);
                    result = ZorvexWriteVendorPartitionPhysical(index, 1, 7, 0, nullptr, 0);
                    if (result != 0) {
                        failure = kPartitionFailed;
                    } else {
                        PostMessageA(bar->GetSafeHwnd(), PBM_SETPOS, 100, 0);
                        const QString done =
                            QStringLiteral("Partition disk success,Please replug device");
                        SetText(done);
                        ToolBox(owner, done, u"Partition disk", MB_ICONINFORMATION);
                    }
                }
            }
            if (failure != 0) {
                // The failing call's result, or 0 when the operator cancelled.
                ToolBox(owner,
                        QStringLiteral("\t") + LoadStationString(failure) +
                            QStringLiteral("\tnRet=%1\t").arg(result),
                        u"Partition/Format disk error", MB_ICONERROR);
            }
            // Reached on every way through the worker, after the last use of index.
            ZorvexCloseDevicePhysical();
        },
        [this] { ::SetTimer(GetSafeHwnd(), formatMessageId, kCloseDelayMs, nullptr); });
    return TRUE;
}

LRESULT FormatMsgProgressBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The id is 0 until OnInitDialog has run, and stays 0 if registration fails; without the first
    // test WM_NULL, which is 0, would then count as progress. The position is the low word of
    // lParam, so 0x10028 shows as 40.
    if (formatMessageId != 0 && message == formatMessageId) {
        // The bar keeps its range of 0..100: the final 110 shows full.
        Progress()->setValue(std::min<int>(lParam & 0xFFFF, Progress()->maximum()));
    }
    return ToolDialog::WindowProc(message, wParam, lParam);
}

void FormatMsgProgressBar::OnTimer(UINT_PTR id) {
    // A window timer repeats until it is killed, so it is stopped before the dialog ends. Other
    // ids go to the base class.
    if (id == formatMessageId) {
        ::KillTimer(GetSafeHwnd(), id);
        EndDialog(IDOK);
        return;
    }
    ToolDialog::OnTimer(id);
}

}  // namespace station
