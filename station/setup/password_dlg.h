// "Engineer mode password": the guard in front of the engineering writer.
#pragma once

#include <QLineEdit>
#include <QString>
#include <functional>

#include "ui/dialog.h"

namespace station {

class CEngineerModePasswordDlg : public ui::Dialog {
public:
    enum ControlId { IDC_PASSWORD = 1003 };

    // tool runs, modally, once the password matches (the engineering
    // writer unless told otherwise).
    explicit CEngineerModePasswordDlg(QWidget* parent = nullptr,
                                      std::function<void()> tool = nullptr);

    QString typed;  // the text of the last OK

protected:
    // A match runs the tool and ends the dialog with IDOK; anything else
    // clears the box and the dialog stays, with no message and no count of
    // tries.
    void OnOK() override;

private:
    QLineEdit* edit_;
    std::function<void()> tool_;
};

}  // namespace station
