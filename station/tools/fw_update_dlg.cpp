// The firmware update tool.
#include "tools/fw_update_dlg.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRadioButton>
#include <algorithm>
#include <cstring>

#include "device_library/zorvex.h"
#include "platform/paths.h"
#include "run/chosen_device.h"
#include "run/firmware_update.h"
#include "run/read_failure.h"
#include "ui/file_dialog.h"
#include "widgets/controls.h"
#include "widgets/icons.h"
#include "widgets/status_strings.h"
#include "win32/error.h"
#include "zorvex/wire.h"

namespace station {

namespace wire = zorvex::wire;

namespace {

// The UTF-16 copy is kept in a local so that its buffer lives until the box is answered. The null
// caption leaves the title to MessageBoxW. Callers on the dialog thread and on the update worker
// both use this.
void ErrorBox(HWND owner, const QString& text, UINT type = MB_ICONERROR) {
    const std::u16string wide = text.toStdU16String();
    MessageBoxW(owner, reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, type);
}

// The loaded string is itself the printf format, so a string used here must take exactly two
// unsigned values, the offset first and then the length.
QString Formatted(UINT id, DWORD offset, DWORD length) {
    return QString::asprintf(LoadStationString(id).toUtf8().constData(), offset, length);
}

// The configuration read before a failed update, where the error box names
// it: the writer's .sdt layout in the state folder, never over an older one.
QString SaveConfigurationBackup(const std::array<uint8_t, 256>& bytes) {
    const QString stem = QStringLiteral("config-before-update-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The file is 257 bytes long: the 256 configuration bytes and one zero byte after them.
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    file.push_back(0);
    return QString::fromStdString(
        platform::SaveNewStateFile(stem.toStdString(), ".sdt", file.data(), file.size()));
}

// Builds the text for a failed update. The first two cases return at once, as they need no word on
// the configuration; the others fall through to the restore note. This is more than formatting:
// when a restore was tried and failed, the configuration is written to disk here, so call it once
// for each outcome.
QString UpdateFailureText(const FirmwareUpdateOutcome& outcome) {
    QString text;
    switch (outcome.code) {
        case kFirmwareNotLoaded:
            return QStringLiteral(
                "No whole firmware is loaded; the device was not touched.\nLoad the firmware "
                "file again.");
        case kDeviceNotChosen:
            return QString::fromStdString(outcome.refusal);
        case IDS_READ_FLASH_FAILED:
            text = Formatted(outcome.code, outcome.offset, outcome.length) +
                   QString::fromStdString(ReadFailureNote(outcome.readResult));
            break;
        case IDS_PROGRAM_FLASH_FAILED:
            text = Formatted(outcome.code, outcome.offset, outcome.length);
            break;
        default:
            text = LoadStationString(outcome.code);
    }
    if (outcome.restoreTried) {
        if (outcome.restored) {
            text += QStringLiteral("\nThe device's configuration was restored without firmware.");
        } else {
            // The saved path goes into the message, because the operator needs it to find the only
            // copy kept here. An empty path means that saving failed too.
            const QString saved = SaveConfigurationBackup(outcome.configuration);
            text += saved.isEmpty() ? QStringLiteral(
                                          "\nThe device's configuration could not be restored "
                                          "or saved.")
                                    : QStringLiteral(
                                          "\nThe device's configuration could not be restored; "
                                          "it was saved to %1")
                                          .arg(saved);
        }
    }
    return text;
}

// The version comes in two forms, told apart by the first byte. From 0x30, the character '0',
// upwards the four bytes are printed as characters: 31 30 30 32 gives "1002". Below that they are
// printed as hexadecimal pairs: 19 05 01 02 gives "19050102".
QString VersionText(const uint8_t* info) {
    const uint8_t* v = info + wire::kInfoFirmware;
    return v[0] >= 0x30 ? QString::asprintf("%c%c%c%c", v[0], v[1], v[2], v[3])
                        : QString::asprintf("%02X%02X%02X%02X", v[0], v[1], v[2], v[3]);
}

}  // namespace

std::string FirmwareTextDump(const uint8_t* buffer, DWORD length) {
    std::string text;
    char line[80];
    for (DWORD at = 0; at < length; at += 16) {
        // The comma expression fills line first and then yields it for the append. Offsets count
        // from the start of the buffer, not from the firmware's address in the device, so the
        // first line begins with "00000000h: ".
        text += (std::snprintf(line, sizeof line, "%08Xh: ", at), line);
        for (DWORD i = 0; i < 16 && at + i < length; ++i) {
            // The sixteenth byte closes its line in place of the trailing space. A full line is 60
            // characters: 11 for the offset, 47 for the bytes and their gaps, 2 for the line end.
            // The whole area of 47104 bytes gives 2944 such lines.
            std::snprintf(line, sizeof line, i == 15 ? "%02X\r\n" : "%02X ", buffer[at + i]);
            text += line;
        }
    }
    return text;
}

CFWUpdateDlg::CFWUpdateDlg() {
    SetTemplate(QStringLiteral("Quantrel Firmware Update"), 250, 132,
                QStringLiteral("Microsoft Sans Serif"), 12);
    auto label = [this](const char* text, int x, int y, int w) {
        Place(new QLabel(QString::fromLatin1(text), this), x, y + 2, w, 10);
    };
    auto* devices = SetControlId(new QComboBox(this), IDC_DEVICES);
    Place(devices, 4, 4, 160, 14);
    label("Firmware file:", 4, 22, 50);
    path_ = SetControlId(new QLineEdit(this), IDC_PATH);
    Place(path_, 56, 22, 168, 12);
    auto* browse = SetControlId(new QPushButton(QStringLiteral("..."), this), IDC_BROWSE);
    Place(browse, 228, 22, 18, 12);
    auto readOnly = [this](int id, int x, int y, int w) {
        auto* edit = SetControlId(new QLineEdit(this), id);
        edit->setReadOnly(true);
        Place(edit, x, y, w, 12);
        return edit;
    };
    label("Start:", 4, 40, 22);
    startEdit_ = readOnly(IDC_START, 28, 40, 44);
    label("Length:", 78, 40, 28);
    lengthEdit_ = readOnly(IDC_LENGTH, 106, 40, 44);
    label("Checksum:", 156, 40, 38);
    checksumEdit_ = readOnly(IDC_CHECKSUM, 196, 40, 50);
    // The two radio buttons are created but kept hidden; WriteControls still sets them from
    // fileKind, so they must exist.
    for (auto [text, id] : {std::pair{"Hex file", IDC_HEX_FILE}, {"Bin file", IDC_BIN_FILE}}) {
        SetControlId(new QRadioButton(QString::fromLatin1(text), this), id)->hide();
    }
    auto* progress = SetControlId(new ui::ProgressBar(this), IDC_PROGRESS);
    Place(progress, 4, 58, 242, 10);
    SetProgressBar(progress);
    auto button = [this](const char* text, int id, int x, int y) {
        auto* b = SetControlId(new QPushButton(QString::fromLatin1(text), this), id);
        // Without this, Enter in the path box could press one of the buttons, where it is meant
        // only to finish the editing and load the file.
        b->setAutoDefault(false);
        Place(b, x, y, 56, 14);
        return b;
    };
    button("&Get Version", IDC_GET_VERSION, 4, 74);
    update_ = button("&Update FW", IDC_UPDATE, 64, 74);
    update_->setEnabled(false);
    button("&Read FW", IDC_READ, 124, 74);
    button("&Erase FW", IDC_ERASE, 184, 74);
    auto* exit = button("E&xit", IDCANCEL, 184, 112);
    exit->setObjectName(QStringLiteral("2"));
    unlock_ = SetControlId(new QCheckBox(QStringLiteral("UnLock SPI"), this), IDC_UNLOCK);
    Place(unlock_, 4, 94, 80, 12);
    status_ = SetControlId(new QLabel(QStringLiteral("Ready"), this), IDC_STATUS);
    Place(status_, 4, 112, 170, 14);

    SetDeviceList(devices);
    // The update button is not in this list. Its state follows the loaded file: LoadMainCode
    // enables it after a good load, and an edited path or a failed load disables it.
    SetOperationControls(
        {IDC_DEVICES, IDC_READ, IDC_ERASE, IDC_GET_VERSION, IDC_BROWSE, IDCANCEL, IDC_PATH});
    // textEdited is sent for typing only, not for setText, so a path set by OnBrowse does not come
    // this way. editingFinished comes on Enter and when the box loses focus, so a typed path is
    // loaded without a button.
    connect(path_, &QLineEdit::textEdited, this, [this] { OnPathEdited(); });
    connect(path_, &QLineEdit::editingFinished, this, [this] { LoadMainCode(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(update_, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(DlgItem<QPushButton>(this, IDC_READ), &QPushButton::clicked, this,
            [this] { OnReadFirmware(); });
    connect(DlgItem<QPushButton>(this, IDC_ERASE), &QPushButton::clicked, this,
            [this] { OnEraseFirmware(); });
    connect(DlgItem<QPushButton>(this, IDC_GET_VERSION), &QPushButton::clicked, this,
            [this] { OnGetVersion(); });
    connect(exit, &QPushButton::clicked, this, [this] { OnCancel(); });
}

BOOL CFWUpdateDlg::OnInitDialog() {
    ToolDialog::OnInitDialog();
    setWindowIcon(LoadStationIcon(IDR_MAINFRAME));
    FillDeviceList(Devices());
    return TRUE;
}

// Takes the boxes back into the members. Text that is no number reads as 0, and larger values are
// cut to kMemoryEnd, so 50000 becomes 47360. It also overwrites checksumText_ from its box, which
// matters to callers that want to clear it.
void CFWUpdateDlg::ReadControls() {
    auto bounded = [](const QLineEdit* edit) {
        return std::min<DWORD>(edit->text().toUInt(), kMemoryEnd);
    };
    start = bounded(startEdit_);
    length = bounded(lengthEdit_);
    checksumText_ = checksumEdit_->text();
}

void CFWUpdateDlg::WriteControls() {
    writingControls_ = true;
    startEdit_->setText(QString::number(start));
    lengthEdit_->setText(QString::number(length));
    checksumEdit_->setText(checksumText_);
    DlgItem<QRadioButton>(this, IDC_HEX_FILE)->setChecked(fileKind == 0);
    DlgItem<QRadioButton>(this, IDC_BIN_FILE)->setChecked(fileKind == 1);
    writingControls_ = false;
}

void CFWUpdateDlg::OnPathEdited() {
    if (writingControls_) {
        return;
    }
    // The order counts: ReadControls would bring the old checksum back if it ran after the clear.
    // WriteControls then empties the box, and the empty box is what makes LoadMainCode load again.
    ReadControls();
    checksumText_.clear();
    WriteControls();
    update_->setEnabled(false);
}

void CFWUpdateDlg::OnBrowse() {
    const std::optional<QString> path =
        ui::GetOpenFileName(this, QStringLiteral("Firmware Hex code(*.hex)|*.hex||"),
                            QStringLiteral("hex"), ui::kFileMustExist);
    if (!path) {
        return;
    }
    path_->setText(*path);
    // Setting the path from code does not run OnPathEdited, so the checksum is cleared by hand.
    // With an old one still in the box LoadMainCode would return at once and keep the earlier
    // firmware.
    checksumText_.clear();
    checksumEdit_->clear();
    LoadMainCode();
}

void CFWUpdateDlg::LoadMainCode() {
    // The checksum box doubles as the "loaded" mark: it is filled only after a good load and
    // emptied when the path changes. This keeps a repeated editingFinished, such as a mere loss of
    // focus, from reading the file again.
    if (!checksumEdit_->text().isEmpty()) {
        return;  // loaded already
    }
    const QString path = path_->text();
    // The kind is chosen by the file name alone. Anything not ending in ".bin" goes to
    // LoadFirmware, which receives the path in the local 8-bit encoding and fills in the reason
    // for a failure.
    fileKind = path.endsWith(QStringLiteral(".bin")) ? 1 : 0;
    std::string reason;
    bool loaded = false;
    if (fileKind == 1) {
        // The tool's own dump: the firmware area from 0x100, with no head.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Said below, as for any file that cannot be opened.
        } else if (file.size() == 0 || file.size() > static_cast<qint64>(kFirmwareArea)) {
            // 47104 is kFirmwareArea in decimal, so the two must be changed together. The size is
            // checked before reading, so an oversized file is never taken into memory.
            reason = "A firmware dump holds 1 to 47104 bytes";
        } else {
            const QByteArray bytes = file.readAll();
            loaded = holder_->SetFirmware(reinterpret_cast<const BYTE*>(bytes.constData()),
                                          static_cast<int>(bytes.size())) == 1;
        }
    } else {
        const std::string narrow = path.toLocal8Bit().toStdString();
        loaded = holder_->LoadFirmware(narrow.c_str(), reason) == 1;
    }
    if (!loaded) {
        // Nothing of an earlier load may stay behind to be programmed.
        holder_->ClearFirmware();
        checksumText_.clear();
        WriteControls();
        update_->setEnabled(false);
        SetStatus(FirmwareLoadFailureText(path, reason));
        return;
    }
    // The values shown come from the image just loaded, not from the boxes: the start is the fixed
    // firmware base, and the length and checksum cover the firmware bytes held. The checksum
    // always has at least four digits, so its box cannot be empty after a load.
    start = wire::kFirmwareBase;
    length = static_cast<DWORD>(holder_->firmwareSize);
    const uint16_t sum = wire::FirmwareChecksum(holder_->firmware, holder_->firmwareSize);
    checksumText_ = QString::asprintf("%04X", sum);
    WriteControls();
    // Moves the cursor to the end of the path, so that a long one shows its file name.
    path_->end(false);
    update_->setEnabled(true);
    SetStatus(QStringLiteral("Main code loaded!"));
}

// On success the device table stays open, because the index is good only within this enumeration;
// the caller must call ZorvexCloseDevicePhysical after its last use. On failure the table is
// closed before the box, so it is not held while the operator reads.
int CFWUpdateDlg::FindChosen() {
    const FoundDevice found = EnumerateChosenDevice(Devices().Chosen());
    if (found.index < 0) {
        ZorvexCloseDevicePhysical();
        ErrorBox(GetSafeHwnd(), found.refusal.empty() ? LoadStationString(IDS_DEVICE_NOT_FOUND)
                                                      : QString::fromStdString(found.refusal));
    }
    return found.index;
}

void CFWUpdateDlg::OnUpdate() {
    EnableOperations(false);
    ReadControls();
    if (WorkerRunning()) {
        return;
    }
    // The job is a full snapshot taken on the dialog thread: device, firmware, marker and unlock
    // choice. The worker therefore reads neither holder_ nor the controls.
    FirmwareUpdateJob job;
    job.device = Devices().Chosen();
    job.firmwareSize = holder_->firmwareSize;
    if (holder_->firmware != nullptr) {
        // Copies no more than the bytes really held, and nothing for a negative size. With a size
        // of 1000 and 600 bytes held, 600 are copied while job.firmwareSize still says 1000, so
        // the shortfall can be seen from the job.
        const int held = std::min(holder_->FirmwareHeld(), std::max(holder_->firmwareSize, 0));
        job.firmware.assign(holder_->firmware, holder_->firmware + held);
    }
    // Starts as four 0xFF bytes, which is what the job gets for any byte that GetField does not
    // fill in.
    DWORD marker = 0xFFFFFFFFu;
    holder_->GetField(CEEP::kFieldMarkerBytes, &marker, sizeof marker);
    std::memcpy(job.markerBytes.data(), &marker, sizeof marker);
    job.unlockSpi = unlock_->isChecked();
    job.progress = Progress()->GetSafeHwnd();
    // The text is turned into a QString before it is posted, so the caller's pointer need not stay
    // valid until the dialog thread shows the line.
    job.status = [this](const char* text) {
        PostToDialog([this, line = QString::fromLatin1(text)] { SetStatus(line); });
    };
    Devices().SetBusy(1);
    Progress()->setValue(0);
    const HWND owner = GetSafeHwnd();
    // Shared by the two lambdas: the worker stores the result and the closing step reads it. A
    // local captured by reference would be gone by then, since OnUpdate returns while the worker
    // runs.
    auto succeeded = std::make_shared<bool>(false);
    const bool started = StartWorker(
        [job = std::move(job), owner, succeeded] {
            const FirmwareUpdateOutcome outcome = RunFirmwareUpdate(job);
            *succeeded = outcome.code == 0;
            if (outcome.code == 0) {
                MessageBoxW(owner, u"Programming completed", nullptr, MB_ICONINFORMATION);
            } else {
                // The box is shown from within the worker, so the closing step, and with it
                // EndOperation, waits until the operator has answered.
                ErrorBox(owner, UpdateFailureText(outcome));
            }
        },
        [this, succeeded] {
            if (*succeeded) {
                SetStatus(QStringLiteral("ICP completed\n"));
            }
            EndOperation();
        });
    // A worker that did not start runs no closing step, so the busy state set above has to be
    // ended here.
    if (!started) {
        EndOperation();
    }
}

// Unlike the update, this runs on the dialog thread and returns only when the erase is over.
// EndOperation stands outside the device test, so it also follows a device that was not found.
void CFWUpdateDlg::OnEraseFirmware() {
    ReadControls();
    Devices().SetBusy(1);
    EnableOperations(false);
    Progress()->setValue(0);
    if (const int index = FindChosen(); index >= 0) {
        SetStatus(QStringLiteral("Erase all\n"));
        if (unlock_->isChecked()) {
            // The unlock has to come before the erase and uses the same index, so both calls act
            // on one enumeration.
            ZorvexChipLockPhysical(index, 0);
        }
        const int result = ZorvexEraseFirmwarePhysical(index, Progress()->GetSafeHwnd(), 0);
        ZorvexCloseDevicePhysical();
        // Only a negative result counts as a failure here, whereas the read calls in this dialog
        // treat any nonzero result as one.
        if (result < 0) {
            ErrorBox(GetSafeHwnd(), LoadStationString(IDS_ERASE_FLASH_FAILED));
        } else {
            SetStatus(QStringLiteral("Erase OK\n"));
        }
    }
    EndOperation();
}

void CFWUpdateDlg::OnReadFirmware() {
    Devices().SetBusy(1);
    EnableOperations(false);
    if (length % 32 != 0) {
        ErrorBox(GetSafeHwnd(), QStringLiteral("Length must be multiple of 32"));
    } else {
        if (const int index = FindChosen(); index >= 0) {
            SetStatus(QStringLiteral("Reading flash\n"));
            Progress()->setValue(0);
            // The members are set to the whole area before the read, so that the boxes and a
            // failure message name the range really asked for. The buffer has the same fixed size.
            start = wire::kFirmwareBase;
            length = kFirmwareArea;
            WriteControls();
            std::vector<uint8_t> buffer(kFirmwareArea, 0);
            const int result = ZorvexReadFirmwarePhysical(index, buffer.data(), kFirmwareArea,
                                                          Progress()->GetSafeHwnd(), 0);
            if (result != 0) {
                ZorvexCloseDevicePhysical();
                ErrorBox(GetSafeHwnd(), Formatted(IDS_READ_FLASH_FAILED, start, length) +
                                            QString::fromStdString(ReadFailureNote(result)));
            } else {
                SetStatus(QStringLiteral("Read flash done\n"));
                SaveFlashDump(buffer.data(), kFirmwareArea);
                ZorvexCloseDevicePhysical();
            }
        }
    }
    EndOperation();
}

void CFWUpdateDlg::SaveFlashDump(const uint8_t* buffer, DWORD size) {
    const std::optional<QString> path = ui::GetSaveFileName(
        this, QStringLiteral("EEProm Binary file(*.bin)|*.bin|EEProm text file(*.txt)|*.txt||"),
        QStringLiteral("bin"), ui::kOverwritePrompt | ui::kPathMustExist);
    // A cancelled save is no error: nothing is written and the status line keeps its last text.
    if (!path) {
        return;
    }
    // The format follows the suffix of the chosen path, not the filter picked in the dialog. Only
    // "txt" gives the text dump; any other suffix, or none, gives the raw bytes.
    const bool text = QFileInfo(*path).suffix() == QStringLiteral("txt");
    std::vector<uint8_t> bytes;
    if (text) {
        const std::string dump = FirmwareTextDump(buffer, size);
        bytes.assign(dump.begin(), dump.end());
    } else {
        bytes.assign(buffer, buffer + size);
    }
    if (!SaveFileReplacing(*path, bytes)) {
        MessageBoxW(GetSafeHwnd(), u"Could not save file...\nPlease try again.", nullptr, MB_OK);
        return;
    }
    SetStatus(text ? QStringLiteral("Firmware text file saved\n")
                   : QStringLiteral("Firmware binary file saved\n"));
}

// Works through the device calls in order and notes the first failure as a code: -1 no device, -2
// no chip information, -4 no checksum, -5 no firmware read. The switch at the end turns it into
// boxes. For the last two, result holds the failed call's return for the note.
void CFWUpdateDlg::OnGetVersion() {
    Devices().SetBusy(1);
    EnableOperations(false);
    const int index = FindChosen();
    int failure = index < 0 ? -1 : 0;
    int result = 0;
    uint8_t info[wire::kChipInfoSize] = {};
    if (failure == 0 && ZorvexGetChipInfoDataPhysical(index, info) != 0) {
        failure = -2;
    }
    if (failure == 0) {
        unsigned short flashId = 0;
        int spiModel = 0;
        // A part that was not identified is said so, never shown as part
        // 0000 of maker 0 (a bridge without flash answers with no id).
        const int identified = ZorvexGetChipIDPhysical(index, &flashId, &spiModel);
        const QString version = VersionText(info);
        const QString lines = QString::asprintf(
            "FIRMWARE ver MAJOR:%02X\r\nFIRMWARE ver MINOR:%02X\r\nROMCODE ver MAJOR:%02X\r\n"
            "ROMCODE ver MINOR:%02X\r\nUSB speed indicate:%02X\r\n",
            info[8], info[9], info[12], info[13], info[14]);
        const QString part =
            identified != 0 ? QString::asprintf("Flash part not identified: nRet=%d", identified)
            : flashId == 0
                ? QStringLiteral("Flash part: none identified")
                : QString::asprintf("ManufacturerID:0x%04X\r\nSPIModel:%04d", flashId, spiModel);
        // When the firmware version equals the ROM code version in both bytes, the bridge is taken
        // to run its ROM code. There is then no external firmware to offer, so neither the
        // checksum nor the flash is read. For example, 19 05 in both places ends here, while 20 05
        // against 19 05 goes on.
        if (info[8] == info[12] && info[9] == info[13]) {
            ErrorBox(
                GetSafeHwnd(),
                QStringLiteral("ROM code Firmware version: %1\r\n").arg(version) + lines + part,
                MB_OK);
        } else {
            uint8_t sum[2] = {};
            if ((result = ZorvexEepromReadPhysical(index, sum, wire::kImageChecksum, 2, nullptr,
                                                   0)) != 0) {
                failure = -4;
            } else {
                SetStatus(QStringLiteral("Get firmware completed\n"));
                const QString text =
                    QStringLiteral("External Firmware version: %1\r\n").arg(version) + lines +
                    part +
                    QString::asprintf("\r\nChecksum: 0x%04X\r\nGet this firmware?",
                                      sum[0] * 256 + sum[1]);
                const std::u16string wide = text.toStdU16String();
                // No is the default button, so a plain Enter ends the query without the full flash
                // read.
                if (MessageBoxW(GetSafeHwnd(), reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr,
                                MB_YESNO | MB_DEFBUTTON2) == IDYES) {
                    SetStatus(QStringLiteral("Reading flash\n"));
                    length = kFirmwareArea;
                    Progress()->setValue(0);
                    std::vector<uint8_t> buffer(kFirmwareArea, 0);
                    if ((result = ZorvexReadFirmwarePhysical(index, buffer.data(), kFirmwareArea,
                                                             Progress()->GetSafeHwnd(), 0)) != 0) {
                        failure = -5;
                    } else {
                        SaveFlashDump(buffer.data(), kFirmwareArea);
                    }
                }
            }
        }
    }
    // Closes the table after the last device call, including the optional firmware read, and
    // before any failure box below.
    ZorvexCloseDevicePhysical();
    const QString note = QString::fromStdString(ReadFailureNote(result));
    switch (failure) {
        case -5:
            // A failed read gets two boxes: the first names the range and the cause, the second
            // the operation that was given up. The other codes put the cause in a single box.
            ErrorBox(GetSafeHwnd(), Formatted(IDS_READ_FLASH_FAILED, start, length) + note);
            ErrorBox(GetSafeHwnd(), QStringLiteral("Can not get version"));
            break;
        case -1:
        case -2:
        case -4:
            ErrorBox(GetSafeHwnd(), QStringLiteral("Can not get version") + note);
            break;
        default:
            break;
    }
    EndOperation();
}

void ShowFirmwareUpdateDialog() {
    CFWUpdateDlg dialog;
    dialog.DoModal();
}

}  // namespace station
