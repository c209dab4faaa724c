// The barcode prompt.
#include "setup/barcode_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/prompter.h"
#include "widgets/controls.h"
#include "widgets/icons.h"

namespace station {

namespace {

const QString kPrompt = QStringLiteral("Please input barcode:\r\n(Max length 32)");
const QString kOverrun = QStringLiteral("Scan longer than 32 characters:\r\nplease scan again");
const QString kEmpty = QStringLiteral("Empty scan:\r\nplease scan again");

}  // namespace

CBarCodeDlg::CBarCodeDlg(QWidget* parent) : ui::Dialog(parent) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Taller than the two lines of prompt need: a line naming a label thrown
    // away takes up to four, and the port the scan is for has a line of its
    // own, so every refusal leaves it named.
    SetTemplate(QStringLiteral("Attention"), 184, 82, QStringLiteral("Microsoft Sans Serif"), 12);
    auto* icon = SetControlId(new QLabel(this), IDC_ICON);
    Place(icon, 4, 4, 20, 20);
    icon->setPixmap(LoadStationIcon(IDI_BARCODE).pixmap(icon->size()));
    text_ = SetControlId(new QLabel(DisplayText(kPrompt), this), IDC_TEXT);
    // Four lines, each as wide as a quoted label of 32 characters: a line
    // that names one wraps onto them.
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(text_, 30, 4, 150, 36);
    port_ = SetControlId(new QLabel(this), IDC_PORT);
    Place(port_, 30, 42, 150, 10);
    edit_ = SetControlId(new QLineEdit(this), IDC_BARCODE);
    SetUpperCase(edit_);
    Place(edit_, 4, 54, 176, 12);
    OkCancel buttons = AddOkCancel(this);
    Place(buttons.ok, 78, 68, 48, 12);
    Place(buttons.cancel, 132, 68, 48, 12);
    connect(edit_, &QLineEdit::textChanged, this, [this] { OnBarcodeChanged(); });
}

void CBarCodeDlg::OnBarcodeChanged() {
    const QString text = edit_->text();
    if (overrun_ || text.size() > kMaxLength) {
        if (!overrun_) {
            overrun_ = true;
            text_->setText(DisplayText(kOverrun));
        }
        barcode.clear();
        if (!text.isEmpty()) {
            edit_->clear();
        }
        return;
    }
    if (!text.isEmpty()) {
        text_->setText(DisplayText(kPrompt));  // the next scan has begun
    }
    barcode = text;
}

void CBarCodeDlg::ShowLine(const QString& line) {
    text_->setText(DisplayText(line));
}

void CBarCodeDlg::ShowPort(int hubPort) {
    port_->setText(QStringLiteral("Hub port %1").arg(hubPort));
}

void CBarCodeDlg::Refuse(const QString& line) {
    barcode.clear();
    edit_->clear();
    text_->setText(DisplayText(line.isEmpty() ? kPrompt : line));
    // A box asked on the way (its owner is the main window) hands the
    // keyboard back to its owner when it closes: the next scan belongs here.
    activateWindow();
    edit_->setFocus();
}

void CBarCodeDlg::OnOK() {
    // A click on OK (the Enter goes with the scan thrown away) ends the
    // rest of a scan thrown away as its Enter would.
    if (ui::ThrownAtTheLastQuestion().guarding) {
        ui::EndScanGuard();
        return;
    }
    if (overrun_) {
        // The Enter that ends the over-long scan: the box waits for the next.
        overrun_ = false;
        barcode.clear();
        return;
    }
    OnBarcodeChanged();
    // An empty serial number would pass its device with none.
    if (barcode.trimmed().isEmpty()) {
        Refuse(kEmpty);
        return;
    }
    if (checkScan) {
        if (const std::optional<QString> refused = checkScan(barcode)) {
            Refuse(*refused);
            return;
        }
    }
    ui::Dialog::OnOK();
}

}  // namespace station
