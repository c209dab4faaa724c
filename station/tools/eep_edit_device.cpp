// The EEPROM editor's device operations: Read chip, the write through the
// engineer configuration, Erase Chip, the chip's firmware version and the
// device list's refresh after a device change.
#include "tools/eep_edit_dlg.h"

#include <QComboBox>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "device_library/zorvex.h"
#include "run/chosen_device.h"
#include "run/read_failure.h"
#include "tools/eep_edit_config_dlg.h"
#include "ui/timer.h"
#include "widgets/status_strings.h"
#include "win32/message_box.h"
#include "zorvex/wire.h"

namespace station {

namespace {

namespace wire = zorvex::wire;

constexpr int kTries = 3;

// Retries a device call while it answers negative; its last result.
template <class Call>
int Tries(Call call) {
    int result = -1;
    for (int i = 0; i < kTries && result < 0; ++i) {
        result = call();
    }
    return result;
}

}  // namespace

QString ChipFirmwareVersionText(DWORD version) {
    if (static_cast<int8_t>(version >> 8 & 0xFF) <= 18) {
        if (version == 0x20091223 || version == 0x20100317) {
            version = 0x20100523;  // the same firmware under its release date
        }
        return QString::asprintf("%X", version);
    }
    return QString::asprintf("%c%c%c%c", version >> 24 & 0xFF, version >> 16 & 0xFF,
                             version >> 8 & 0xFF, version & 0xFF);
}

// The device's own bytes come in through the library's read exports, which
// answer only bytes two reads agreed on: nothing is read again here. A
// device runs external firmware only when its image holds the marker and
// the firmware area of its model adds up to the stored checksum, as the
// bridge itself decides at power-up; without the marker it runs its ROM
// code and has no firmware to be broken.
void CEepEditDlg::ReadChipIntoEditor() {
    ReadBoxes();
    const std::optional<ChosenDevice> chosen = Devices().Chosen();
    Devices().SetBusy(1);
    QString failure;
    const char16_t* caption = u"ERROR";
    // Both reads land in scratch buffers: the image changes only when they
    // succeed and the result shows.
    BYTE config[wire::kImageSize];
    std::vector<BYTE> firmware(wire::kLargeFirmwareArea, 0);
    BYTE info[wire::kChipInfoSize] = {};
    int result = 0;
    const FoundDevice found = EnumerateChosenDevice(chosen);
    if (found.index < 0) {
        failure = found.refusal.empty() ? LoadStationString(IDS_CANT_FIND_DEVICE)
                                        : QString::fromStdString(found.refusal);
    } else if ((result = ZorvexGetChipInfoDataPhysical(found.index, info)) != 0) {
        failure = LoadStationString(IDS_CHIP_INFO_ERROR);
    } else {
        // A bridge with a 256-byte memory and no flash holds no firmware.
        const bool firmwareArea =
            !(info[wire::kInfoMemoryKind] == wire::kMemory256 && info[wire::kInfoFlashFitted] != 1);
        const auto model =
            static_cast<uint16_t>(info[wire::kInfoModel] << 8 | info[wire::kInfoModel + 1]);
        const DWORD area = wire::FirmwareAreaSize(model);
        result = ZorvexEepromReadPhysical(found.index, config, 0, wire::kImageSize, nullptr, 0);
        const bool marked = config[wire::kImageMarker] == wire::kFirmwareMarker;
        if (result == 0 && firmwareArea && marked) {
            result = ZorvexReadFirmwarePhysical(found.index, firmware.data(), area, nullptr, 0);
        }
        if (result != 0) {
            failure = QStringLiteral("EEPROM read failure!") +
                      QString::fromStdString(ReadFailureNote(result));
        } else {
            auto read = std::make_unique<CEEP>(kEditorModel);
            *read = editImage;
            std::memcpy(read->config, config, sizeof config);
            const WORD stored = read->GetFwCheckSum();
            const bool sound =
                firmwareArea && marked && wire::FirmwareChecksum(firmware.data(), area) == stored;
            // The image as read: the device's 256 bytes, and its firmware
            // when it is sound (else the one held).
            if (sound) {
                read->SetFirmware(firmware.data(), static_cast<int>(area));
                std::memcpy(read->config, config, sizeof config);
            }
            auto kept = std::make_unique<CEEP>(kEditorModel);
            *kept = editImage;
            std::memcpy(kept->config, editImage.config, sizeof kept->config);
            editImage = *read;
            std::memcpy(editImage.config, read->config, sizeof editImage.config);
            if (!ShowImageInEditor()) {
                editImage = *kept;
                std::memcpy(editImage.config, kept->config, sizeof editImage.config);
                ReadBoxes();  // the boxes still show the image as it was
                failure = QStringLiteral("Incorrect EEPROM data!");
            } else {
                useFirmwareFile = 0;
                firmwarePath.clear();
                if (!marked) {
                    failure =
                        QStringLiteral("Incorrect firmware checksum!\r\nDevice will run ROM Code ");
                    caption = u"Firmware checksum empty";
                } else {
                    checksumText = QString::asprintf("%04X", stored);
                    if (!sound) {
                        failure = QString::asprintf(
                            "Firmware checksum mismatch!\r\nThe firmware the device holds adds "
                            "up to no checksum %04X: the device's firmware is broken.",
                            stored);
                        caption = u"Firmware broken";
                    }
                }
                if (!editImage.IsFwExist()) {
                    imageFwVersionText.clear();
                    checksumText.clear();
                    useFirmwareFile = 0;
                    firmwarePath.clear();
                }
            }
        }
    }
    ZorvexCloseDevicePhysical();
    ShowBoxes();
    if (failure.isEmpty()) {
        ToolBox(GetSafeHwnd(), QStringLiteral("Read chip success"), u"Read chip",
                MB_ICONINFORMATION);
    } else {
        ToolBox(GetSafeHwnd(), failure, caption, MB_ICONERROR);
    }
    Devices().SetBusy(0);
}

void CEepEditDlg::OnWrite() {
    if (!CheckSerialNotEmpty() || !ApplyEditorToImage()) {
        return;
    }
    const QString serial = snPrefixText + snNumberText;
    if (exceedTenBytes && stuckSerial_ == serial) {
        ToolBox(GetSafeHwnd(),
                QStringLiteral("The serial number %1 was written last and cannot advance.\n"
                               "Change the serial number before writing another device.")
                    .arg(serial),
                u"ERROR", MB_ICONERROR);
        return;
    }
    // What a write destroys on the device is asked about before anything
    // is written: without firmware the device's firmware is erased and it
    // boots its ROM code; the ISO branch empties the device's secure
    // partition and clears its password.
    const QString device = Devices().List()->currentText();
    const struct {
        bool applies;
        QString question;
        const char16_t* caption;
    } questions[] = {
        {!editImage.IsFwExist(),
         QStringLiteral("The image holds no firmware. Writing it erases any firmware %1 "
                        "holds, and the device then runs its ROM code.\nWrite without firmware?")
             .arg(device),
         u"Write configure & FW"},
        {useIsoFile != 0,
         QStringLiteral("Writing the ISO image clears the secure partition and the password of "
                        "%1.\nContinue?")
             .arg(device),
         u"ISO Filename"},
    };
    for (const auto& q : questions) {
        if (q.applies && ToolBox(GetSafeHwnd(), q.question, q.caption,
                                 MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
            return;
        }
    }
    Devices().SetBusy(1);
    int result = IDCANCEL;
    {
        CEepEditConfigDlg dialog;
        dialog.configImage = &editImage;
        dialog.device = Devices().Chosen();
        dialog.writeIso = useIsoFile;
        dialog.isoPath = isoPath.toStdU16String();
        result = dialog.DoModal();
        if (dialog.foundAgain) {
            Devices().Remember(*dialog.foundAgain);
        }
    }
    Devices().SetBusy(0);
    if (result != IDOK || !exceedTenBytes) {
        return;
    }
    if (std::optional<QString> next = IncrementSerialNumber(snNumberText)) {
        snNumberText = *next;
        stuckSerial_.reset();
    } else {
        stuckSerial_ = serial;
        ToolBox(GetSafeHwnd(),
                QStringLiteral("The serial number cannot advance past %1.").arg(snNumberText),
                u"ERROR", MB_ICONERROR);
    }
    ShowBoxes();
}

void CEepEditDlg::EraseDeviceChip() {
    const std::optional<ChosenDevice> chosen = Devices().Chosen();
    const QString item = Devices().List()->currentText();
    if (ToolBox(GetSafeHwnd(),
                QStringLiteral("Erase the configuration memory of %1?\nThe device loses its "
                               "configuration and firmware.")
                    .arg(item.isEmpty() ? QStringLiteral("the device") : item),
                u"Erase chip", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    int last = 0;
    UINT failure = 0;
    const FoundDevice found = EnumerateChosenDevice(chosen);
    if (!found.refusal.empty()) {
        ZorvexCloseDevicePhysical();
        ToolBox(GetSafeHwnd(), QString::fromStdString(found.refusal), u"Erase chip error",
                MB_ICONERROR);
        return;
    }
    if (found.index < 0) {
        failure = IDS_CANT_FIND_DEVICE;
    } else {
        const int index = found.index;
        BYTE info[wire::kChipInfoSize] = {};
        last = Tries([&] { return ZorvexGetChipInfoDataPhysical(index, info); });
        if (last < 0) {
            failure = IDS_CHIP_INFO_ERROR;
        } else {
            Tries([&] { return ZorvexChipLockPhysical(index, 0); });
            last = Tries([&] { return ZorvexEraseChipPhysical(index, nullptr, 0); });
            if (last < 0) {
                failure = IDS_ERASE_CHIP_ERROR;
            }
        }
    }
    ZorvexCloseDevicePhysical();
    if (failure == 0) {
        ToolBox(GetSafeHwnd(), QStringLiteral("Erase chip success"), u"Erase chip",
                MB_ICONINFORMATION);
        return;
    }
    ToolBox(GetSafeHwnd(),
            QString::asprintf("Erase chip Fail\r\nERROR\tnRet=%d\r\nnError\t", last) +
                LoadStationString(failure) + QStringLiteral("\r\n"),
            u"Erase chip error", MB_ICONERROR);
}

void CEepEditDlg::ShowChipFirmwareVersion() {
    const std::optional<ChosenDevice> chosen = Devices().Chosen();
    Devices().SetBusy(1);
    chipFwVersionText.clear();
    DWORD chip = 0, version = 0;
    if (const FoundDevice found = EnumerateChosenDevice(chosen);
        found.index >= 0 &&
        Tries([&] { return ZorvexGetChipInfoPhysical(found.index, &chip, &version); }) >= 0) {
        chipFwVersionText = ChipFirmwareVersionText(version);
    }
    ZorvexCloseDevicePhysical();
    Edit(IDC_CHIP_FW_VERSION)->setText(chipFwVersionText);
    Devices().SetBusy(0);
}

void CEepEditDlg::Refresh() {
    FillDeviceList(Devices());
    ShowChipFirmwareVersion();
}

LRESULT CEepEditDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
        // A burst of changes ends in one refresh, a second after the last;
        // one that comes while the editor is busy waits for its end.
        if (Devices().Busy() == 0) {
            ::SetTimer(GetSafeHwnd(), kRefreshTimer, kRefreshDelayMs, nullptr);
        } else {
            Devices().NoteDeviceChange();
        }
        return ui::Dialog::WindowProc(message, wParam, lParam);
    }
    return ToolDialog::WindowProc(message, wParam, lParam);
}

void CEepEditDlg::OnTimer(UINT_PTR id) {
    if (id == kRefreshTimer) {
        ::KillTimer(GetSafeHwnd(), kRefreshTimer);
        if (Devices().Busy() == 0) {
            Refresh();
        } else {
            Devices().NoteDeviceChange();
        }
        return;
    }
    ToolDialog::OnTimer(id);
}

}  // namespace station
