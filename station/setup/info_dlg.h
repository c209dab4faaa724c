// "EEPROM Information", the start-up dialog: reads the station's settings,
// loads the master configuration image from an .eep file and shows its USB
// identity, descriptors, serial number and external firmware, takes the
// serial number's start digits, and offers the settings and about boxes.
// "Config" (IDOK) is enabled once an image has loaded; Cancel (IDCANCEL)
// ends the program.
#pragma once

#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QToolButton>

#include "config_image/ceep.h"
#include "setup/station_settings.h"
#include "ui/dialog.h"

namespace station {

// The words for an image whose descriptors leave no room for serial.
QString SerialDoesNotFitText(const QString& serial);

class CInfoDlg : public ui::Dialog {
public:
    enum ControlId {
        IDC_REV = 1003,
        IDC_VID = 1004,
        IDC_PID = 1005,
        IDC_VENDOR = 1006,
        IDC_PRODUCT = 1007,
        IDC_PREFIX = 1008,
        IDC_LOAD = 1009,
        IDC_START_DIGITS = 1011,
        IDC_CHECKSUM_LABEL = 1012,
        IDC_FILENAME_LABEL = 1014,
        IDC_FIRMWARE_GROUP = 1015,
        IDC_ATTRIBUTES = 1016,
        IDC_HAS_FIRMWARE = 1017,
        IDC_FILENAME = 1019,
        IDC_CHECKSUM = 1020,
        IDC_VERSION = 1021,
        IDC_MORE = 1023,
        IDC_ENGINEER_WRITE = 1034,
        IDC_ENGINEER_UPDATE = 1035,
        IDC_EEPROM_EDIT = 1036,
        IDC_VERSION_LABEL = 1113,
        IDC_TEST_SWITCHES = 1114,
        IDC_REGISTRY_NOTICE = 1115,
    };
    // The system-menu commands.
    enum Command : UINT { IDM_ABOUTBOX = 16, IDM_SETTINGS = 32 };
    // The serial number is the prefix and nine hexadecimal digits, at most
    // this long (the USB serial-number descriptor the station writes).
    static constexpr int kMaxSerialLength = 32;
    static constexpr int kStartDigits = 9;

    explicit CInfoDlg(QWidget* parent = nullptr);

    // The main window's master image; set before DoModal. Without one the
    // dialog ends at once with IDCANCEL.
    CEEP* masterImage = nullptr;

    // What the main window takes after IDOK.
    StationSettings settings;
    QString serialPrefix;  // the serial number before its start digits
    QString startDigits;   // 1 to 9 hexadecimal digits
    QString vidText, pidText;

    // The rest of what the dialog shows.
    QString revText, vendorText, productText, attributesText;
    QString fileName, checksumText, firmwareVersion;
    int hasFirmware = 0;

    // The Load button after its file dialog: loads path into the master
    // image and shows it. False after a message; the master image is then
    // as it was and "Config" keeps its state.
    bool LoadImage(const QString& path);
    // The system menu: settings or about; other commands do nothing.
    void OnSysCommand(UINT id);
    // The line about a registry empty of numbers, under the rest, as many
    // lines high as its text needs at the dialog's width.
    void ShowRegistryNotice(const std::string& notice);

    QPushButton* configButton() const { return configButton_; }
    // The settings and about commands, also the dialog's context menu.
    QToolButton* menuButton() const { return menuButton_; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

private:
    struct Shown;
    void OnLoad();
    // Reads what the loaded image shows into shown; false after a message
    // that names what could not be read.
    bool ReadImage(Shown& shown);
    void OnStartDigitsEdited();
    void OnEngineerPassword();
    void OnEepromEdit();
    void UpdateData(bool save);
    void UpdateTestSwitches();

    QLineEdit* startDigitsEdit_;
    QCheckBox* hasFirmwareBox_;
    QPushButton* configButton_;
    QToolButton* menuButton_;
    QPushButton* cancelButton_;
};

}  // namespace station
