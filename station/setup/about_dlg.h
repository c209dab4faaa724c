// The about box: the program's name and version.
#pragma once

#include <QLabel>
#include <QString>

#include "ui/dialog.h"

namespace station {

class CAboutVerDlg : public ui::Dialog {
public:
    enum ControlId { IDC_VERSION = 1001 };

    explicit CAboutVerDlg(QWidget* parent = nullptr);

    QString versionLine;

protected:
    // A program without a version shows no about box: the dialog ends
    // with IDCANCEL before it shows.
    BOOL OnInitDialog() override;

private:
    QLabel* version_;
};

}  // namespace station
