// The production run end to end: the real station, the real device library
// and the emulated bench, driven as the operator drives them.
#include <gtest/gtest.h>

#include "app/status_strings.h"
#include "emulator/storage_volumes.h"
#include "run_fixture.h"
#include "zorvex/wire.h"

namespace {

using run_testing::kDevices;
using run_testing::kStart;

class ProductionRunTest : public run_testing::RunTest {
protected:
    // Runs the batch to its end: every port passes except the one whose
    // device took number `value`, whose log line fails naming `failure`.
    void RunWithOneFailure(ULONGLONG value, const std::string& failure) {
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        const auto lines = LogLines();
        EXPECT_EQ(Count(lines, "Pass\t"), kDevices - 1);
        const std::string line = LineOf(lines, Serial(value));
        EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
        EXPECT_NE(line.find(failure), std::string::npos) << line;
    }
};

TEST_F(ProductionRunTest, EightDevicesWithoutOptionalPhasesAllPassAndTakeTheirOwnNumbers) {
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    const auto lines = LogLines();
    EXPECT_EQ(lines.size(), size_t{kDevices});
    EXPECT_EQ(Count(lines, "Pass\t"), kDevices);
    std::set<std::string> serials;
    for (int port = 1; port <= kDevices; ++port) {
        serials.insert(SerialOn(port));
    }
    std::set<std::string> expected;
    for (int m = 0; m < kDevices; ++m) {
        expected.insert(Serial(kStart + m));
    }
    EXPECT_EQ(serials, expected);
    ULONGLONG counter = 0;
    window->generator.GetQNSN(counter);
    EXPECT_EQ(counter, kStart + kDevices);
    EXPECT_EQ(SavedCounter(), static_cast<int64_t>(kStart + kDevices));
    EXPECT_EQ(op->texts.front(), "Detected    8 device ?");
}

}  // namespace

namespace {

using emulator::BridgeFaults;
using emulator::UsbSpeed;
namespace wire = zorvex::wire;

TEST_F(ProductionRunTest, EveryOptionalPhaseWithButtonsLedsPowerCycleAndUsb2Replug) {
    settings.enableIoTest = 1;
    settings.enableReadWriteTest = 1;
    settings.partitionFormatDisk = 1;
    settings.pins.testEnable[wire::kButtonPin] = 1;  // a button, high until pressed
    settings.pins.testType[wire::kButtonPin] = 0;
    settings.pins.defaultVoltage[wire::kButtonPin] = 1;
    settings.pins.testEnable[4] = 1;  // an LED, dark while high
    settings.pins.testType[4] = 1;
    settings.pins.defaultVoltage[4] = 1;
    ioCheck = [this](station::CQuantrelIoCheckSpecial& check) { AnswerIoCheck(check); };
    op->onPowerCycle = [this] { ForEachDevice([this](auto& d) { bench->PowerCycle(d, 300000); }); };
    op->onReplugUsb2 = [this] {
        ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
    };
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    EXPECT_EQ(ioChecks, 2 * kDevices);
    EXPECT_EQ(ledsSeen, kDevices);
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines, "Pass\t"), kDevices);
    for (int port = 1; port <= kDevices; ++port) {
        const std::string line = LineOf(lines, SerialOn(port));
        EXPECT_NE(line.find("Set disk partition success"), std::string::npos) << line;
        EXPECT_NE(line.find("USB 3.0 Read/Write test Success\tUSB 3.0"), std::string::npos) << line;
        EXPECT_NE(line.find("USB 2.0 Read/Write test Success\tUSB 2.0"), std::string::npos) << line;
        EXPECT_TRUE(Result(port).startsWith("USB2.0:OK->Write:")) << Result(port).toStdString();
    }
}

// A fault at one step of the configure sequence on hub port 1, set as the
// port begins that step (and so once per attempt).
struct ConfigureFault {
    const char* step;
    UINT stepId;      // the progress message that starts the step
    UINT expectedId;  // the port's final status
    std::function<void(emulator::Bridge&)> inject;
};

void FailNext(emulator::Bridge& bridge) {
    BridgeFaults faults;
    faults.failNth = 1;
    bridge.SetFaults(faults);
}
void FailOpcode(emulator::Bridge& bridge, uint8_t opcode) {
    BridgeFaults faults;
    faults.failOpcode = opcode;
    bridge.SetFaults(faults);
}

TEST_F(ProductionRunTest, AFaultAtEachConfigureStepFailsThatPortWithTheStepsStatusOthersPass) {
    const ConfigureFault cases[] = {
        {"chip information", station::IDS_GETTING_CHIP_INFO, station::IDS_CHIP_INFO_ERROR,
         [](auto& b) { FailOpcode(b, wire::kChipInfo); }},
        {"unlock", station::IDS_GETTING_CHIP_INFO, station::IDS_ERASE_FLASH_FAILED,
         [](auto& b) { FailOpcode(b, wire::kSpiSelect); }},
        {"erase", station::IDS_ERASING_CHIP, station::IDS_ERASE_CHIP_ERROR, FailNext},
        {"write", station::IDS_WRITING_CONFIG, station::IDS_WRITE_CONFIG_ERROR, FailNext},
        {"read", station::IDS_READING_CONFIG, station::IDS_READ_CONFIG_ERROR, FailNext},
        {"verify", station::IDS_READING_CONFIG, station::IDS_VERIFY_CONFIG_ERROR,
         [](auto& b) {
             BridgeFaults faults;
             faults.corruptReads = true;
             b.SetFaults(faults);
         }},
        {"relock", station::IDS_VERIFY_CONFIG, station::IDS_CONFIGURE_FAIL,
         [](auto& b) { FailOpcode(b, wire::kSpiSelect); }},
    };
    for (const ConfigureFault& fault : cases) {
        SCOPED_TRACE(fault.step);
        TearDown();
        SetUp();
        onProgress = [this, &fault](int row, UINT id) {
            if (row != 0) {
                return;
            }
            if (id == fault.stepId) {
                fault.inject(BridgeAt(1));
            } else if (id == station::IDS_ERASING_CHIP || id == station::IDS_VERIFY_CONFIG) {
                BridgeAt(1).SetFaults({});  // a fault of one step only
            }
        };
        const std::string firstOnPort1 = SerialOn(1);
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        const auto lines = LogLines();
        EXPECT_EQ(Count(lines, "Pass\t"), kDevices - 1);
        ASSERT_EQ(Count(lines, "NG\t"), 1);
        EXPECT_EQ(Result(1), station::LoadStationString(fault.expectedId));
        // Port 1 took the batch's first number and failed; the counter still
        // ends past every number a passed device carries.
        ULONGLONG counter = 0;
        window->generator.GetQNSN(counter);
        EXPECT_EQ(counter, kStart + kDevices);
        EXPECT_EQ(SavedCounter(), static_cast<int64_t>(kStart + kDevices));
        for (int port = 2; port <= kDevices; ++port) {
            EXPECT_EQ(SerialOn(port), Serial(kStart + port - 1));
        }
    }
}

TEST_F(ProductionRunTest, ADeviceThatDoesNotComeBackFailsAsNotFoundAndTheOthersPass) {
    settings.enableReadWriteTest = 1;
    op->onPowerCycle = [this] {
        ForEachDevice(
            [this](auto& d) { d == "port3" ? bench->Unplug(d) : bench->PowerCycle(d, 300000); });
    };
    op->onReplugUsb2 = [this] {
        ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
    };
    RunWithOneFailure(kStart + 2, "Search device reload fail!!!");
    EXPECT_EQ(Result(3), "Search device reload fail!!!");
}

TEST_F(ProductionRunTest, APortAtTheWrongSpeedIsNamedAndPassesOnlyWhenTheRetryFixesIt) {
    for (bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed in the retry" : "still wrong");
        TearDown();
        SetUp();
        settings.enableReadWriteTest = 1;
        op->onPowerCycle = [this] {
            ForEachDevice([this](auto& d) {
                d == "port2" ? bench->Replug(d, UsbSpeed::High) : bench->PowerCycle(d, 300000);
            });
        };
        op->onSpeedError = [this, fixed] {
            if (fixed) {
                bench->Replug("port2", UsbSpeed::Super);
            }
        };
        op->onReplugUsb2 = [this] {
            ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
        };
        Start();
        EXPECT_EQ(RunBatch(), fixed ? "OK" : "N/G");
        EXPECT_NE(std::find(op->texts.begin(), op->texts.end(), "Port 2 speed error \r\n"),
                  op->texts.end());
        const auto lines = LogLines();
        EXPECT_EQ(Count(lines, "Pass\t"), fixed ? kDevices : kDevices - 1);
        const std::string line = LineOf(lines, Serial(kStart + 1));
        EXPECT_NE(line.find(fixed ? "Search device reload..." : "USB 3.0 port error"),
                  std::string::npos)
            << line;
        if (!fixed) {
            // Not admitted to the tests: it fails, still showing why.
            EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
            EXPECT_EQ(Result(2), "USB 3.0 port error");
        }
    }
}

TEST_F(ProductionRunTest, BarcodeModeNumbersEachDeviceByItsBarcodeAndLeavesTheGeneratorAlone) {
    settings.enableBarCode = 1;
    for (int port = 1; port <= kDevices; ++port) {
        barcodes.push_back("BC" + std::to_string(1000 + port));
    }
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    EXPECT_TRUE(window->windowTitle().endsWith("StationID: 0"));
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), "BC" + std::to_string(1000 + port));
    }
    EXPECT_EQ(Count(LogLines(), "Pass\t"), kDevices);
    EXPECT_EQ(SavedCounter(), -1);
}

// Fixed-media bridges on hub ports 1 and 2 whose disks carry one signature:
// each volume lies on a disk of both devices' signature, so neither device
// has a letter of its own. The read/write test of port 2 must run on port
// 2's sectors: with its reads altered it fails, where a test on port 1's
// volume would pass.
TEST_F(ProductionRunTest, ADeviceSharingItsDiskSignatureIsTestedOnItsOwnSectors) {
    emulator::BenchSpec spec = emulator::DefaultBench();
    for (int port : {1, 2}) {
        spec.devices[port - 1].make = [port] {
            emulator::BridgeOptions options;
            options.serial = emulator::DefaultBenchSerial(port);
            options.fixedMedia = true;
            auto device = emulator::MakeBridge(options);
            platform::DiskEndpoint disk(device->SharedChip());
            emulator::WriteMasterBootRecord(disk, 0x5A5A0001, {{2048, 4096}});
            return device;
        };
    }
    bench.reset();
    bench = std::make_unique<emulator::Bench>(spec);
    settings.enableReadWriteTest = 1;
    op->onPowerCycle = [this] { ForEachDevice([this](auto& d) { bench->PowerCycle(d, 300000); }); };
    op->onReplugUsb2 = [this] {
        ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
    };
    onProgress = [this](int row, UINT id) {
        if (row == 1 && id == station::IDS_START_RW_TEST) {
            BridgeFaults corrupt;
            corrupt.corruptReads = true;
            BridgeAt(2).SetFaults(corrupt);
        }
    };
    RunWithOneFailure(kStart + 1, "USB 3.0 Read/Write test fail");
}

TEST_F(ProductionRunTest, ClosingTheWindowDuringARunEndsTheRunBeforeAnythingIsFreed) {
    settings.enableReadWriteTest = 1;
    bool closing = false;
    onProgress = [this, &closing](int, UINT id) {
        if (id == station::IDS_ERASING_CHIP && !closing) {
            closing = true;
            QMetaObject::invokeMethod(window.get(), "reject", Qt::QueuedConnection);
        }
    };
    Start();
    ASSERT_TRUE(Pump([&] { return closing && window->isHidden(); }));
    EXPECT_EQ(window->runThread, nullptr);
    EXPECT_EQ(window->portRecords, nullptr);
    EXPECT_EQ(Count(LogLines(), "NG\t"), kDevices);
    EXPECT_EQ(Count(LogLines(), "Pass\t"), 0);
    window.reset();
}

}  // namespace
