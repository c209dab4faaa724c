// The barcode prompt.
#include "setup/barcode_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "widgets/controls.h"
#include "widgets/icons.h"

namespace station {

CBarCodeDlg::CBarCodeDlg(QWidget* parent) : ui::Dialog(parent) {
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    SetTemplate(QStringLiteral("Attention"), 142, 52, QStringLiteral("Microsoft Sans Serif"), 12);
    auto* icon = SetControlId(new QLabel(this), IDC_ICON);
    Place(icon, 4, 4, 20, 20);
    icon->setPixmap(LoadStationIcon(IDI_BARCODE).pixmap(icon->size()));
    auto* text = SetControlId(
        new QLabel(DisplayText(QStringLiteral("Please input barcode:\r\n(Max length 32)")), this),
        IDC_TEXT);
    Place(text, 30, 4, 108, 18);
    edit_ = SetControlId(new QLineEdit(this), IDC_BARCODE);
    SetUpperCase(edit_);
    Place(edit_, 4, 24, 134, 12);
    OkCancel buttons = AddOkCancel(this);
    Place(buttons.ok, 36, 38, 48, 12);
    Place(buttons.cancel, 90, 38, 48, 12);
    connect(edit_, &QLineEdit::textChanged, this, [this] { OnBarcodeChanged(); });
}

void CBarCodeDlg::OnBarcodeChanged() {
    barcode = edit_->text();
    if (barcode.size() > kMaxLength) {
        barcode.clear();
    }
    if (edit_->text() != barcode) {
        edit_->setText(barcode);
    }
}

void CBarCodeDlg::OnOK() {
    OnBarcodeChanged();
    ui::Dialog::OnOK();
}

}  // namespace station
