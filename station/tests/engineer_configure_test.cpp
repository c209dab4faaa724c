// The EEPROM editor's writes to a device: the engineer configuration's
// failures by step with faults injected as it runs, a fault in one attempt
// only, the lock at the end, the log of a write without firmware, and the
// failure texts of Erase Chip.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <functional>
#include <string>

#include "eep_edit_fixture.h"
#include "run/engineer_configure.h"
#include "run/workers.h"

namespace {

using station::CEepEditDlg;
using station::DlgItem;
namespace wire = zorvex::wire;

// The faults every test here injects: each makes one step fail on every
// try. Those that must spare the enumeration start after it.
enum class Fault { None, ChipInfo, MemoryWrites, MemoryReads, ReadsAltered, FirmwareArea };

class EngineerConfigureTest : public eep_edit_testing::EepEditTest {
protected:
    emulator::BridgeFaults Faults(Fault fault) {
        emulator::BridgeFaults faults;
        switch (fault) {
            case Fault::None:
                break;
            case Fault::ChipInfo:  // the device leaves the bus once it is enumerated
                faults.vanishAfter = EnumerationCommands() + 1;
                break;
            case Fault::MemoryWrites:
                faults.failOpcode = wire::kMemoryWrite;
                break;
            case Fault::MemoryReads:
                faults.failOpcode = wire::kMemoryRead;
                break;
            case Fault::ReadsAltered:
                faults.corruptReads = true;
                break;
            case Fault::FirmwareArea:  // beyond what an EEPROM's erase writes
                faults.failRange =
                    emulator::BridgeFaults::Range{emulator::BridgeFaults::Space::Memory, 0x8000, 1};
                break;
        }
        return faults;
    }

    struct Run {
        station::EngineerConfigureOutcome outcome;
        std::string log;
    };
    // Runs the worker on this thread for device 0. onLog sees each text as
    // it is logged, before the step it announces.
    Run Configure(CEEP& image, const std::function<void(const std::string&)>& onLog = {}) {
        Run run;
        station::EngineerConfigureJob job;
        job.image = &image;
        job.device = DeviceAt(0);
        job.log = [&](const std::string& text) {
            run.log += text;
            if (onLog) {
                onLog(text);
            }
        };
        run.outcome = station::RunEngineerConfigure(job);
        return run;
    }
    std::vector<uint8_t> Firmware() { return tools_testing::HexFirmware(Path("fw.hex"), 3); }
    std::unique_ptr<CEEP> Image(const std::vector<uint8_t>& firmware) {
        auto image = std::make_unique<CEEP>(wire::kDefaultModel);
        if (!firmware.empty()) {
            EXPECT_EQ(image->SetFirmware(firmware.data(), static_cast<int>(firmware.size())), 1);
        }
        return image;
    }
    // Sets the faults when a log text holding trigger is first written (at
    // the first text, before any device command of the run, for an empty
    // trigger).
    std::function<void(const std::string&)> FaultsAt(const std::string& trigger,
                                                     emulator::BridgeFaults faults) {
        return [this, trigger, faults, set = false](const std::string& text) mutable {
            if (!set && text.find(trigger) != std::string::npos) {
                set = true;
                Chip().SetFaults(faults);
            }
        };
    }
};

// Each step's failure on every try ends the run with its own id, and the
// failure block gives the last result. A marker write that fails leaves a
// device whose memory does not announce the firmware it holds.
TEST_F(EngineerConfigureTest, EveryStepFailsWithItsOwnId) {
    const struct {
        const char* name;
        bool firmware;
        const char* at;  // the log text after which the faults start
        Fault fault;
        UINT id;
        bool firmwareUnannounced = false;  // the device holds the firmware, not the marker
    } cases[] = {
        {"chip information", true, "", Fault::ChipInfo, 179},
        {"erase", true, "", Fault::MemoryWrites, 180},
        {"firmware span", true, "", Fault::FirmwareArea, 173},
        {"marker", true, "Verify FW...", Fault::MemoryWrites, 175, true},
        {"image read back", true, "Verify FW...", Fault::MemoryReads, 175},
        {"image compared", true, "Verify FW...", Fault::ReadsAltered, 175},
        {"image alone", false, "Programming & Verify chip", Fault::MemoryWrites, 176},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBench({tools_testing::Eeprom()});
        const std::vector<uint8_t> firmware = c.firmware ? Firmware() : std::vector<uint8_t>{};
        std::unique_ptr<CEEP> image = Image(firmware);
        const Run run = Configure(*image, FaultsAt(c.at, Faults(c.fault)));
        EXPECT_EQ(run.outcome.statusId, static_cast<int>(c.id));
        char block[64];
        std::snprintf(block, sizeof block, "Fail\r\nERROR\t%d\r\nnError\t%u\r\n",
                      run.outcome.lastResult, c.id);
        const std::string end = block + station::StatusText(c.id);
        ASSERT_GE(run.log.size(), end.size());
        EXPECT_EQ(run.log.substr(run.log.size() - end.size()), end) << run.log;
        if (c.firmwareUnannounced) {
            Chip().SetFaults({});
            EXPECT_EQ(Chip().ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea), firmware);
            EXPECT_NE(Chip().ReadMemory(wire::kImageMarker, 1)[0], wire::kFirmwareMarker);
        }
    }
}

// One failed command in an attempt costs that attempt only: the run ends
// configured with the device holding the image and its firmware, and the
// log names each step once, as a run without the fault does.
TEST_F(EngineerConfigureTest, AFaultInTheFirstAttemptOnlyEndsConfigured) {
    for (bool flash : {false, true}) {
        for (const char* at : {"Erasing chip...", "Programming & Verify chip", "Verify FW..."}) {
            SCOPED_TRACE(std::string(flash ? "flash, " : "EEPROM, ") + at);
            MakeBench({flash ? tools_testing::Flash() : tools_testing::Eeprom()});
            const std::vector<uint8_t> firmware = Firmware();
            std::unique_ptr<CEEP> image = Image(firmware);
            emulator::BridgeFaults once;
            once.failNth = 1;
            const Run run = Configure(*image, FaultsAt(at, once));
            EXPECT_EQ(run.outcome.statusId, 0) << run.log;
            EXPECT_NE(run.log.find("Found device to config\r\nErasing chip...\tOK\r\n"
                                   "Programming & Verify chip\tOK\r\nVerify FW...\tOK\r\n"
                                   "Verify configure...\tOK"),
                      std::string::npos)
                << run.log;
            EXPECT_EQ(Chip().ReadMemory(0, wire::kImageSize),
                      std::vector<uint8_t>(image->config, image->config + wire::kImageSize));
            EXPECT_EQ(Chip().ReadMemory(wire::kFirmwareBase, wire::kLargeFirmwareArea), firmware);
        }
    }
}

// The flash is locked again only when chip-information byte 11 is 1; a
// bridge that reports another value there is left unlocked.
TEST_F(EngineerConfigureTest, TheFlashIsLockedOnlyWhenByte11Is1) {
    for (uint8_t reported : {1, 2}) {
        SCOPED_TRACE(reported);
        emulator::BridgeOptions options = tools_testing::Flash();
        options.flashFittedInfo = reported;
        MakeBench({options});
        ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
        ASSERT_EQ(ZorvexChipLockPhysical(0, 1), 0);
        ZorvexCloseDevicePhysical();
        std::unique_ptr<CEEP> image = Image(Firmware());
        EXPECT_EQ(Configure(*image).outcome.statusId, 0);
        ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
        int locked = -1;
        EXPECT_EQ(ZorvexChipLockCheckPhysical(0, &locked), 0);
        EXPECT_EQ(locked, reported == 1 ? 1 : 0);
        ZorvexCloseDevicePhysical();
    }
}

// A relock that is answered but does not take (the flash's status stays
// writable) fails the run: a flash left unlocked is never reported
// configured.
TEST_F(EngineerConfigureTest, ARelockThatDoesNotTakeFailsTheRun) {
    MakeBench({tools_testing::Flash()});
    std::unique_ptr<CEEP> image = Image(Firmware());
    emulator::BridgeFaults faults;
    faults.statusWritesIgnored = true;
    const Run run = Configure(*image, FaultsAt("Verify configure", faults));
    EXPECT_EQ(run.outcome.statusId, 145) << run.log;
    Chip().SetFaults({});
    EXPECT_EQ(Chip().FlashStatus() & 0x0C, 0) << "the flash left writable";
}

// Without firmware the log has no firmware step; the device holds the
// image with bytes 11..14 at 0xFF; the number advances only with "Exceed
// 10-Bytes".
TEST_F(EngineerConfigureTest, AWriteWithoutFirmwareLogsItsStepsAndAdvancesOnRequest) {
    for (bool flash : {false, true}) {
        for (bool advance : {true, false}) {
            SCOPED_TRACE(std::string(flash ? "flash" : "EEPROM") + (advance ? ", advance" : ""));
            MakeBench({flash ? tools_testing::Flash() : tools_testing::Eeprom()});
            Open();
            station_testing::TypeInto(Edit(CEepEditDlg::IDC_PID), "1234");
            station_testing::TypeInto(Edit(CEepEditDlg::IDC_SN_NUMBER), "00000000A");
            DlgItem<QCheckBox>(editor_.get(), CEepEditDlg::IDC_EXCEED_TEN)->setChecked(advance);
            const QString header =
                QString::asprintf("FW checksum : %04X\n", editor_->editImage.GetFwCheckSum());
            EXPECT_EQ(WriteWithoutFirmware(),
                      header +
                          "Found device to config\nErasing chip...\tOK\n"
                          "Programming & Verify chip\tOK\nVerify configure...\tOK");
            const std::vector<uint8_t> memory = Chip().ReadMemory(0, wire::kImageSize);
            EXPECT_EQ(memory, std::vector<uint8_t>(editor_->editImage.config,
                                                   editor_->editImage.config + wire::kImageSize));
            EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 11, memory.begin() + 15),
                      std::vector<uint8_t>(4, 0xFF));
            EXPECT_EQ(Chip().UsbIdentity().serial, "QUANTRELMP00000000A");
            EXPECT_EQ(Text(CEepEditDlg::IDC_SN_NUMBER), advance ? "00000000B" : "00000000A");
            editor_.reset();
        }
    }
}

// Erase Chip's failure box names the failing step and the last device
// result (0 before any device call).
// Without firmware the editor's image is marked as holding none only once
// the erase has gone through: a run that fails before leaves it as it was.
TEST_F(EngineerConfigureTest, AnImageWithoutFirmwareIsMarkedOnlyAfterTheErase) {
    const struct {
        const char* name;
        const char* at;
        Fault fault;
        UINT id;
        DWORD marker;  // bytes 11..14 of the image afterwards
    } cases[] = {
        {"chip information", "", Fault::ChipInfo, 179, 0x00123400},
        {"erase", "", Fault::MemoryWrites, 180, 0x00123400},
        {"image written", "Programming & Verify chip", Fault::MemoryWrites, 176, 0xFFFFFFFF},
        {"none", "", Fault::None, 0, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBench({tools_testing::Eeprom()});
        std::unique_ptr<CEEP> image = Image({});
        DWORD marker = 0x00123400;
        ASSERT_EQ(image->SetField(CEEP::kFieldMarkerBytes, &marker, sizeof marker), 1);
        const Run run = Configure(*image, FaultsAt(c.at, Faults(c.fault)));
        EXPECT_EQ(run.outcome.statusId, static_cast<int>(c.id));
        image->GetField(CEEP::kFieldMarkerBytes, &marker, sizeof marker);
        EXPECT_EQ(marker, c.marker);
        if (c.id == 0) {
            EXPECT_EQ(Chip().ReadMemory(11, 4), std::vector<uint8_t>(4, 0xFF));
        }
    }
}

// However the dialog ended, it closes the device table once more as it
// goes.
TEST_F(EngineerConfigureTest, TheDialogClosesTheDeviceTableWhenItGoes) {
    MakeBench({tools_testing::Eeprom()});
    ASSERT_GT(ZorvexEnumDevicePhysical(nullptr, 0), 0);
    BYTE info[wire::kChipInfoSize] = {};
    ASSERT_EQ(ZorvexGetChipInfoDataPhysical(0, info), 0);
    {
        station::CEepEditConfigDlg dialog;  // with no image it ends at once
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    EXPECT_NE(ZorvexGetChipInfoDataPhysical(0, info), 0);
    ZorvexCloseDevicePhysical();
}

TEST_F(EngineerConfigureTest, EraseChipFailuresNameTheStepAndTheLastResult) {
    const struct {
        const char* name;
        bool device;
        Fault fault;
        UINT id;
        int result;
    } cases[] = {
        {"no device", false, Fault::None, 192, 0},
        {"chip information", true, Fault::ChipInfo, 179, kZorvexFailed},
        {"erase", true, Fault::MemoryWrites, 180, kZorvexWriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBench(c.device ? std::vector{tools_testing::Eeprom()}
                           : std::vector<emulator::BridgeOptions>{});
        Open();
        if (c.device) {
            Chip().SetFaults(Faults(c.fault));
        }
        prompter->QueueAnswer(IDYES);
        Mark();
        station_testing::Click(editor_.get(), CEepEditDlg::IDC_ERASE_CHIP);
        const auto boxes = prompter->Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(QString::fromStdU16String(boxes.back().request.caption), "Erase chip error");
        EXPECT_EQ(LastBox(),
                  QString::asprintf("Erase chip Fail\r\nERROR\tnRet=%d\r\nnError\t", c.result) +
                      QString::fromStdString(station::StatusText(c.id)) + "\r\n");
        editor_.reset();
    }
}

}  // namespace
