// "Engineer mode password": the guard in front of the engineering writer.
#pragma once

#include <QLineEdit>
#include <QString>

#include "ui/dialog.h"

namespace station {

class CEngineerModePasswordDlg : public ui::Dialog {
public:
    enum ControlId { IDC_PASSWORD = 1003 };

    explicit CEngineerModePasswordDlg(QWidget* parent = nullptr);

    QString typed;  // the text of the last OK

protected:
    // A match ends the dialog with IDOK; anything else clears the box and
    // the dialog stays, with no message and no count of tries.
    void OnOK() override;

private:
    QLineEdit* edit_;
};

}  // namespace station
