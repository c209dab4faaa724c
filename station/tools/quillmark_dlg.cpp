// The engineering writer.
#include "tools/quillmark_dlg.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "config_image/ceep.h"
#include "device_library/zorvex.h"
#include "run/chosen_device.h"
#include "run/quillmark_write.h"
#include "tools/fw_update_dlg.h"
#include "ui/file_dialog.h"
#include "ui/version.h"
#include "widgets/controls.h"
#include "widgets/icons.h"
#include "zorvex/wire.h"

namespace station {

namespace {

// Moves 256 configuration bytes between a hex grid, an image in memory, files and the chosen
// device. A load or a successful read fills the image and then the grid; a save or a write first
// reads the grid back into the image, so what leaves the dialog is what the cells show. An
// operation disables its controls at the start and enables them at the end, and one that reaches
// the device also marks the device list busy. Reading and chip information run on the GUI thread,
// while writing gives a worker its own copy of the input and logs the result afterwards.
constexpr int kColumns = 17;  // the row label, then 16 bytes

// Gives -1 for a character that is no hexadecimal digit; CellByte refuses the text on it, while
// ParseHex32 just stops there.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// A byte as its cell shows it.
QString ByteText(uint8_t byte) {
    return QString::asprintf("%02X", byte);
}

// One or two hexadecimal digits, in either case: the byte a cell takes.
std::optional<uint8_t> CellByte(const QString& text) {
    if (text.isEmpty() || text.size() > 2) {
        return std::nullopt;
    }
    int value = 0;
    for (QChar c : text) {
        const int digit = HexDigit(c.unicode());
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint8_t>(value);
}

QString Title() {
    QString version;
    if (auto program = ui::ReadProgramVersion()) {
        // The version's commas become dots for the title; without a version the text stays empty
        // and the title is still built.
        version = QString::fromStdU16String(program->Text()).replace(QLatin1Char(','), '.');
    }
    return QStringLiteral("Quantrel storage Romquill version %1 (PHY)").arg(version);
}

}  // namespace

uint32_t ParseHex32(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && (text[at].isSpace())) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    // The prefix is skipped only when a hexadecimal digit follows it. In "0x" or "0xg" the 0 is
    // read as the number and the x ends it, which gives 0.
    if (at + 2 < text.size() && text[at] == u'0' &&
        (text[at + 1] == u'x' || text[at + 1] == u'X') && HexDigit(text[at + 2].unicode()) >= 0) {
        at += 2;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; at < text.size() && HexDigit(text[at].unicode()) >= 0; ++at) {
        value = value * 16 + HexDigit(text[at].unicode());
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            // Held at the maximum, so the next step is at most 0xFFFFFFFF * 16 + 15, which fits 64
            // bits however many digits follow.
            value = 0xFFFFFFFFu;
        }
    }
    // Tested before the sign: a number that is too large gives 0xFFFFFFFF even behind a minus.
    if (overflow) {
        return 0xFFFFFFFFu;
    }
    // Negation wraps modulo 2^32, so "-1" gives 0xFFFFFFFF, whose low byte GridToBytes would take
    // as FF.
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value))
                    : static_cast<uint32_t>(value);
}

CQuillmarkDlg::CQuillmarkDlg() {
    SetTemplate(QStringLiteral("Quillmark"), 372, 296, QStringLiteral("Microsoft Sans Serif"), 12);
    Place(SetControlId(new QLabel(QStringLiteral("Drive:"), this), IDC_DRIVE_LABEL), 4, 6, 24, 10);
    auto* devices = SetControlId(new QComboBox(this), IDC_DEVICES);
    Place(devices, 30, 4, 110, 14);
    auto button = [this](const char* text, int id, int x, int y, int w) {
        auto* b = SetControlId(new QPushButton(QString::fromLatin1(text), this), id);
        // Qt makes push buttons in a dialog auto-default, which would let Enter press one of them.
        b->setAutoDefault(false);
        Place(b, x, y, w, 14);
        return b;
    };
    auto* load = button("&Load SDT", IDC_LOAD_SDT, 146, 4, 44);
    auto* save = button("&Save SDT", IDC_SAVE_SDT, 192, 4, 44);
    auto* chipInfo = button("&ChipInfo", IDC_CHIP_INFO, 238, 4, 44);
    unlock_ = SetControlId(new QCheckBox(QStringLiteral("UnLock SPI"), this), IDC_UNLOCK);
    Place(unlock_, 288, 5, 80, 12);
    auto* write = button("&Write 256byte", IDC_WRITE, 146, 20, 68);
    auto* read = button("&Read 256byte", IDC_READ, 216, 20, 66);
    // Must stay equal to IDC_READ: EnableOperations finds controls by object name, and under
    // another name this button would stay enabled during an operation.
    read->setObjectName(QStringLiteral("3"));
    grid_ = SetControlId(new CEditList(this), IDC_GRID);
    // Tall and wide enough for all 16 rows and 17 columns without scrolling.
    Place(grid_, 4, 38, 364, 192);
    auto* logLabel = SetControlId(new QLabel(QStringLiteral("Log:"), this), IDC_LOG_LABEL);
    Place(logLabel, 4, 236, 20, 10);
    // The label lies where the progress bar begins, so only one of the two can show.
    logLabel->hide();
    auto* progress = SetControlId(new ui::ProgressBar(this), IDC_PROGRESS);
    Place(progress, 4, 236, 310, 10);
    SetProgressBar(progress);
    auto* clear = button("Clear Log", IDC_CLEAR_LOG, 318, 234, 50);
    log_ = SetControlId(new QListWidget(this), IDC_LOG);
    Place(log_, 4, 250, 364, 42);

    // Devices() dereferences what this call creates, so it has to come before any use of the
    // device list.
    SetDeviceList(devices);
    // UnLock SPI and Clear Log are left out and stay usable during a write. OnWrite copies the
    // check box into its job, so a change made meanwhile counts only for the next write.
    SetOperationControls(
        {IDC_DEVICES, IDC_LOAD_SDT, IDC_SAVE_SDT, IDC_CHIP_INFO, IDC_WRITE, IDC_READ, IDC_GRID});
    // Delete would remove a row of the fixed 16 x 16 grid, and the bytes
    // of the last row would then read as 0.
    grid_->SetRowDeletion(false);
    // A cell shows the byte that will be written; a text that is no byte is
    // refused in the log and the cell keeps its byte. Column 0 holds the
    // row labels.
    grid_->SetCellCheck([this](int row, int column, QString* text) {
        if (column == 0) {
            return true;
        }
        if (const std::optional<uint8_t> byte = CellByte(*text)) {
            *text = ByteText(*byte);
            return true;
        }
        // The cell's byte offset: row 2, column 5 is 2 * 16 + 5 - 1 = 36, shown as 0x24. The
        // refused text is appended and not used as a format, so a % in it appears as typed.
        Log(QString::asprintf("Cell 0x%02X refused: \"", row * 16 + column - 1) + *text +
            QStringLiteral("\" is not one or two hexadecimal digits"));
        return false;
    });
    connect(load, &QPushButton::clicked, this, [this] { OnLoadSdt(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSaveSdt(); });
    connect(chipInfo, &QPushButton::clicked, this, [this] { OnChipInfo(); });
    connect(write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(read, &QPushButton::clicked, this, [this] { OnRead(); });
    connect(clear, &QPushButton::clicked, this, [this] {
        log_->clear();
        Progress()->setValue(0);
    });
    auto* updateTool = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_A), this);
    connect(updateTool, &QShortcut::activated, this, [] { ShowFirmwareUpdateDialog(); });
}

BOOL CQuillmarkDlg::OnInitDialog() {
    ToolDialog::OnInitDialog();
    setWindowIcon(LoadStationIcon(IDR_MAINFRAME));
    grid_->setShowGrid(true);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setColumnCount(kColumns);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    // Whole pixels only: up to 16 pixels left by the division stay free at the right, and the
    // columns together never exceed the grid's width.
    const int width = grid_->width() / kColumns;
    for (int column = 0; column < kColumns; ++column) {
        auto* header =
            new QTableWidgetItem(column == 0 ? QString() : QString::asprintf("0x%02X", column - 1));
        header->setTextAlignment(Qt::AlignHCenter);
        grid_->setHorizontalHeaderItem(column, header);
        grid_->setColumnWidth(column, width);
    }
    for (int row = 0; row < kRows; ++row) {
        grid_->InsertRow(row, QString::asprintf("0x%02X", row * 16));
        for (int column = 1; column < kColumns; ++column) {
            // The cells start blank, and GridToBytes reads a blank cell as 0.
            grid_->SetCell(row, column, QString(), true, 0, -1, 0, nullptr);
        }
    }
    FillDeviceList(Devices());
    setWindowTitle(Title());
    return TRUE;
}

// Column 0 holds the row label, so byte n goes to row n / 16, column n % 16 + 1: byte 0x24 to row
// 2, column 5. The caller must supply 256 readable bytes.
void CQuillmarkDlg::BytesToGrid(const uint8_t* bytes) {
    for (int row = 0; row < kRows; ++row) {
        for (int column = 1; column < kColumns; ++column) {
            grid_->SetCell(row, column, ByteText(bytes[row * 16 + column - 1]), true, 0, -1, 0,
                           nullptr);
        }
    }
}

// The inverse of BytesToGrid. It writes exactly 256 bytes, so with image_ as the target the model
// index at 256 keeps its 0.
void CQuillmarkDlg::GridToBytes(uint8_t* bytes) const {
    uint8_t read[256] = {};
    for (int row = 0; row < kRows; ++row) {
        for (int column = 1; column < kColumns; ++column) {
            const QTableWidgetItem* item = grid_->item(row, column);
            // A cell without an item is read as empty text and gives 0.
            read[row * 16 + column - 1] =
                static_cast<uint8_t>(ParseHex32(item ? item->text() : QString()));
        }
    }
    std::memcpy(bytes, read, sizeof read);
}

void CQuillmarkDlg::LoadSdtFile(uint8_t* destination, const QString& path) {
    auto temporary = std::make_unique<CEEP>();
    std::memset(temporary->config, 0, 4);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("Load EEprom Data file open %1 failure").arg(path));
        return;
    }
    // At most 256 bytes are taken, so the 257th byte of a saved .sdt file is left behind. After a
    // shorter file, say of 100 bytes, offsets 100 to 255 keep what the new CEEP held.
    const qint64 read = file.read(reinterpret_cast<char*>(temporary->config), 256);
    file.close();
    // QFile::read gives -1 on an error, which the log shows as 0 bytes.
    Log(QStringLiteral("Read Eeprom data file len : %1 bytes").arg(std::max<qint64>(read, 0)));
    std::memcpy(destination, temporary->config, 256);
}

// Touches a widget, so it belongs on the GUI thread; the write's worker hands its line over
// through the done callback instead.
void CQuillmarkDlg::Log(const QString& line) {
    log_->insertItem(0, line);
}

QStringList CQuillmarkDlg::LogLines() const {
    QStringList lines;
    for (int i = 0; i < log_->count(); ++i) {
        lines << log_->item(i)->text();
    }
    return lines;
}

// No device is involved, so the device list is not marked busy and EnableOperations alone is
// enough. A cancelled file dialog leaves the image and the grid as they were.
void CQuillmarkDlg::OnLoadSdt() {
    EnableOperations(false);
    const std::optional<QString> path = ui::GetOpenFileName(
        this, QStringLiteral("EEProm Data file(*.sdt)|*.sdt|Eeprom file(*.eep)|*.eep||"),
        QStringLiteral("sdt"), ui::kFileMustExist | ui::kHideReadOnly);
    if (path) {
        sdtPath_ = *path;
        LoadSdtFile(image_.data(), *path);
        BytesToGrid(image_.data());
    }
    EnableOperations(true);
}

void CQuillmarkDlg::OnSaveSdt() {
    EnableOperations(false);
    const std::optional<QString> path =
        ui::GetSaveFileName(this, QStringLiteral("EEProm Data file(*.sdt)|*.sdt||"),
                            QStringLiteral("sdt"), ui::kOverwritePrompt | ui::kPathMustExist);
    if (path) {
        sdtPath_ = *path;
        GridToBytes(image_.data());
        // Writes all 257 bytes of image_: the 256 just read from the grid and the closing 0.
        if (!SaveFileReplacing(*path, std::vector<uint8_t>(image_.begin(), image_.end()))) {
            Log(QStringLiteral("Can't open %1 for save").arg(*path));
        } else {
            Log(QStringLiteral(" Save to file %1 Len %2").arg(*path).arg(kSdtSize));
        }
    }
    EnableOperations(true);
}

void CQuillmarkDlg::OnWrite() {
    EnableOperations(false);
    GridToBytes(image_.data());
    // The controls stay disabled on this way out: the write already running enables them through
    // EndOperation when its done callback runs.
    if (WorkerRunning()) {
        return;
    }
    // The job is filled here on the GUI thread and captured by value, so the worker reads neither
    // image_ nor the check box. Progress is passed as a window handle, not as the widget.
    QuillmarkWriteJob job;
    job.device = Devices().Chosen();
    std::copy_n(image_.begin(), job.bytes.size(), job.bytes.begin());
    job.unlockSpi = unlock_->isChecked();
    job.progress = Progress()->GetSafeHwnd();
    Devices().SetBusy(1);
    // Shared by both callbacks: the worker stores its result line here, and done reads it on the
    // GUI thread. No lock is needed, because done is posted only after body has returned.
    auto line = std::make_shared<std::string>();
    if (!StartWorker([job, line] { *line = QuillmarkWrite(job); },
                     [this, line] {
                         Log(QString::fromStdString(*line));
                         EndOperation();
                     })) {
        // Nothing was started, so done will not run; the busy mark and the disabled controls have
        // to be undone here.
        EndOperation();
    }
}

void CQuillmarkDlg::OnRead() {
    Devices().SetBusy(1);
    EnableOperations(false);
    Progress()->setValue(0);
    // The library answers only bytes two reads agreed on: the bytes hold no
    // checksum of their own to tell a read gone wrong.
    if (const int index = FindChosen(); index >= 0) {
        // Read into a local buffer first, so a failed read leaves the image and the grid with
        // their former bytes.
        std::array<uint8_t, 256> bytes{};
        const int result = ZorvexReadDirectPhysical(index, bytes.data(), 0, bytes.size(),
                                                    Progress()->GetSafeHwnd(), 0);
        // Closed before the result is looked at, so success and failure both release the device.
        // When FindChosen gives -1, it has already closed it.
        ZorvexCloseDevicePhysical();
        if (result == 0) {
            std::copy(bytes.begin(), bytes.end(), image_.begin());
            Log(QStringLiteral("Read EEProm success"));
            BytesToGrid(image_.data());
        } else if (result == kZorvexReadsDisagree) {
            Log(QStringLiteral("Read EEProm error: no two reads agree"));
        } else {
            Log(QStringLiteral("Read EEProm error"));
        }
    }
    EndOperation();
}

// With an index of 0 or more the device table is still open, and the caller must call
// ZorvexCloseDevicePhysical after its one operation, as OnRead and OnChipInfo do. A refusal text
// from the enumeration takes the place of the general line.
int CQuillmarkDlg::FindChosen() {
    const FoundDevice found = EnumerateChosenDevice(Devices().Chosen());
    if (found.index < 0) {
        ZorvexCloseDevicePhysical();
        Log(found.refusal.empty() ? QStringLiteral("Device not found")
                                  : QString::fromStdString(found.refusal));
    }
    return found.index;
}

void CQuillmarkDlg::OnChipInfo() {
    EnableOperations(false);
    Devices().SetBusy(1);
    if (const int index = FindChosen(); index >= 0) {
        uint8_t info[zorvex::wire::kChipInfoSize] = {};
        const int result = ZorvexGetChipInfoDataPhysical(index, info);
        ZorvexCloseDevicePhysical();
        // Only a negative result counts as an error here, whereas OnRead takes anything but 0 as
        // one.
        if (result < 0) {
            Log(QStringLiteral("Get ChipInfo error"));
        } else {
            QString line = QStringLiteral("ChipInfoData:");
            for (uint8_t b : info) {
                line += QString::asprintf(" %02X", b);
            }
            Log(line);
        }
    }
    EndOperation();
}

}  // namespace station
