// The barcode prompt: one device's serial number from a scanner or the
// keyboard, in barcode mode, for the hub port it names.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <functional>
#include <optional>

#include "ui/dialog.h"

namespace station {

class CBarCodeDlg : public ui::Dialog {
public:
    enum ControlId { IDC_BARCODE = 1003, IDC_TEXT = 1004, IDC_ICON = 1005, IDC_PORT = 1006 };
    static constexpr int kMaxLength = 32;

    explicit CBarCodeDlg(QWidget* parent = nullptr);

    // After IDOK: the barcode, at most kMaxLength characters, upper case,
    // never empty or blanks only.
    QString barcode;

    // What the batch says of a scan that ended: nothing takes it; a line
    // refuses it, and the dialog shows the line (its prompt when the line
    // is empty) while the box waits for the next scan. May ask the
    // operator.
    std::function<std::optional<QString>(const QString& scan)> checkScan;

    // Shows line in place of the prompt until the next scan begins.
    void ShowLine(const QString& line);
    // Names the hub port the scan is for, in a line of its own that no
    // refusal or keystroke replaces.
    void ShowPort(int hubPort);

protected:
    void OnOK() override;

private:
    // A scan that overruns the limit empties the box, and the rest of it,
    // up to its Enter, is ignored: a fragment of a scan is never a serial
    // number. The text line says why; a message box would be closed by
    // the scanner's own Enter.
    void OnBarcodeChanged();
    // Empties the box for the next scan and shows why this one was not
    // taken, until that scan begins.
    void Refuse(const QString& line);

    QLineEdit* edit_;
    QLabel* text_;
    QLabel* port_;
    bool overrun_ = false;  // within an over-long scan, until its Enter
};

}  // namespace station
