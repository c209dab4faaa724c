// The station-id dialog: asks once per machine for the station id (0 to F)
// and keeps it as StationID in the generator's key. With a valid id stored
// it ends at once with IDOK, never shown.
#pragma once

#include <QComboBox>

#include "ui/dialog.h"

namespace tallo {

class CStationDlg : public ui::Dialog {
    Q_OBJECT

public:
    explicit CStationDlg(QWidget* parent = nullptr);

    int stationId = 0;  // the list's selected index

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    QComboBox* list_;
};

}  // namespace tallo
