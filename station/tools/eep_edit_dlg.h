// "EEPROM Editor": an engineer edits one configuration image box by box,
// reads a device's image and firmware into it, writes it (with an external
// firmware file) to a device through the engineer configuration dialog,
// loads and saves .eep files and erases a device's configuration memory.
// The boxes are no view of the image: ApplyEditorToImage copies them in,
// ShowImageInEditor copies the image out. The editor has no parent, so it
// receives WM_DEVICECHANGE; a change refreshes its list 1000 ms after the
// last one (timer 7001), or, while toolBusy is 1, once it returns to 0.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <array>
#include <optional>

#include "config_image/ceep.h"
#include "tools/tool_dialog.h"

namespace station {

class CEepEditDlg : public ToolDialog {
public:
    enum ControlId {
        IDC_READ_CHIP = 1000,
        IDC_WRITE = 1001,
        IDC_LOAD_EEP = 1002,
        IDC_ISO_BROWSE = 1003,
        IDC_USE_ISO = 1004,
        IDC_ISO_PATH = 1005,
        IDC_DEVICES = 1006,
        IDC_SN_PREFIX = 1007,
        IDC_VID = 1008,
        IDC_PID = 1009,
        IDC_REVISION = 1010,
        IDC_VENDOR_DESC = 1011,
        IDC_PRODUCT_DESC = 1012,
        IDC_MAX_POWER = 1014,
        IDC_FW_PATH = 1015,
        IDC_CHECKSUM = 1016,
        IDC_IMAGE_FW_VERSION = 1017,
        IDC_CHIP_FW_VERSION = 1018,
        IDC_USE_FW = 1019,
        IDC_SELF_POWERED = 1020,
        IDC_REMOTE_WAKEUP = 1021,
        IDC_EXCEED_TEN = 1022,
        IDC_FW_BROWSE = 1024,
        IDC_SAVE_EEP = 1025,
        IDC_ERASE_CHIP = 1026,
        IDC_FORMAT = 1027,
        IDC_MORE = 1028,
        IDC_VERSION_LABEL = 1041,
        IDC_SN_NUMBER = 1113,
    };
    static constexpr UINT_PTR kRefreshTimer = 7001;
    static constexpr UINT kRefreshDelayMs = 1000;
    static constexpr DWORD kEditorModel = 0x4F64;  // of the image it edits

    CEepEditDlg();

    // The members the boxes exchange with (ReadBoxes / ShowBoxes).
    QString vendorIdText, productIdText, vendorDescText, productDescText, revisionText;
    QString snPrefixText, snNumberText, firmwarePath, checksumText, imageFwVersionText, isoPath;
    QString chipFwVersionText;
    int exceedTenBytes = 1, selfPowered = 1, remoteWakeup = 0, maxPower = 100;
    int useFirmwareFile = 0, useIsoFile = 0;
    CEEP editImage;

    int ApplyEditorToImage();
    int ShowImageInEditor();
    void LoadExternalFirmware();
    void ReadChipIntoEditor();
    void EraseDeviceChip();
    void ShowChipFirmwareVersion();
    void ReadBoxes();
    void ShowBoxes();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override {}  // Enter runs no operation
    void OnTimer(UINT_PTR id) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    QLineEdit* Edit(int id) const;
    QCheckBox* Check(int id) const;
    void OnHexEdited(int id, QString& member, const char16_t* message);
    void OnSerialEdited(int id, QString& member, int maxLength, const char16_t* message,
                        bool (*valid)(QChar));
    void OnLoadEep();
    void OnSaveEep();
    void OnUseFirmware();
    void OnFirmwareBrowse();
    void OnUseIso();
    void OnIsoBrowse();
    void OnWrite();
    void Refresh();
    void ShowFirmwareVersion();
    bool CheckSerialNotEmpty();
    void SetIsoFeature(bool on);
    bool ApplyTexts(CEEP& image);
    void DropFirmware();

    // The serial the last write gave a device while the number could not
    // advance: a second write of it is refused until the number changes.
    std::optional<QString> stuckSerial_;
    // Whether the vendor, product and serial boxes were typed in since the
    // image was last shown in them.
    std::array<bool, 3> textEdited_{};
};

// The number box after a successful write: the hexadecimal digits at the
// end (at most nine) advanced by one, zero-padded to their width, the text
// before them kept. Nothing when the digits are nine F (no room left).
std::optional<QString> IncrementSerialNumber(const QString& number);

// The chip firmware version as the editor shows it.
QString ChipFirmwareVersionText(DWORD version);

// Runs the EEPROM editor modally, with no parent window.
void ShowEepromEditor();

}  // namespace station
