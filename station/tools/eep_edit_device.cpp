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
#include "platform/step_hook.h"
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

// The firmware's size (the first 0x5C00 bytes or all 0xB800) whose sum
// is the stored checksum; none when neither sum is.
std::optional<DWORD> SizeWithChecksum(const BYTE* firmware, WORD stored) {
    WORD sum = 0;
    for (DWORD at = 0; at < wire::kLargeFirmwareArea; ++at) {
        sum = static_cast<WORD>(sum + firmware[at]);
        if ((at + 1 == wire::kSmallFirmwareArea || at + 1 == wire::kLargeFirmwareArea) &&
            sum == stored) {
            return at + 1;
        }
    }
    return std::nullopt;
}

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

void CEepEditDlg::ReadChipIntoEditor() {
    ReadBoxes();
    const int index = Devices().Selection();
    Devices().SetBusy(1);
    QString failure;
    const char16_t* caption = u"ERROR";
    // Both reads land in scratch buffers: the image changes only when they
    // succeed and the result shows.
    BYTE config[wire::kImageSize];
    std::vector<BYTE> firmware(wire::kLargeFirmwareArea + 1, 0);
    if (ZorvexEnumDevicePhysical(nullptr, 0) <= 0) {
        failure = LoadStationString(IDS_CANT_FIND_DEVICE);
    } else {
        BYTE info[wire::kChipInfoSize] = {};
        ZorvexGetChipInfoDataPhysical(index, info);
        // A bridge with a 256-byte memory and no flash holds no firmware.
        const bool firmwareArea =
            !(info[wire::kInfoMemoryKind] == wire::kMemory256 && info[wire::kInfoFlashFitted] != 1);
        auto readChip = [&] {
            int result = -1;
            for (int i = 0; i < kTries && result < 0; ++i) {
                result = ZorvexEepromReadPhysical(index, config, 0, wire::kImageSize, nullptr, 0);
                if (firmwareArea) {
                    result |= ZorvexReadFirmwarePhysical(index, firmware.data(),
                                                         wire::kLargeFirmwareArea, nullptr, 0);
                }
            }
            platform::ReachStep("read-chip-read");
            return result;
        };
        auto read = std::make_unique<CEEP>(kEditorModel);
        *read = editImage;
        // The firmware's size by the checksum stored in the 256 bytes read,
        // none when no sum matches it.
        WORD stored = 0xFFFF;
        auto sizeRead = [&]() -> std::optional<DWORD> {
            std::memcpy(read->config, config, sizeof config);
            stored = read->GetFwCheckSum();
            return firmwareArea ? SizeWithChecksum(firmware.data(), stored) : std::nullopt;
        };
        int result = readChip();
        std::optional<DWORD> firmwareSize = result >= 0 ? sizeRead() : std::nullopt;
        // A firmware whose sum matches no stored checksum may have been
        // read wrong: it is read again before it counts as broken. A device
        // without firmware (no checksum stored) needs no second read.
        if (result >= 0 && firmwareArea && !firmwareSize && stored != 0xFFFF) {
            result = readChip();
            firmwareSize = result >= 0 ? sizeRead() : std::nullopt;
        }
        if (result < 0) {
            failure = QStringLiteral("EEPROM read failure!");
        } else {
            // The image as read: the device's 256 bytes, and the firmware
            // whose sum matches the stored checksum (else the one held).
            if (firmwareSize) {
                read->SetFirmware(firmware.data(), static_cast<int>(*firmwareSize));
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
                WORD checksum = 0;
                editImage.GetField(CEEP::kFieldFirmwareChecksum, &checksum, sizeof checksum);
                if (checksum == 0xFFFF) {
                    failure =
                        QStringLiteral("Incorrect firmware checksum!\r\nDevice will run ROM Code ");
                    caption = u"Firmware checksum empty";
                } else {
                    checksumText = QString::asprintf("%04X", checksum);
                    if (firmwareArea && !firmwareSize) {
                        failure = QString::asprintf(
                            "Firmware checksum mismatch!\r\nThe firmware read twice from the "
                            "device adds up to no checksum %04X: the device's firmware is broken.",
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
    editImage.deviceIndex = Devices().Selection();
    int result = IDCANCEL;
    {
        CEepEditConfigDlg dialog;
        dialog.configImage = &editImage;
        dialog.writeIso = useIsoFile;
        dialog.isoPath = isoPath.toStdU16String();
        result = dialog.DoModal();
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
    const int index = Devices().Selection();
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
    if (ZorvexEnumDevicePhysical(nullptr, 0) < 1) {
        failure = IDS_CANT_FIND_DEVICE;
    } else {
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
    const int index = Devices().Selection();
    Devices().SetBusy(1);
    chipFwVersionText.clear();
    DWORD chip = 0, version = 0;
    if (ZorvexEnumDevicePhysical(nullptr, 0) > 0 &&
        Tries([&] { return ZorvexGetChipInfoPhysical(index, &chip, &version); }) >= 0) {
        chipFwVersionText = ChipFirmwareVersionText(version);
    }
    ZorvexCloseDevicePhysical();
    Edit(IDC_CHIP_FW_VERSION)->setText(chipFwVersionText);
    Devices().SetBusy(0);
}

void CEepEditDlg::Refresh() {
    FillDeviceList(Devices());
    ShowChipFirmwareVersion();
    editImage.deviceIndex = Devices().Selection();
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
