// The date dialog: shows today's date for the operator to confirm, and
// refuses a clock whose day lies before lastDate, the last day the counter
// ran.
#pragma once

#include <QLabel>

#include "ui/dialog.h"

namespace tallo {

class CDateDlg : public ui::Dialog {
    Q_OBJECT

public:
    explicit CDateDlg(QWidget* parent = nullptr);

    LONGLONG lastDate = 0;  // set by the generator; never changed here

protected:
    BOOL OnInitDialog() override;

private:
    QLabel* text_;
};

}  // namespace tallo
