// The engineering writer on the emulated bench: cell texts to bytes, .sdt
// files, writes and reads on EEPROM and flash bridges, a locked flash,
// failures injected at each step against the log line and the memory, no
// device, the chip information, and Alt+A.
#include <gtest/gtest.h>

#include <climits>

#include <QApplication>
#include <QtTest/QTest>

#include "config_image/ceep.h"
#include "platform/step_hook.h"
#include "platform/text.h"
#include "tools/fw_update_dlg.h"
#include "tools/quillmark_dlg.h"
#include "tools_fixture.h"

namespace {

using station::CQuillmarkDlg;
using tools_testing::ReadFileBytes;
using tools_testing::WriteFileBytes;

// The nine F digits end in FF whether the parser clamps or drops high digits, so the table can't
// tell the two apart. The last check can: 123456789 clamps to FFFFFFFF, where dropping the top
// digit would give 23456789. The other rows pin that parsing stops at the first character that is
// no digit (12zz gives 12), that leading space, sign and 0x prefix are accepted, that -1 wraps to
// all ones, and that text without a digit gives 0.
TEST(QuillmarkCellsTest, CellTextsReadAsHexNumbersLowByteTaken) {
    struct Case {
        const char* text;
        uint8_t byte;
    } cases[] = {{"", 0x00},   {"zz", 0x00}, {"1FF", 0xFF},       {"0x1A", 0x1A}, {" 7", 0x07},
                 {"-1", 0xFF}, {"0x", 0x00}, {"FFFFFFFFF", 0xFF}, {"12zz", 0x12}, {"+0X2b", 0x2B}};
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<uint8_t>(station::ParseHex32(c.text)), c.byte) << c.text;
    }
    EXPECT_EQ(station::ParseHex32("123456789"), 0xFFFFFFFFu) << "beyond 32 bits";
}

class QuillmarkTest : public tools_testing::ToolsTest {
protected:
    void Open() {
        dialog_ = std::make_unique<CQuillmarkDlg>();
        dialog_->Create();
        dialog_->show();
    }
    // Gives byte i the value i * 3 + seed modulo 256; with seed 1, byte 85 is 256 and wraps to 0.
    // As 3 is odd, each byte value occurs exactly once, so a shifted or swapped byte shows up. Two
    // different seeds below 256 differ at every index, which makes a second pattern a good way to
    // overwrite the first.
    std::array<uint8_t, 256> Pattern(uint8_t seed) {
        std::array<uint8_t, 256> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 3 + seed);
        }
        return bytes;
    }
    std::array<uint8_t, 256> Grid() {
        std::array<uint8_t, 256> bytes{};
        dialog_->GridToBytes(bytes.data());
        return bytes;
    }
    // Clicks the button and runs the event loop until the dialog's worker has ended, so the log
    // and grid can be checked right after. The assertion leaves only this helper: on a timeout the
    // failure is recorded, but the calling test goes on.
    void Press(int id) {
        station_testing::Click(dialog_.get(), id);
        ASSERT_TRUE(Pump([this] { return !dialog_->WorkerRunning(); }));
    }
    // The log is kept newest first, so its front is the line logged last. An empty log gives an
    // empty string instead of reading past the list.
    QString LastLine() {
        const QStringList lines = dialog_->LogLines();
        return lines.isEmpty() ? QString() : lines.front();
    }
    // Looks into the emulated chip directly, not through the dialog, so a write can be checked
    // without relying on the dialog's own read.
    std::vector<uint8_t> Memory(int port = 1) { return Chip(port).ReadMemory(0, 256); }

    // Tests that build several benches in a loop reset this at the end of each pass, so that no
    // dialog outlives the bench it was opened on.
    std::unique_ptr<CQuillmarkDlg> dialog_;
};

TEST_F(QuillmarkTest, SavedSdtFilesAre257BytesAndLoadBackWithShortFilesAndEepFiles) {
    MakeBench({});
    Open();
    const auto bytes = Pattern(1);
    dialog_->BytesToGrid(bytes.data());
    // The chosen path has no extension; the file is then expected as saved.sdt, so saving has to
    // append it.
    chooser->QueuePath(QString::fromStdString(Path("saved")));
    Press(CQuillmarkDlg::IDC_SAVE_SDT);
    const std::vector<uint8_t> file = ReadFileBytes(Path("saved.sdt"));
    ASSERT_EQ(file.size(), 257u);
    // The file is the 256 grid bytes followed by one zero byte, which makes the 257 that the log
    // line reports.
    EXPECT_EQ(file.back(), 0x00);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin()));
    EXPECT_EQ(LastLine(),
              " Save to file " + QString::fromStdString(Path("saved.sdt")) + " Len 257");
    EXPECT_EQ(chooser->Requests().back().windowsFilter, "EEProm Data file(*.sdt)|*.sdt||");

    // Every cell now differs from the saved bytes, so the load has to replace all 256 to pass.
    dialog_->BytesToGrid(Pattern(9).data());
    chooser->QueuePath(QString::fromStdString(Path("saved.sdt")));
    Press(CQuillmarkDlg::IDC_LOAD_SDT);
    EXPECT_EQ(Grid(), bytes);
    // Loading counts the bytes taken, not the file's length of 257.
    EXPECT_EQ(LastLine(), "Read Eeprom data file len : 256 bytes");

    // A short file: its bytes, then the default image's, the first four 0.
    WriteFileBytes(Path("short.sdt"), {0xAB, 0xCD});
    chooser->QueuePath(QString::fromStdString(Path("short.sdt")));
    Press(CQuillmarkDlg::IDC_LOAD_SDT);
    CEEP defaults;
    std::array<uint8_t, 256> expected{};
    // The defaults go in first and are then overlaid: the result is AB CD 00 00, followed by the
    // default image from byte 4 on.
    std::memcpy(expected.data(), defaults.config, 256);
    expected[0] = 0xAB;
    expected[1] = 0xCD;
    expected[2] = expected[3] = 0;
    EXPECT_EQ(Grid(), expected);
    EXPECT_EQ(LastLine(), "Read Eeprom data file len : 2 bytes");

    // An .eep file gives the configuration bytes it begins with.
    CEEP image;
    // The serial number sets this image apart from a freshly constructed one.
    image.SetSerialNumber("EEP123", 6);
    ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(Path("image.eep")).c_str()), 1);
    chooser->QueuePath(QString::fromStdString(Path("image.eep")));
    Press(CQuillmarkDlg::IDC_LOAD_SDT);
    // The array returned by the call lives until the end of the full expression, long enough for
    // the comparison. Taking its iterator into a variable first would leave it dangling.
    EXPECT_TRUE(std::equal(image.config, image.config + 256, Grid().begin()));

    // A file that cannot be opened leaves the bytes as they were.
    chooser->QueuePath(QString::fromStdString(Path("none.sdt")));
    Press(CQuillmarkDlg::IDC_LOAD_SDT);
    EXPECT_TRUE(std::equal(image.config, image.config + 256, Grid().begin()));
    EXPECT_EQ(LastLine(), "Load EEprom Data file open " + QString::fromStdString(Path("none.sdt")) +
                              " failure");
}

TEST_F(QuillmarkTest, WriteAndReadRoundTripOnEepromAndFlashBridges) {
    for (bool flash : {false, true}) {
        SCOPED_TRACE(flash ? "flash" : "EEPROM");
        MakeBench({flash ? tools_testing::Flash() : tools_testing::Eeprom()});
        Open();
        const auto bytes = Pattern(flash ? 5 : 6);
        dialog_->BytesToGrid(bytes.data());
        Press(CQuillmarkDlg::IDC_WRITE);
        EXPECT_EQ(LastLine(), "Write EEProm Successfully");
        EXPECT_EQ(Memory(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
        // Pattern 0 differs from the written pattern in every cell, so the read can't pass on
        // bytes left in the grid.
        dialog_->BytesToGrid(Pattern(0).data());
        Press(CQuillmarkDlg::IDC_READ);
        EXPECT_EQ(LastLine(), "Read EEProm success");
        EXPECT_EQ(Grid(), bytes);
        dialog_.reset();
    }
}

// The bytes hold no checksum of their own: Read shows only bytes the
// library believes. With one answer read wrong, at every answer of the
// read in turn, the grid shows the device's own bytes.
TEST_F(QuillmarkTest, OneAnswerReadWrongNeverReachesTheGrid) {
    const struct {
        const char* what;
        emulator::BridgeOptions options;
        // Alteration is limited to answers to this opcode, which differs between the two kinds of
        // memory; the other traffic stays intact.
        uint8_t readOpcode;
    } cases[] = {
        {"flash", tools_testing::Flash(), 0xD6},
        {"EEPROM", tools_testing::Eeprom(), 0xD2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBench({c.options});
        const std::vector<uint8_t> device = Memory();
        Open();
        const auto before = Pattern(9);
        // Each read starts from the same known grid and a fresh set of faults, so a cell that was
        // not refreshed shows as a mismatch instead of passing on an earlier read's result.
        auto read = [&](int nth) {
            dialog_->BytesToGrid(before.data());
            emulator::BridgeFaults faults;
            faults.alterNthRead = nth;
            faults.alterOpcode = c.readOpcode;
            Chip().SetFaults(faults);
            Press(CQuillmarkDlg::IDC_READ);
        };
        // No read gives that many answers, so this one runs unaltered and serves to count the
        // answers. The count becomes the bound of the loop below, and a count of zero would leave
        // that loop with nothing to test.
        read(INT_MAX);
        const int answers = Chip().ReadsAnswered();
        ASSERT_GT(answers, 0);
        for (int nth = 1; nth <= answers; ++nth) {
            read(nth);
            // Noticing the bad answer is not enough: the read must recover and still report
            // success with the right bytes.
            EXPECT_EQ(LastLine(), "Read EEProm success") << "answer " << nth;
            const auto grid = Grid();
            ASSERT_TRUE(std::equal(device.begin(), device.end(), grid.begin())) << "answer " << nth;
        }
        Chip().SetFaults({});
        dialog_.reset();
    }
}

TEST_F(QuillmarkTest, ALockedFlashTakesTheBytesOnlyWithUnlockSpi) {
    MakeBench({tools_testing::Flash()});
    Open();
    // The lock call names the device by its index, so the enumeration comes first. Closing
    // afterwards ends the test's own session before the dialog starts using the device.
    ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
    ASSERT_EQ(ZorvexChipLockPhysical(0, 1), 0);
    ZorvexCloseDevicePhysical();
    const std::vector<uint8_t> before = Memory();
    const auto bytes = Pattern(2);
    dialog_->BytesToGrid(bytes.data());
    Press(CQuillmarkDlg::IDC_WRITE);
    // The check stops at the minus sign: the code must be negative, but its value is left open.
    EXPECT_TRUE(LastLine().startsWith("Write EEProm error->read EEPROM error : nRet0=-"))
        << LastLine().toStdString();
    EXPECT_EQ(Memory(), before);
    // Only the check box changes between the two attempts. The grid still holds the bytes of the
    // refused write, so they need not be filled in again.
    station::DlgItem<QCheckBox>(dialog_.get(), CQuillmarkDlg::IDC_UNLOCK)->setChecked(true);
    Press(CQuillmarkDlg::IDC_WRITE);
    EXPECT_EQ(LastLine(), "Write EEProm Successfully");
    EXPECT_EQ(Memory(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A failing step before the write means nothing was written; the write's
// own line follows only a write that was tried.
TEST_F(QuillmarkTest, AFailedStepNamesItselfAndOnlyAnAttemptedWriteChangesTheMemory) {
    struct Case {
        const char* what;
        int nth;      // the nth command after the enumeration fails (0: none)
        bool locked;  // the flash is locked, writes to its status ignored
        bool range;   // the memory's first bytes refuse every access
        // The expected text ends at the equals sign, so a row pins which step failed and not the
        // code it returned.
        const char* line;
        // Whether the memory should differ from its state before the press. Each row expects no
        // change, even the one where the write was tried and refused.
        bool written;
    } cases[] = {
        {"chip information", 1, false, false,
         "Write EEProm error->get chip type error : nRet=", false},
        {"lock check", 3, false, false, "Write EEProm error->check protect error : nRet1=", false},
        {"unlock", 0, true, false, "Write EEProm error->unlock SPI error : nRet1=", false},
        {"write", 0, false, true, "Write EEProm error->read EEPROM error : nRet0=", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBench({tools_testing::Flash()});
        Open();
        // Ticked in every case, so that the locked flash fails at the unlock step and not later at
        // the write.
        station::DlgItem<QCheckBox>(dialog_.get(), CQuillmarkDlg::IDC_UNLOCK)->setChecked(true);
        const std::vector<uint8_t> before = Memory();
        // Faults count commands from the start, enumeration included, so its length is added to
        // the row's number. If enumeration took 5 commands, row value 3 would fail command 8.
        const int enumeration = EnumerationCommands();
        emulator::BridgeFaults faults;
        if (c.locked) {
            ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
            ASSERT_EQ(ZorvexChipLockPhysical(0, 1), 0);
            ZorvexCloseDevicePhysical();
            // This takes effect only with SetFaults below, after the lock has been set. Installed
            // earlier, it would make the chip ignore the lock itself.
            faults.statusWritesIgnored = true;
        }
        if (c.nth > 0) {
            faults.failNth = enumeration + c.nth;
            faults.action = emulator::BridgeFaults::Action::NoAnswer;
        }
        if (c.range) {
            faults.failRange = {emulator::BridgeFaults::Space::Memory, 0, 256};
        }
        Chip().SetFaults(faults);
        dialog_->BytesToGrid(Pattern(4).data());
        Press(CQuillmarkDlg::IDC_WRITE);
        EXPECT_TRUE(LastLine().startsWith(c.line)) << LastLine().toStdString();
        // Clears the faults before the memory is compared, so the refused range plays no part in
        // the check.
        Chip().SetFaults({});
        EXPECT_EQ(Memory() != before, c.written);
        dialog_.reset();
    }
}

// A cell shows the byte that will be written: a click selects its text so
// typing replaces it; one or two hexadecimal digits in either case show
// back as two upper-case digits, anything else is refused in the log and
// the cell keeps its byte. A row label in column 0 is no byte.
TEST_F(QuillmarkTest, ACellTakesOneByteTypedOverItsText) {
    MakeBench({tools_testing::Eeprom()});
    Open();
    // Qt gives keyboard focus only inside the active window, and the cell editor depends on it.
    QApplication::setActiveWindow(dialog_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    std::array<uint8_t, 256> bytes{};
    bytes.fill(0x34);
    station::CEditList* grid = dialog_->Grid();
    // Edits a cell as a user would: click, type, Return. The cell's rectangle is in viewport
    // coordinates, so the click goes to the viewport and not to the grid widget. With no keys
    // given, one Backspace deletes the selected text. If no editor opened, it records a failure
    // and returns, as the key clicks need a widget.
    auto type = [&](int row, int column, const QString& keys) {
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QCoreApplication::processEvents();
        QWidget* box = grid->OpenEditor();
        if (box == nullptr) {
            ADD_FAILURE() << "no editor opened";
            return;
        }
        if (keys.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Backspace);
        }
        QTest::keyClicks(box, keys);
        QTest::keyClick(box, Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    // Passing through an empty cell of a grid not yet filled refuses nothing.
    type(0, 1, QString());
    EXPECT_EQ(grid->item(0, 1)->text(), QString());
    EXPECT_EQ(dialog_->LogLines(), QStringList());
    dialog_->BytesToGrid(bytes.data());
    // A cell stands for byte row * 16 + column - 1, the address the refusal names: row 2, column 3
    // is 0x22, and row 15, column 16 is 0xFF. The first row also proves that the click selects the
    // text: typed beside the old 34, the digits 35 would make four and be refused.
    const struct {
        int row, column;
        const char* typed;  // empty: the selected text deleted
        const char* shown;
        const char* refused;  // the log's line, or null
    } cases[] = {
        {0, 1, "35", "35", nullptr},
        {0, 2, "a", "0A", nullptr},
        {1, 16, "fE", "FE", nullptr},
        {2, 3, "3435", "34", "Cell 0x22 refused: \"3435\" is not one or two hexadecimal digits"},
        {2, 4, "zz", "34", "Cell 0x23 refused: \"zz\" is not one or two hexadecimal digits"},
        {15, 16, "1FF", "34", "Cell 0xFF refused: \"1FF\" is not one or two hexadecimal digits"},
        {3, 1, "", "34", "Cell 0x30 refused: \"\" is not one or two hexadecimal digits"},
        {4, 0, "label", "label", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QStringList before = dialog_->LogLines();
        type(c.row, c.column, QString::fromLatin1(c.typed));
        EXPECT_EQ(grid->item(c.row, c.column)->text(), QString::fromLatin1(c.shown));
        if (c.refused != nullptr) {
            EXPECT_EQ(LastLine(), QString::fromLatin1(c.refused));
        } else {
            // The whole log is compared, so an accepted edit may not add a line of any kind.
            EXPECT_EQ(dialog_->LogLines(), before);
        }
    }
    // Write stores the bytes the cells show.
    Press(CQuillmarkDlg::IDC_WRITE);
    ASSERT_EQ(LastLine(), "Write EEProm Successfully");
    const std::vector<uint8_t> memory = Memory();
    EXPECT_EQ(memory[0x00], 0x35);
    EXPECT_EQ(memory[0x01], 0x0A);
    EXPECT_EQ(memory[0x1F], 0xFE);
    EXPECT_EQ(memory[0x22], 0x34);
    EXPECT_EQ(memory[0xFF], 0x34);
    EXPECT_EQ(memory[0x30], 0x34);
    // Address 0x40 belongs to row 4, column 1, the cell beside the label. It would change if
    // column 0 were counted as a byte.
    EXPECT_EQ(memory[0x40], 0x34) << "the label is not a byte";
}

TEST_F(QuillmarkTest, WithoutADeviceEveryOperationLogsDeviceNotFoundAndKeepsTheGrid) {
    MakeBench({});
    Open();
    EXPECT_EQ(station::DlgItem<QComboBox>(dialog_.get(), CQuillmarkDlg::IDC_DEVICES)->currentText(),
              "No device");
    const auto bytes = Pattern(3);
    dialog_->BytesToGrid(bytes.data());
    for (int id :
         {CQuillmarkDlg::IDC_WRITE, CQuillmarkDlg::IDC_READ, CQuillmarkDlg::IDC_CHIP_INFO}) {
        SCOPED_TRACE(id);
        Press(id);
        EXPECT_EQ(LastLine(), "Device not found");
        EXPECT_EQ(Grid(), bytes);
        // The button has to be usable again after a failed operation.
        EXPECT_TRUE(station::DlgItem(dialog_.get(), CQuillmarkDlg::IDC_WRITE)->isEnabled());
    }
}

TEST_F(QuillmarkTest, ChipInfoLogsTheBlockAndTheTitleCarriesTheVersion) {
    MakeBench({tools_testing::Flash()});
    Open();
    EXPECT_EQ(station::DlgItem<QComboBox>(dialog_.get(), CQuillmarkDlg::IDC_DEVICES)->currentText(),
              "Device 00 ( no partition )");
    Press(CQuillmarkDlg::IDC_CHIP_INFO);
    EXPECT_EQ(LastLine(), "ChipInfoData: 3E 15 4F 64 01 00 00 00 01 00 02 01 01 00 03 00");
    EXPECT_TRUE(dialog_->windowTitle().startsWith("Quantrel storage Romquill version "));
    EXPECT_TRUE(dialog_->windowTitle().endsWith(" (PHY)"));
    // The version itself is left open, but it may not be written with commas.
    EXPECT_FALSE(dialog_->windowTitle().contains(','));
}

TEST_F(QuillmarkTest, DeleteLeavesTheGridWholeAndAltAOpensTheUpdateTool) {
    MakeBench({});
    Open();
    QApplication::setActiveWindow(dialog_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
    // A whole row is selected and focused, so a Delete key that removed rows would have one to
    // remove.
    dialog_->Grid()->selectRow(3);
    dialog_->Grid()->setFocus();
    QTest::keyClick(dialog_->Grid(), Qt::Key_Delete);
    EXPECT_EQ(dialog_->Grid()->rowCount(), CQuillmarkDlg::kRows);
    int opened = 0;
    // Installed before the key press, because the modal dialog runs while the key is being
    // handled. The handler checks the dialog's type and that it has no parent, then ends it so
    // that control returns here. The counter catches a shortcut that opens nothing or fires twice.
    ui_testing::ScopedModalHandler script([&](ui::Dialog& shown) {
        EXPECT_NE(dynamic_cast<station::CFWUpdateDlg*>(&shown), nullptr);
        EXPECT_EQ(shown.parentWidget(), nullptr);
        ++opened;
        shown.EndDialog(IDCANCEL);
    });
    QTest::keyClick(dialog_.get(), Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(opened, 1);
}

}  // namespace
