// "Quantrel Firmware Update", the firmware update tool: loads a firmware
// file (Intel HEX, the tool's own .bin dump, or a raw .eep or .SDT file),
// programs it into the selected device on a worker (the device keeps its
// configuration bytes but for the new marker and checksum), reads the
// firmware back into a .bin or .txt dump, erases it, and reports the
// bridge's firmware and ROM code versions and its flash part.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <vector>

#include "config_image/ceep.h"
#include "tools/tool_dialog.h"

namespace station {

class CFWUpdateDlg : public ToolDialog {
public:
    enum ControlId {
        IDC_DEVICES = 1003,
        IDC_PATH = 1004,
        IDC_STATUS = 1005,
        IDC_START = 1006,
        IDC_LENGTH = 1007,
        IDC_CHECKSUM = 1008,
        IDC_UPDATE = 1009,
        IDC_BROWSE = 1010,
        IDC_READ = 1011,
        IDC_ERASE = 1012,
        IDC_GET_VERSION = 1014,
        IDC_PROGRESS = 1015,
        IDC_HEX_FILE = 1016,
        IDC_BIN_FILE = 1017,
        IDC_UNLOCK = 1113,
    };
    // The largest firmware area, and the most the start and length boxes
    // take back: the 256 configuration bytes and that area.
    static constexpr DWORD kFirmwareArea = 0xB800;
    static constexpr DWORD kMemoryEnd = 0xB900;

    CFWUpdateDlg();

    // Loads the file named in the path box unless it is loaded already.
    void LoadMainCode();
    // Asks where, then saves a read-back as a .bin file or a .txt dump.
    void SaveFlashDump(const uint8_t* buffer, DWORD length);

    QString StatusText() const { return status_->text(); }
    DWORD start = 0;
    DWORD length = 0;
    int fileKind = 0;  // 0 hex, 1 bin

protected:
    BOOL OnInitDialog() override;

private:
    void ReadControls();
    void WriteControls();
    void SetStatus(const QString& text) { status_->setText(text); }
    void OnPathEdited();
    void OnBrowse();
    void OnUpdate();
    void OnReadFirmware();
    void OnEraseFirmware();
    void OnGetVersion();
    // Enumerates and finds the chosen device: its index, or -1 after the
    // box saying why (no device, or the refusal naming it), the table
    // closed.
    int FindChosen();

    QLineEdit* path_;
    QLineEdit* startEdit_;
    QLineEdit* lengthEdit_;
    QLineEdit* checksumEdit_;
    QCheckBox* unlock_;
    QLabel* status_;
    QPushButton* update_;
    std::unique_ptr<CEEP> holder_ = std::make_unique<CEEP>();
    QString checksumText_;
    bool writingControls_ = false;
};

// Runs the firmware update tool modally, with no parent window.
void ShowFirmwareUpdateDialog();

// The .txt dump of a read-back, as written to disk ("\r\n" line ends).
std::string FirmwareTextDump(const uint8_t* buffer, DWORD length);

}  // namespace station
