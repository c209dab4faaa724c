// The firmware update tool on the emulated bench: loading, the update with
// its passes and the restore after the last failed one, the dumps, Erase
// FW, Get Version, no device, closing while the worker runs, and the
// device list's deferred refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QtTest/QTest>

#include "platform/test_state.h"
#include "run/firmware_update.h"
#include "sweep_sampling.h"
#include "tools/eep_edit_dlg.h"
#include "tools/fw_update_dlg.h"
#include "tools_fixture.h"
#include "ui/gui_thread.h"
#include "win32/dbt.h"

namespace {

using station::CFWUpdateDlg;
using tools_testing::ReadFileBytes;
namespace wire = zorvex::wire;

using tools_testing::HexFirmware;

class FwUpdateTest : public tools_testing::ToolsTest {
protected:
    void Open() {
        dialog_ = std::make_unique<CFWUpdateDlg>();
        dialog_->Create();
        dialog_->show();
    }
    QString Text(int id) { return station::DlgItem<QLineEdit>(dialog_.get(), id)->text(); }
    void Press(int id) {
        station_testing::Click(dialog_.get(), id);
        ASSERT_TRUE(Pump([this] { return !dialog_->WorkerRunning(); }));
    }
    // Loads firmware through the browse button; the firmware area it holds.
    std::vector<uint8_t> Load(uint8_t seed = 1) {
        const std::string path = Path("main" + std::to_string(seed) + ".hex");
        std::vector<uint8_t> code = HexFirmware(path, seed);
        chooser->QueuePath(QString::fromStdString(path));
        station_testing::Click(dialog_.get(), CFWUpdateDlg::IDC_BROWSE);
        return code;
    }
    std::vector<uint8_t> Configuration(int port = 1) { return Chip(port).ReadMemory(0, 256); }
    std::vector<uint8_t> FirmwareArea(int port = 1) {
        return Chip(port).ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea);
    }
    std::vector<QString> BoxTexts() {
        std::vector<QString> texts;
        for (const auto& box : prompter->Boxes()) {
            texts.push_back(QString::fromStdU16String(box.request.text));
        }
        return texts;
    }
    void Lock() {
        ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
        ASSERT_EQ(ZorvexChipLockPhysical(0, 1), 0);
        ZorvexCloseDevicePhysical();
    }

    std::unique_ptr<CFWUpdateDlg> dialog_;
};

TEST_F(FwUpdateTest, AHexFileShowsItsChecksumAndEnablesUpdateUntilThePathIsEdited) {
    MakeBench({tools_testing::Flash()});
    Open();
    auto* update = station::DlgItem(dialog_.get(), CFWUpdateDlg::IDC_UPDATE);
    EXPECT_FALSE(update->isEnabled());
    const std::vector<uint8_t> code = Load();
    EXPECT_EQ(chooser->Requests().back().windowsFilter, "Firmware Hex code(*.hex)|*.hex||");
    EXPECT_EQ(Text(CFWUpdateDlg::IDC_CHECKSUM),
              QString::asprintf("%04X", wire::FirmwareChecksum(code.data(), code.size())));
    EXPECT_EQ(Text(CFWUpdateDlg::IDC_START), "256");
    EXPECT_EQ(Text(CFWUpdateDlg::IDC_LENGTH), "47104");
    EXPECT_EQ(dialog_->StatusText(), "Main code loaded!");
    EXPECT_TRUE(update->isEnabled());

    // Leaving the box unchanged does not reload (the file is gone by now).
    std::filesystem::remove(Path("main1.hex"));
    auto* path = station::DlgItem<QLineEdit>(dialog_.get(), CFWUpdateDlg::IDC_PATH);
    emit path->editingFinished();
    EXPECT_TRUE(update->isEnabled());
    EXPECT_EQ(dialog_->StatusText(), "Main code loaded!");
    // Typing into it unloads.
    path->setFocus();
    QTest::keyClick(path, Qt::Key_X);
    EXPECT_FALSE(update->isEnabled());
    EXPECT_TRUE(Text(CFWUpdateDlg::IDC_CHECKSUM).isEmpty());
}

// A load that fails after a good one leaves nothing to program: Update
// goes off and the checksum with it, so pressing Update then changes
// nothing on the device; a file that cannot be opened says so.
TEST_F(FwUpdateTest, AFailedLoadAfterAGoodOneLeavesNothingToProgram) {
    MakeBench({tools_testing::Flash()});
    Open();
    Load(5);
    Press(CFWUpdateDlg::IDC_UPDATE);
    const std::vector<uint8_t> configuration = Configuration();
    const std::vector<uint8_t> firmware = FirmwareArea();
    ASSERT_EQ(configuration[11], 0x5A);

    const std::string badHex = Path("bad.hex");
    tools_testing::WriteFileBytes(badHex, {':', 'Z', 'Z', '\r', '\n'});
    const std::string largeBin = Path("large.bin");
    tools_testing::WriteFileBytes(largeBin, std::vector<uint8_t>(wire::kLargeFirmwareArea + 1, 7));
    const std::string folder = Path("folder.hex");
    std::filesystem::create_directory(folder);
    const std::string missing = Path("missing.hex");
    const struct {
        const char* what;
        std::string path;
        QString status;  // empty: the loader's own reason, whatever it is
    } cases[] = {
        {"a bad .hex", badHex, {}},
        {"a .bin dump too large", largeBin, "A firmware dump holds 1 to 47104 bytes"},
        {"a folder", folder, QString::fromStdString("Cannot open the firmware file " + folder)},
        {"a file that is not there", missing,
         QString::fromStdString("Cannot open the firmware file " + missing)},
    };
    auto* update = station::DlgItem(dialog_.get(), CFWUpdateDlg::IDC_UPDATE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load(9);
        ASSERT_TRUE(update->isEnabled());
        chooser->QueuePath(QString::fromStdString(c.path));
        station_testing::Click(dialog_.get(), CFWUpdateDlg::IDC_BROWSE);
        EXPECT_FALSE(update->isEnabled());
        EXPECT_TRUE(Text(CFWUpdateDlg::IDC_CHECKSUM).isEmpty());
        EXPECT_FALSE(dialog_->StatusText().isEmpty());
        if (!c.status.isEmpty()) {
            EXPECT_EQ(dialog_->StatusText(), c.status);
        }
        const size_t boxes = prompter->Boxes().size();
        Press(CFWUpdateDlg::IDC_UPDATE);
        EXPECT_EQ(prompter->Boxes().size(), boxes);
        EXPECT_EQ(Configuration(), configuration);
        EXPECT_EQ(FirmwareArea(), firmware);
    }
}

// The update itself refuses a firmware that is empty, of no size class, or
// shorter than its size class, before it touches the device.
TEST_F(FwUpdateTest, TheUpdateRefusesAFirmwareShortOfItsSizeClassBeforeAnyErase) {
    MakeBench({tools_testing::Flash()});
    const std::optional<station::ChosenDevice> device = DeviceAt(0);
    const std::vector<uint8_t> before = Chip().ReadMemory(0, 0x10000);
    const int commands = Chip().CommandCount();
    const struct {
        const char* what;
        size_t bytes;
        int size;
    } cases[] = {
        {"empty", 0, 0},
        {"empty, with a size class", 0, 0xB800},
        {"short of the large class", 0xB7FF, 0xB800},
        {"short of the small class", 0x5BFF, 0x5C00},
        {"no size class", 0x6000, 0x6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        station::FirmwareUpdateJob job;
        job.firmware.assign(c.bytes, 0x11);
        job.firmwareSize = c.size;
        job.markerBytes = {0x5A, 0x12, 0x34, 0xFF};
        job.device = device;
        EXPECT_EQ(station::RunFirmwareUpdate(job).code, station::kFirmwareNotLoaded);
    }
    EXPECT_EQ(Chip().CommandCount(), commands);
    EXPECT_EQ(Chip().ReadMemory(0, 0x10000), before);

    station::FirmwareUpdateJob whole;
    whole.firmware.assign(0x5C00, 0x11);
    whole.firmwareSize = 0x5C00;
    whole.markerBytes = {0x5A, 0x12, 0x34, 0xFF};
    whole.device = DeviceAt(0);
    EXPECT_EQ(station::RunFirmwareUpdate(whole).code, 0);
    EXPECT_EQ(Chip().ReadMemory(wire::kFirmwareBase, 0x5C00), whole.firmware);
}

TEST_F(FwUpdateTest, AnUpdateKeepsTheConfigurationButForTheNewMarkerAndChecksum) {
    for (bool flash : {true, false}) {
        SCOPED_TRACE(flash ? "flash" : "EEPROM");
        MakeBench({flash ? tools_testing::Flash() : tools_testing::Eeprom()});
        Open();
        std::vector<uint8_t> expected = Configuration();
        const std::vector<uint8_t> code = Load();
        Press(CFWUpdateDlg::IDC_UPDATE);
        EXPECT_EQ(BoxTexts().back(), "Programming completed");
        EXPECT_EQ(dialog_->StatusText(), "ICP completed\n");
        const uint16_t sum = wire::FirmwareChecksum(code.data(), code.size());
        expected[11] = 0x5A;
        expected[12] = static_cast<uint8_t>(sum >> 8);
        expected[13] = static_cast<uint8_t>(sum);
        expected[14] = 0xFF;
        EXPECT_EQ(Configuration(), expected);
        EXPECT_EQ(FirmwareArea(), code);
        // The bridge then boots the new firmware.
        Chip().PowerCycle();
        uint8_t info[16] = {};
        ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
        ASSERT_EQ(ZorvexGetChipInfoDataPhysical(0, info), 0);
        ZorvexCloseDevicePhysical();
        EXPECT_NE(info[8] == info[12] && info[9] == info[13], true);
        dialog_.reset();
    }
}

TEST_F(FwUpdateTest, AFailedFirstReadErasesNothing) {
    MakeBench({tools_testing::Flash()});
    Open();
    Load();
    const std::vector<uint8_t> before = Chip().ReadMemory(0, 0x10000);
    Chip().SetFaults({.failRange = emulator::BridgeFaults::Range{
                          emulator::BridgeFaults::Space::Memory, 0, 256}});
    Press(CFWUpdateDlg::IDC_UPDATE);
    Chip().SetFaults({});
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "Read FLASH failed\nOffset=0x0, Length=47104");
    EXPECT_EQ(Chip().ReadMemory(0, 0x10000), before);
    EXPECT_TRUE(station::DlgItem(dialog_.get(), CFWUpdateDlg::IDC_READ)->isEnabled());
}

// The configuration bytes are erased and programmed back: one answer of
// the memory read wrong, in turn at every answer up to the first pass and
// at every 23rd after it (a pass reads back 23 KiB), fails the update
// before anything is erased or leaves exactly what a clean update leaves,
// and the device comes back with its own identity.
TEST_F(FwUpdateTest, OneAnswerReadWrongNeverProgramsAWrongConfiguration) {
    struct Case {
        const char* what;
        emulator::BridgeOptions options;
        uint8_t readOpcode;
    } cases[] = {
        {"flash", tools_testing::Flash(), 0xD6},
        {"EEPROM", tools_testing::Eeprom(), 0xD2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBench({c.options});
        const std::vector<uint8_t> start = Chip().ReadMemory(0, 0x10000);
        const emulator::BridgeUsbIdentity identity = Chip().UsbIdentity();
        station::FirmwareUpdateJob job;
        job.firmware.assign(0x5C00, 0x11);
        job.firmwareSize = 0x5C00;
        job.markerBytes = {0x5A, 0x12, 0x34, 0xFF};
        job.device = DeviceAt(0);
        auto run = [&](int nth) {
            Chip().SetFaults({});
            Chip().WriteMemory(0, start);
            emulator::BridgeFaults faults;
            faults.alterNthRead = nth;
            faults.alterOpcode = c.readOpcode;
            Chip().SetFaults(faults);
            return station::RunFirmwareUpdate(job).code;
        };
        ASSERT_EQ(run(INT_MAX), 0);
        const int answers = Chip().ReadsAnswered();
        const std::vector<uint8_t> clean = Chip().ReadMemory(0, 0x10000);
        EXPECT_EQ(clean[0], 0x15) << "the vendor id's low byte";
        Chip().SetFaults({});
        Chip().PowerCycle();
        EXPECT_EQ(Chip().UsbIdentity().vendorId, identity.vendorId);
        EXPECT_EQ(Chip().UsbIdentity().productId, identity.productId);
        EXPECT_EQ(Chip().UsbIdentity().serial, identity.serial);
        const testing_support::SweepSampling taken = testing_support::ForThisBuild({160, 23});
        for (int nth = 1; nth <= answers; nth = taken.Next(nth)) {
            const int code = run(nth);
            const std::vector<uint8_t> after = Chip().ReadMemory(0, 0x10000);
            if (code == 0) {
                ASSERT_TRUE(after == clean) << "answer " << nth << " of " << answers;
            } else {
                EXPECT_EQ(code, 184) << "answer " << nth;
                ASSERT_TRUE(after == start) << "answer " << nth << ": nothing erased";
            }
        }
    }
}

// After four failed passes the configuration goes back through the
// 4 KiB rewrite: one answer read wrong, at every answer of the restore in
// turn (a sample under a sanitizer) and at a sample of the passes before
// it, never restores it over wrong bytes of its erase unit.
TEST_F(FwUpdateTest, TheRestoreAfterFailedPassesNeverWritesBackABadRead) {
    MakeBench({tools_testing::Flash()});
    const std::vector<uint8_t> start = Chip().ReadMemory(0, 0x10000);
    station::FirmwareUpdateJob job;
    job.firmware.assign(0x5C00, 0x11);
    job.firmwareSize = 0x5C00;
    job.markerBytes = {0x5A, 0x12, 0x34, 0xFF};
    job.device = DeviceAt(0);
    auto run = [&](int nth) {
        Chip().SetFaults({});
        Chip().WriteMemory(0, start);
        emulator::BridgeFaults faults;
        faults.failRange =
            emulator::BridgeFaults::Range{emulator::BridgeFaults::Space::Memory, 0x1000, 16};
        faults.alterNthRead = nth;
        faults.alterAt = 9;
        faults.alterOpcode = 0xD6;
        Chip().SetFaults(faults);
        return station::RunFirmwareUpdate(job);
    };
    const station::FirmwareUpdateOutcome failed = run(INT_MAX);
    ASSERT_EQ(failed.code, 183);
    ASSERT_TRUE(failed.restored);
    const int answers = Chip().ReadsAnswered();
    const std::vector<uint8_t> restored = Chip().ReadMemory(0, 0x1000);
    std::vector<uint8_t> configuration(start.begin(), start.begin() + 256);
    std::fill_n(configuration.begin() + 11, 4, 0xFF);
    EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), restored.begin()));
    // The answers the restore gets: its rewrite and its check, as the
    // library's exports give them.
    emulator::BridgeFaults counting;
    counting.alterNthRead = INT_MAX;
    counting.alterOpcode = 0xD6;
    Chip().SetFaults(counting);
    ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
    ASSERT_EQ(ZorvexEepromWritePhysical(0, configuration.data(), 0, 256, nullptr, 0), 0);
    ASSERT_EQ(ZorvexReadDirectPhysical(0, configuration.data(), 0, 256, nullptr, 0), 0);
    ZorvexCloseDevicePhysical();
    const int restoreBegins = answers - Chip().ReadsAnswered();
    ASSERT_GT(restoreBegins, 0);
    // The passes sampled (every 23rd answer), then every answer of the
    // restore from its first; both sampled more sparsely under a sanitizer.
    const testing_support::SweepSampling passes = testing_support::ForThisBuild({1, 23});
    const testing_support::SweepSampling restore = testing_support::ForThisBuild({64, 1});
    auto next = [&](int nth) {
        return nth < restoreBegins ? std::min(passes.Next(nth), restoreBegins)
                                   : restoreBegins - 1 + restore.Next(nth - restoreBegins + 1);
    };
    for (int nth = 1; nth <= answers; nth = next(nth)) {
        const station::FirmwareUpdateOutcome outcome = run(nth);
        if (outcome.restored) {
            // The unit's firmware bytes are what the failed passes left: a
            // busy poll read wrong there lets a page go to a busy part,
            // which stays blank. Never a byte read wrong and written back.
            const std::vector<uint8_t> unit = Chip().ReadMemory(0, 0x1000);
            ASSERT_TRUE(std::equal(configuration.begin(), configuration.end(), unit.begin()))
                << "answer " << nth;
            for (size_t at = 256; at < unit.size(); ++at) {
                ASSERT_TRUE(unit[at] == restored[at] || unit[at] == 0xFF)
                    << "answer " << nth << ", byte " << at;
            }
        }
    }
}

// Four failed passes end in one box naming the call that failed; the
// configuration read at the start goes back without firmware, or, when it
// cannot, into a file the box names.
TEST_F(FwUpdateTest, FourFailedPassesReportOnceAndGiveTheConfigurationBack) {
    using Space = emulator::BridgeFaults::Space;
    struct Case {
        const char* what;
        bool flash;
        bool locked;
        std::optional<emulator::BridgeFaults::Range> range;
        bool corrupt;  // every read comes back altered, the first one too
        const char* text;
        bool restored;
    } cases[] = {
        {"locked flash", true, true, std::nullopt, false, "Could not erase FLASH", false},
        {"program", true, false, emulator::BridgeFaults::Range{Space::Memory, 0xB000, 16}, false,
         "Programming FLASH failed\nOffset=0x100, Length=47104", true},
        {"verify", false, false, std::nullopt, true, "Main code verification failure", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBench({c.flash ? tools_testing::Flash() : tools_testing::Eeprom()});
        Open();
        std::vector<uint8_t> configuration = Configuration();
        Load();
        if (c.locked) {
            Lock();
        }
        emulator::BridgeFaults faults;
        faults.failRange = c.range;
        faults.corruptReads = c.corrupt;
        Chip().SetFaults(faults);
        const size_t boxes = prompter->Boxes().size();
        Press(CFWUpdateDlg::IDC_UPDATE);
        Chip().SetFaults({});
        ASSERT_EQ(prompter->Boxes().size(), boxes + 1);
        const QString text = BoxTexts().back();
        EXPECT_TRUE(text.startsWith(c.text)) << text.toStdString();
        configuration[11] = configuration[12] = configuration[13] = configuration[14] = 0xFF;
        if (c.restored) {
            EXPECT_TRUE(text.contains("restored without firmware")) << text.toStdString();
            EXPECT_EQ(Configuration(), configuration);
        } else {
            const qsizetype at = text.indexOf("saved to ");
            ASSERT_GE(at, 0) << text.toStdString();
            const std::string saved = text.mid(at + 9).toStdString();
            EXPECT_EQ(saved.rfind(platform::TestStateFolder(), 0), 0u) << saved;
            const std::vector<uint8_t> file = ReadFileBytes(saved);
            ASSERT_EQ(file.size(), 257u);
            if (!c.corrupt) {
                EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), file.begin()));
            }
        }
        dialog_.reset();
    }
}

TEST_F(FwUpdateTest, DumpsAreBinaryOrTextAndADumpProgramsAnotherBridgeByteForByte) {
    MakeBench({tools_testing::Flash(), tools_testing::Flash()});
    Open();
    auto* devices = station::DlgItem<QComboBox>(dialog_.get(), CFWUpdateDlg::IDC_DEVICES);
    ASSERT_EQ(devices->count(), 2);
    devices->setCurrentIndex(0);
    Load(7);
    Press(CFWUpdateDlg::IDC_UPDATE);
    // Which port is device 0: the one whose firmware area changed.
    const int source = FirmwareArea(1)[0] != 0xFF ? 1 : 2;
    const int target = 3 - source;
    const std::vector<uint8_t> firmware = FirmwareArea(source);

    chooser->QueuePath(QString::fromStdString(Path("dump")));
    chooser->QueuePath(QString::fromStdString(Path("dump.txt")));
    chooser->QueuePath(QString::fromStdString(Path("upper.TXT")));
    for (int i = 0; i < 3; ++i) {
        Press(CFWUpdateDlg::IDC_READ);
    }
    EXPECT_EQ(ReadFileBytes(Path("dump.bin")), firmware);
    EXPECT_EQ(ReadFileBytes(Path("upper.TXT")), firmware) << "only .txt is a text dump";
    const std::vector<uint8_t> text = ReadFileBytes(Path("dump.txt"));
    ASSERT_EQ(text.size(), 2944u * 60);
    EXPECT_EQ(std::string(text.begin(), text.begin() + 11), "00000000h: ");
    EXPECT_EQ(std::string(text.begin() + 60, text.begin() + 71), "00000010h: ");
    EXPECT_EQ(std::string(text.begin() + 58, text.begin() + 60), "\r\n");
    EXPECT_EQ(dialog_->StatusText(), "Firmware binary file saved\n");
    EXPECT_EQ(chooser->Requests().back().windowsFilter,
              "EEProm Binary file(*.bin)|*.bin|EEProm text file(*.txt)|*.txt||");

    auto* path = station::DlgItem<QLineEdit>(dialog_.get(), CFWUpdateDlg::IDC_PATH);
    path->setText(QString::fromStdString(Path("dump.bin")));
    station::DlgItem<QLineEdit>(dialog_.get(), CFWUpdateDlg::IDC_CHECKSUM)->clear();
    dialog_->LoadMainCode();
    EXPECT_EQ(dialog_->fileKind, 1);
    EXPECT_EQ(dialog_->StatusText(), "Main code loaded!");
    devices->setCurrentIndex(1);
    Press(CFWUpdateDlg::IDC_UPDATE);
    EXPECT_EQ(FirmwareArea(target), firmware);
    EXPECT_EQ(Configuration(target)[11], 0x5A);
}

TEST_F(FwUpdateTest, EraseKeepsTheConfigurationBytes) {
    for (bool flash : {true, false}) {
        SCOPED_TRACE(flash ? "flash" : "EEPROM");
        MakeBench({flash ? tools_testing::Flash() : tools_testing::Eeprom()});
        Open();
        Load();
        Press(CFWUpdateDlg::IDC_UPDATE);
        std::vector<uint8_t> configuration = Configuration();
        Press(CFWUpdateDlg::IDC_ERASE);
        EXPECT_EQ(dialog_->StatusText(), "Erase OK\n");
        if (flash) {
            configuration[11] = configuration[12] = configuration[13] = 0xFF;
        }
        EXPECT_EQ(Configuration(), configuration);
        EXPECT_EQ(FirmwareArea(), std::vector<uint8_t>(wire::kLargeFirmwareArea, flash ? 0xFF : 0));
        dialog_.reset();
    }
}

// Erase FW keeps the configuration through an erase of the whole flash:
// with one answer read wrong, at every answer in turn, it says "Erase OK"
// only over exactly the configuration the device held, else it fails.
TEST_F(FwUpdateTest, EraseOkIsSaidOnlyOverTheConfigurationTheDeviceHeld) {
    MakeBench({tools_testing::Flash()});
    Open();
    Load();
    Press(CFWUpdateDlg::IDC_UPDATE);
    const std::vector<uint8_t> start = Chip().ReadMemory(0, 0x10000);
    std::vector<uint8_t> kept = Configuration();
    kept[11] = kept[12] = kept[13] = 0xFF;
    // True when the tool said "Erase OK", false when it showed a box.
    auto erase = [&](int nth) {
        Chip().SetFaults({});
        Chip().WriteMemory(0, start);
        emulator::BridgeFaults faults;
        faults.alterNthRead = nth;
        faults.alterOpcode = 0xD6;
        Chip().SetFaults(faults);
        const size_t boxes = prompter->Boxes().size();
        Press(CFWUpdateDlg::IDC_ERASE);
        if (prompter->Boxes().size() == boxes) {
            EXPECT_EQ(dialog_->StatusText(), "Erase OK\n");
            return true;
        }
        EXPECT_EQ(prompter->Boxes().size(), boxes + 1);
        EXPECT_EQ(BoxTexts().back(), "Could not erase FLASH");
        return false;
    };
    ASSERT_TRUE(erase(INT_MAX));
    ASSERT_EQ(Configuration(), kept);
    const int answers = Chip().ReadsAnswered();
    int failed = 0;
    for (int nth = 1; nth <= answers; ++nth) {
        if (erase(nth)) {
            ASSERT_EQ(Configuration(), kept) << "answer " << nth;
        } else {
            ++failed;
        }
    }
    EXPECT_GT(failed, 0);
}

TEST_F(FwUpdateTest, GetVersionTellsRomCodeFromExternalFirmware) {
    MakeBench({tools_testing::Flash()});
    Open();
    Press(CFWUpdateDlg::IDC_GET_VERSION);
    ASSERT_EQ(prompter->Boxes().size(), 1u);
    EXPECT_EQ(prompter->Boxes()[0].request.type, UINT{MB_OK});
    EXPECT_TRUE(
        BoxTexts()[0].startsWith("ROM code Firmware version: 01000000\r\nFIRMWARE ver "
                                 "MAJOR:01\r\nFIRMWARE ver MINOR:00\r\nROMCODE ver "
                                 "MAJOR:01\r\nROMCODE ver MINOR:00\r\n"))
        << BoxTexts()[0].toStdString();
    EXPECT_TRUE(chooser->Requests().empty());

    Load();
    Press(CFWUpdateDlg::IDC_UPDATE);
    Chip().PowerCycle();
    const size_t requests = chooser->Requests().size();
    for (int answer : {IDNO, IDYES}) {
        prompter->QueueAnswer(answer);
        if (answer == IDYES) {
            chooser->QueuePath(QString::fromStdString(Path("version.bin")));
        }
        const size_t boxes = prompter->Boxes().size();
        Press(CFWUpdateDlg::IDC_GET_VERSION);
        ASSERT_EQ(prompter->Boxes().size(), boxes + 1);
        EXPECT_TRUE(BoxTexts().back().startsWith("External Firmware version: 01020000\r\n"));
        EXPECT_TRUE(BoxTexts().back().endsWith("\r\nGet this firmware?"));
        EXPECT_EQ(chooser->Requests().size(), requests + (answer == IDYES ? 1 : 0));
    }
    // Enter at the box is No (the platform's test shows the flag's effect).
    EXPECT_EQ(prompter->Boxes().back().request.type & MB_DEFMASK, MB_DEFBUTTON2);
    EXPECT_EQ(ReadFileBytes(Path("version.bin")), FirmwareArea());
}

// A flash part that was not identified is said so, never shown as part
// 0000 of maker 0000: on a bridge without flash, and on one whose
// identification fails.
TEST_F(FwUpdateTest, GetVersionTellsAFailedIdentification) {
    const struct {
        const char* what;
        emulator::BridgeOptions options;
        emulator::BridgeFaults faults;
        const char* line;
    } cases[] = {
        {"no flash fitted", tools_testing::Eeprom(), {}, "\r\nFlash part: none identified"},
        {"the identification fails",
         tools_testing::Flash(),
         {.failOpcode = 0xD3},
         "\r\nFlash part not identified: nRet=-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBench({c.options});
        Open();
        Chip().SetFaults(c.faults);
        Press(CFWUpdateDlg::IDC_GET_VERSION);
        Chip().SetFaults({});
        const QString box = BoxTexts().back();
        EXPECT_TRUE(box.startsWith("ROM code Firmware version: ")) << box.toStdString();
        EXPECT_TRUE(box.contains(c.line)) << box.toStdString();
        EXPECT_FALSE(box.contains("ManufacturerID")) << box.toStdString();
        dialog_.reset();
    }
}

// Read FW and Get Version's "Get this firmware?" save only bytes the
// library believes: with one answer of the firmware read wrong, at every
// answer in turn, the file holds the device's firmware area.
TEST_F(FwUpdateTest, ADumpReadWrongOnceIsSavedAsTheDeviceHoldsIt) {
    MakeBench({tools_testing::Flash()});
    Open();
    Load();
    Press(CFWUpdateDlg::IDC_UPDATE);
    Chip().PowerCycle();
    const std::vector<uint8_t> firmware = FirmwareArea();
    for (int button : {CFWUpdateDlg::IDC_READ, CFWUpdateDlg::IDC_GET_VERSION}) {
        SCOPED_TRACE(button);
        auto dump = [&](int nth) {
            std::filesystem::remove(Path("dump.bin"));
            emulator::BridgeFaults faults;
            faults.alterNthRead = nth;
            faults.alterOpcode = 0xD6;
            Chip().SetFaults(faults);
            if (button == CFWUpdateDlg::IDC_GET_VERSION) {
                prompter->QueueAnswer(IDYES);
            }
            chooser->QueuePath(QString::fromStdString(Path("dump.bin")));
            Press(button);
            const int answered = Chip().ReadsAnswered();
            Chip().SetFaults({});
            return answered;
        };
        const int answers = dump(INT_MAX);
        ASSERT_GT(answers, 0);
        for (int nth = 1; nth <= answers; nth += nth < 64 ? 1 : 29) {
            dump(nth);
            ASSERT_EQ(ReadFileBytes(Path("dump.bin")), firmware) << "answer " << nth;
        }
    }
}

TEST_F(FwUpdateTest, GetVersionFailuresAndMissingDevicesLeaveTheToolUsable) {
    using Space = emulator::BridgeFaults::Space;
    MakeBench({tools_testing::Flash()});
    Open();
    Load();
    Press(CFWUpdateDlg::IDC_UPDATE);
    Chip().PowerCycle();
    const int enumeration = EnumerationCommands();
    struct Case {
        const char* what;
        emulator::BridgeFaults faults;
        std::vector<QString> boxes;
    } cases[] = {
        {"chip information",
         {.action = emulator::BridgeFaults::Action::NoAnswer, .failNth = enumeration + 1},
         {"Can not get version"}},
        {"checksum",
         {.failRange = emulator::BridgeFaults::Range{Space::Memory, 12, 2}},
         {"Can not get version"}},
        {"firmware",
         {.failRange = emulator::BridgeFaults::Range{Space::Memory, 0x4000, 1}},
         {"Read FLASH failed\nOffset=0x100, Length=47104", "Can not get version"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chip().SetFaults(c.faults);
        prompter->QueueAnswer(IDYES);
        const size_t before = prompter->Boxes().size();
        Press(CFWUpdateDlg::IDC_GET_VERSION);
        Chip().SetFaults({});
        std::vector<QString> texts = BoxTexts();
        texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
        if (texts.size() > c.boxes.size()) {
            texts.erase(texts.begin());  // the version box before the read
        }
        EXPECT_EQ(texts, c.boxes);
    }
    bench.reset();
    const size_t before = prompter->Boxes().size();
    for (int id :
         {CFWUpdateDlg::IDC_GET_VERSION, CFWUpdateDlg::IDC_READ, CFWUpdateDlg::IDC_ERASE}) {
        Press(id);
    }
    std::vector<QString> texts = BoxTexts();
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
    EXPECT_EQ(texts, (std::vector<QString>{"Device not found", "Can not get version",
                                           "Device not found", "Device not found"}));
    EXPECT_TRUE(station::DlgItem(dialog_.get(), CFWUpdateDlg::IDC_READ)->isEnabled());
}

TEST_F(FwUpdateTest, TheToolStaysOpenWhileItsWorkerRuns) {
    MakeBench({tools_testing::Flash()});
    Open();
    Load();
    station_testing::Click(dialog_.get(), CFWUpdateDlg::IDC_UPDATE);
    ASSERT_TRUE(dialog_->WorkerRunning());
    dialog_->reject();  // Escape or the close box
    EXPECT_TRUE(dialog_->isVisible());
    ASSERT_TRUE(Pump([this] { return !dialog_->WorkerRunning(); }));
    dialog_->reject();
    EXPECT_FALSE(dialog_->isVisible());
}

// A device change while the tool is busy is kept and the list filled
// again once it is idle. The list keeps the device chosen, not its
// position: the other device's unplug leaves it selected where it now is,
// its own leaves nothing selected, and its return selects it again.
TEST_F(FwUpdateTest, ADeviceChangeWhileBusyRefillsTheListWhenIdleAgain) {
    MakeBench({tools_testing::Flash(), tools_testing::Flash()});
    Open();
    auto* devices = station::DlgItem<QComboBox>(dialog_.get(), CFWUpdateDlg::IDC_DEVICES);
    ASSERT_EQ(devices->count(), 2);
    ASSERT_EQ(devices->currentIndex(), 1) << "a first fill selects the last";
    const int chosenPort = IndexOfPort(1) == 1 ? 1 : 2;
    const std::string other = "port" + std::to_string(3 - chosenPort);
    const std::string chosen = "port" + std::to_string(chosenPort);
    dialog_->Devices().SetBusy(1);
    bench->Unplug(other);
    dialog_->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
    EXPECT_EQ(devices->count(), 2) << "held back while busy";
    dialog_->Devices().SetBusy(0);
    ASSERT_TRUE(Pump([&] { return devices->count() == 1; }));
    EXPECT_EQ(devices->currentText(), "Device 00 ( no partition )");

    bench->Plug(other);
    ASSERT_TRUE(Pump([&] { return devices->count() == 2; }));
    EXPECT_EQ(devices->currentIndex(), IndexOfPort(chosenPort));
    bench->Unplug(chosen);
    ASSERT_TRUE(Pump([&] { return devices->count() == 1; }));
    EXPECT_EQ(devices->currentIndex(), -1) << "the chosen device is gone: none";
    bench->Plug(chosen);
    ASSERT_TRUE(Pump([&] { return devices->count() == 2; }));
    EXPECT_EQ(devices->currentIndex(), IndexOfPort(chosenPort));
}

// A device power-cycled while a tool is open comes back by itself once its
// off time has passed, with nobody enumerating, and the tool's list holds
// it again.
class ToolListTest : public tools_testing::ToolsTest {};

TEST_F(ToolListTest, APowerCycledDeviceIsListedAgainWhenItComesBackByItself) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ui::Dialog>()> open;
        int listId;
    };
    const Case cases[] = {
        {"EEPROM editor", [] { return std::make_unique<station::CEepEditDlg>(); },
         station::CEepEditDlg::IDC_DEVICES},
        {"firmware update tool", [] { return std::make_unique<CFWUpdateDlg>(); },
         CFWUpdateDlg::IDC_DEVICES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBench({tools_testing::Flash(), tools_testing::Flash()});
        std::unique_ptr<ui::Dialog> tool = c.open();
        tool->Create();
        tool->show();
        auto* devices = station::DlgItem<QComboBox>(tool.get(), c.listId);
        ASSERT_EQ(devices->count(), 2);
        ASSERT_TRUE(bench->PowerCycle("port1", 1'500'000));
        ASSERT_TRUE(Pump([&] { return devices->count() == 1; })) << "the removal";
        platform::AdvanceVirtualClock(1'500'000);
        EXPECT_TRUE(Pump([&] { return devices->count() == 2; })) << "the return";
        EXPECT_TRUE(bench->IsPlugged("port1"));
        tool.reset();
    }
}

}  // namespace
