// "Benchmark Settings": the minimum rates of the read/write tests, the test
// length and the station's switches, with the way into the I/O test
// setting.
#pragma once

#include <QCheckBox>
#include <QLineEdit>

#include "setup/station_settings.h"
#include "ui/dialog.h"

namespace station {

class CSettingDlg : public ui::Dialog {
public:
    enum ControlId {
        IDC_MIN_WRITE_U30 = 1003,
        IDC_MIN_READ_U30 = 1004,
        IDC_HDD_WRITE_TEST = 1005,
        IDC_SPI_PROTECTED = 1010,
        IDC_BARCODE = 1018,
        IDC_MIN_WRITE_U20 = 1022,
        IDC_MIN_READ_U20 = 1025,
        IDC_FORCE_USB20 = 1027,
        IDC_TEST_LENGTH = 1028,
        IDC_FW_UPDATE = 1029,
        IDC_TEST_LENGTH_UNIT = 1030,
        IDC_READ_WRITE_TEST = 1031,
        IDC_PARTITION = 1033,
        IDC_IO_TEST = 1068,
    };

    explicit CSettingDlg(QWidget* parent = nullptr);

    // Every setting; the caller fills them before DoModal and takes them
    // back after IDOK. All 0 at construction.
    StationSettings settings;

    // Moves the settings into the controls, or (save) takes the controls'
    // values with their range checks: a refused value shows the reason,
    // takes the focus, and gives false.
    bool UpdateData(bool save);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    void OnReadWriteTestClicked();
    void OnIoTestClicked();
    // The test length and its unit show while the read/write test is on.
    void ShowTestLength(bool show);

    struct Switch {
        QCheckBox* box;
        int StationSettings::*member;
    };
    struct Number {
        QLineEdit* edit;
        int StationSettings::*member;
        bool rate;  // a rate, 0..50000; otherwise the test length
        int low;
        int high;
    };
    std::vector<Switch> switches_;
    std::vector<Number> numbers_;
    QCheckBox* readWriteTest_ = nullptr;
    QCheckBox* ioTest_ = nullptr;
    QLineEdit* testLength_ = nullptr;
};

}  // namespace station
