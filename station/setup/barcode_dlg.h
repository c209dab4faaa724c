// The barcode prompt: one device's serial number from a scanner or the
// keyboard, in barcode mode.
#pragma once

#include <QLineEdit>
#include <QString>

#include "ui/dialog.h"

namespace station {

class CBarCodeDlg : public ui::Dialog {
public:
    enum ControlId { IDC_BARCODE = 1003, IDC_TEXT = 1004, IDC_ICON = 1005 };
    static constexpr int kMaxLength = 32;

    explicit CBarCodeDlg(QWidget* parent = nullptr);

    // After IDOK: the barcode, at most kMaxLength characters, upper case.
    QString barcode;

protected:
    void OnOK() override;

private:
    // A scan that overruns the limit clears the box, so the next scan
    // starts fresh.
    void OnBarcodeChanged();

    QLineEdit* edit_;
};

}  // namespace station
