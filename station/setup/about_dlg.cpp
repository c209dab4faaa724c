// The about box.
#include "setup/about_dlg.h"

#include <QPushButton>

#include "ui/strings.h"
#include "ui/version.h"
#include "widgets/controls.h"
#include "widgets/icons.h"
#include "widgets/status_strings.h"

namespace station {

// Lays out a fixed box with an icon, a version line and an OK button, and fills in its texts only
// when the dialog initializes. The constructor leaves the version label empty; OnInitDialog builds
// the caption from the string table and the product name, then composes the version line, which
// stays readable in versionLine as well as in the label.
CAboutVerDlg::CAboutVerDlg(QWidget* parent) : ui::Dialog(parent) {
    SetTemplate(QString(), 188, 46, QStringLiteral("Microsoft Sans Serif"), 12);
    auto* icon = new QLabel(this);
    Place(icon, 8, 8, 20, 20);
    icon->setPixmap(LoadStationIcon(IDR_MAINFRAME).pixmap(icon->size()));
    version_ = SetControlId(new QLabel(this), IDC_VERSION);
    Place(version_, 36, 12, 144, 10);
    auto* ok = SetControlId(new QPushButton(QStringLiteral("OK"), this), IDOK);
    ok->setDefault(true);
    Place(ok, 132, 28, 50, 14);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
}

BOOL CAboutVerDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    const std::u16string caption =
        ui::FormatString1(LoadStationString(IDS_ABOUT_CAPTION).toStdU16String(), kProductCaption);
    setWindowTitle(QString::fromStdU16String(caption));
    // The version is needed before the line can be composed; on this early end versionLine and the
    // label stay empty.
    auto version = ui::ReadProgramVersion();
    if (!version) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    versionLine =
        QStringLiteral("%1 for Quantrel %2")
            .arg(QString::fromUtf16(kProductCaption), QString::fromStdU16String(version->Text()));
    version_->setText(versionLine);
    return TRUE;
}

}  // namespace station
