// The production run end to end: the real station, the real device library
// and the emulated bench, driven as the operator drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include "bench_window.h"
#include "emulator/storage_volumes.h"
#include "host_disk.h"
#include "platform/wait_faults.h"
#include "run_fixture.h"
#include "setup/io_test_dlg.h"
#include "widgets/status_strings.h"
#include "win32/dbt.h"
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
    // The port's disk as the host reads it: a record at LBA 0 whose
    // partition fits the disk, and the CD-ROM image area's first sector
    // as the bench made it.
    void ExpectRecordWhereTheHostReadsIt(int port) {
        SCOPED_TRACE(port);
        emulator::Bridge& bridge = BridgeAt(port);
        const testing_support::FirstEntry entry =
            testing_support::ReadFirstEntry(testing_support::HostSector(bridge, 0));
        EXPECT_TRUE(entry.signature);
        EXPECT_EQ(entry.first, 63u);
        EXPECT_TRUE(entry.FitsDisk(testing_support::HostSectors(bridge))) << entry.count;
        std::vector<uint8_t> image(512);
        bridge.Medium().Read(0, 1, image.data());
        if (bridge.Options().cdromArea && bridge.Options().security) {
            EXPECT_EQ(image, std::vector<uint8_t>(512, 0)) << "the CD-ROM image area";
        }
    }
    // Puts a fault on hub port 1 each time the port begins the step that
    // stepId starts, and takes it away when the port begins an attempt
    // (the erase) or reaches clearId: a fault of that one step only.
    void FaultAtStepOfPort1(UINT stepId, std::function<void(emulator::Bridge&)> inject,
                            UINT clearId) {
        onProgress = [this, stepId, inject, clearId](int row, UINT id) {
            if (row != 0) {
                return;
            }
            if (id == stepId) {
                inject(BridgeAt(1));
            } else if (id == station::IDS_ERASING_CHIP || id == clearId) {
                BridgeAt(1).SetFaults({});
            }
        };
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
        ExpectRecordWhereTheHostReadsIt(port);
        EXPECT_NE(line.find("USB 3.0 Read/Write test Success\tUSB 3.0"), std::string::npos) << line;
        EXPECT_NE(line.find("USB 2.0 Read/Write test Success\tUSB 2.0"), std::string::npos) << line;
        EXPECT_TRUE(Result(port).startsWith("USB2.0:OK->Write:")) << Result(port).toStdString();
    }
}

// A read/write test below the settings' minimum fails every port, and its
// log line names the failure with the rates that failed it.
TEST_F(ProductionRunTest, ALowSpeedFailsThePortsWithTheirRatesInTheLogLine) {
    struct Case {
        const char* name;
        int station::StationSettings::*minimum;
        const char* text;
    };
    const Case cases[] = {
        {"read", &station::StationSettings::minReadU30, "Read test low speed"},
        {"write", &station::StationSettings::minWriteU30, "Write test low speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        settings.enableReadWriteTest = 1;
        settings.*c.minimum = 1000000;
        op->onPowerCycle = [this] {
            ForEachDevice([this](auto& d) { bench->PowerCycle(d, 300000); });
        };
        op->onReplugUsb2 = [this] {
            ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
        };
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        const auto lines = LogLines();
        for (int port = 1; port <= kDevices; ++port) {
            const std::string line = LineOf(lines, SerialOn(port));
            EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
            EXPECT_NE(line.find(std::string("\tUSB 3.0 Read/Write test fail : ") + c.text +
                                "\tnRet=0,nRetry=0\tUSB 3.0\tRead:"),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("\tLowReadPort:"), std::string::npos) << line;
        }
    }
}

// On the default bench each link carries what its speed allows: the
// shipped minimums pass, a minimum above what the link carries fails the
// port with the speed message. One device, so that no other port's
// transfers move the virtual clock while its own are timed.
TEST_F(ProductionRunTest, AMinimumAboveWhatTheLinkCarriesFailsThePortTheShippedOnesPass) {
    struct Case {
        const char* name;
        int station::StationSettings::*minimum;
        int value;  // MB/s; 0: every minimum as shipped
        const char* expected;
    };
    const Case cases[] = {
        {"as shipped", nullptr, 0, "USB 3.0 Read/Write test Success\tUSB 3.0\tRead:"},
        {"USB 3.0 read", &station::StationSettings::minReadU30, 401,
         "\tUSB 3.0 Read/Write test fail : Read test low speed"},
        {"USB 2.0 write", &station::StationSettings::minWriteU20, 41,
         "\tUSB 2.0 Read/Write test fail : Write test low speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (int port = 2; port <= kDevices; ++port) {
            ASSERT_TRUE(bench->Unplug(run_testing::Port(port)));
        }
        settings.enableReadWriteTest = 1;
        const station::StationSettings shipped;
        settings.minReadU20 = shipped.minReadU20;
        settings.minWriteU20 = shipped.minWriteU20;
        settings.minReadU30 = shipped.minReadU30;
        settings.minWriteU30 = shipped.minWriteU30;
        if (c.minimum) {
            settings.*c.minimum = c.value;
        }
        op->onPowerCycle = [this] { bench->PowerCycle("port1", 300000); };
        op->onReplugUsb2 = [this] { bench->Replug("port1", UsbSpeed::High); };
        Start();
        EXPECT_EQ(RunBatch(), c.minimum ? "N/G" : "OK");
        const std::string line = LineOf(LogLines(), SerialOn(1));
        EXPECT_NE(line.find(c.expected), std::string::npos) << line;
        if (!c.minimum) {
            EXPECT_NE(line.find("USB 2.0 Read/Write test Success\tUSB 2.0"), std::string::npos)
                << line;
        }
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
void CorruptReads(emulator::Bridge& bridge) {
    BridgeFaults faults;
    faults.corruptReads = true;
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
        {"verify", station::IDS_READING_CONFIG, station::IDS_VERIFY_CONFIG_ERROR, CorruptReads},
        {"relock", station::IDS_VERIFY_CONFIG, station::IDS_CONFIGURE_FAIL,
         [](auto& b) { FailOpcode(b, wire::kSpiSelect); }},
        // The lock is answered but does not take: the flash reads unlocked.
        {"relock that does not take", station::IDS_VERIFY_CONFIG, station::IDS_CONFIGURE_FAIL,
         [](auto& b) { b.SetFaults({.statusWritesIgnored = true}); }},
    };
    for (const ConfigureFault& fault : cases) {
        SCOPED_TRACE(fault.step);
        TearDown();
        SetUp();
        FaultAtStepOfPort1(fault.stepId, fault.inject, station::IDS_VERIFY_CONFIG);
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

// The partition step on the default bench and on one of bridges without
// the CD-ROM image area, and with one port's WRITE(10) or vendor write
// failing once, or one of the step's answers with data altered once:
// every port whose log says "Set disk partition success" has the record
// where the host reads its LBA 0, and no port has any other sector
// changed.
TEST_F(ProductionRunTest, EveryPartitionedPortHasItsRecordWhereTheHostReadsIt) {
    struct Case {
        std::string name;
        bool cdromArea;
        std::function<void(emulator::Bridge&)> inject;
    };
    auto alterNth = [](int n) {
        return [n](emulator::Bridge& bridge) {
            BridgeFaults faults;
            faults.alterNthRead = n;
            bridge.SetFaults(faults);
        };
    };
    int stepReads = 0;  // the answers with data port 1's first try at the step read
    auto run = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (!c.cdromArea) {
            std::vector<std::function<std::shared_ptr<emulator::UsbDevice>()>> makers;
            for (int port = 1; port <= kDevices; ++port) {
                emulator::BridgeOptions options;
                options.serial = emulator::DefaultBenchSerial(port);
                options.latency = emulator::LatencyProfile::Transfers();
                options.cdromArea = false;
                makers.push_back([options] { return emulator::MakeBridge(options); });
            }
            emulator::BenchSpec spec = emulator::StationBench(makers);
            for (size_t i = 0; i < spec.devices.size(); ++i) {
                spec.devices[i].driveLetters = std::string(1, static_cast<char>('E' + i));
            }
            bench.reset();
            bench = std::make_unique<emulator::Bench>(spec);
        }
        std::vector<testing_support::MediumSnapshot> before;
        for (int port = 1; port <= kDevices; ++port) {
            before.push_back(BridgeAt(port).Medium().Snapshot());
        }
        settings.partitionFormatDisk = 1;
        // The fault on the port's first try only; the next try finds none.
        int tries = 0;
        onProgress = [this, &c, &tries, &stepReads](int row, UINT id) {
            if (row == 0 && id == station::IDS_SET_PARTITION_SUCCESS && tries == 1) {
                stepReads = BridgeAt(1).ReadsAnswered();
            }
            if (row != 0 || id != station::IDS_SET_PARTITION) {
                return;
            }
            if (++tries == 1 && c.inject) {
                c.inject(BridgeAt(1));
            } else {
                BridgeAt(1).SetFaults({});
            }
        };
        Start();
        RunBatch();
        const auto lines = LogLines();
        for (int port = 1; port <= kDevices; ++port) {
            const uint64_t hostZero = c.cdromArea ? 0x7D800 : 0;
            const std::vector<uint64_t> changed = testing_support::ChangedSectors(
                before[port - 1], BridgeAt(port).Medium().Snapshot());
            EXPECT_TRUE(changed.empty() || changed == std::vector<uint64_t>{hostZero})
                << "port " << port << " changed sector " << changed.front();
            const std::string line = LineOf(lines, SerialOn(port));
            if (line.find("Set disk partition success") != std::string::npos) {
                ExpectRecordWhereTheHostReadsIt(port);
            } else {
                EXPECT_EQ(port, 1) << line;
            }
        }
    };
    run({"default bench", true, alterNth(INT_MAX)});  // alters nothing: counts
    const int reads = stepReads;
    EXPECT_GT(reads, 0);
    const Case cases[] = {
        {"no CD-ROM area", false, nullptr},
        {"WRITE(10) fails once", true, [](auto& b) { FailOpcode(b, 0x2A); }},
        {"the vendor write fails once", true, [](auto& b) { FailOpcode(b, 0xE6); }},
    };
    for (const Case& c : cases) {
        run(c);
    }
    for (int n = 1; n <= reads; ++n) {
        run({"read " + std::to_string(n) + " of the step altered once", true, alterNth(n)});
    }
}

// A master image that carries firmware one byte longer than the small
// area, so the bridges take the large one.
class FirmwareRunTest : public ProductionRunTest {
protected:
    void SetUp() override {
        ProductionRunTest::SetUp();
        SaveMaster(0x5C01);
    }
    // The master image with length bytes of firmware.
    void SaveMaster(size_t length) {
        firmware.resize(length);
        for (size_t i = 0; i < firmware.size(); ++i) {
            firmware[i] = static_cast<BYTE>(i * 7 + 3);
        }
        CEEP image;
        const std::string serial = run_testing::kPrefix + std::string("000000100");
        image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()));
        ASSERT_EQ(image.SetFirmware(firmware.data(), static_cast<int>(firmware.size())), 1);
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(imagePath).c_str()), 1);
        marker.assign(image.config + 11, image.config + 14);
    }
    std::vector<BYTE> firmware;
    std::vector<BYTE> marker;  // image bytes 11..13: the firmware's marker and checksum
};

TEST_F(FirmwareRunTest, EveryBridgeTakesTheFirmwareInTheLargeAreaAndItsMarkerLast) {
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    for (int port = 1; port <= kDevices; ++port) {
        SCOPED_TRACE(port);
        const emulator::Bridge& bridge = BridgeAt(port);
        EXPECT_EQ(bridge.ReadMemory(0x100, static_cast<uint32_t>(firmware.size())), firmware);
        const std::vector<uint8_t> rest = bridge.ReadMemory(0x100 + 0x5C01, 0xB800 - 0x5C01);
        EXPECT_EQ(rest, std::vector<uint8_t>(rest.size(), 0xFF));
        EXPECT_EQ(bridge.ReadMemory(11, 3), marker);
    }
}

// A port record whose image claims a larger firmware area than its buffer
// holds: the bridge gets the area the image names, with the held firmware
// and erased flash behind it, never bytes from beyond the buffer.
TEST_F(FirmwareRunTest, AFirmwareAreaLargerThanTheRecordHoldsIsWrittenErasedPastTheBuffer) {
    SaveMaster(0x5000);
    onProgress = [this](int row, UINT id) {
        if (row != 0 || id != station::IDS_GETTING_CHIP_INFO) {
            return;
        }
        // The worker waits in this message, so its record holds still.
        for (int m = 0; m < window->deviceCount; ++m) {
            CEEP& record = window->portRecords[m];
            if (record.hubPort == 1) {
                DWORD claimed = wire::kLargeFirmwareArea;
                record.SetField(CEEP::kFieldFirmwareLength, &claimed, sizeof claimed);
            }
        }
    };
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    const emulator::Bridge& bridge = BridgeAt(1);
    EXPECT_EQ(bridge.ReadMemory(wire::kFirmwareBase, static_cast<uint32_t>(firmware.size())),
              firmware);
    const uint32_t held = wire::kSmallFirmwareArea;
    const std::vector<uint8_t> beyond =
        bridge.ReadMemory(wire::kFirmwareBase + held, wire::kLargeFirmwareArea - held);
    EXPECT_EQ(beyond, std::vector<uint8_t>(beyond.size(), 0xFF));
    EXPECT_EQ(bridge.ReadMemory(wire::kImageMarker, wire::kImageMarkerLength), marker);
}

// A fault at one step of the firmware path, or of the partition after it,
// in every attempt: the port ends with that step's status and its log line
// says how often it tried.
TEST_F(FirmwareRunTest, AFaultAtEachFirmwareStepOrThePartitionFailsThatPortOnly) {
    auto failTheDisk = [](emulator::Bridge& b) {
        BridgeFaults faults;
        faults.failRange = BridgeFaults::Range{BridgeFaults::Space::Sector, 0, uint64_t{1} << 40};
        b.SetFaults(faults);
    };
    const ConfigureFault cases[] = {
        {"write image and firmware", station::IDS_WRITING_CONFIG_FW,
         station::IDS_WRITE_CONFIG_FW_ERROR, FailNext},
        {"read back", station::IDS_READING_FW, station::IDS_READ_FW_ERROR, FailNext},
        {"verify firmware", station::IDS_READING_FW, station::IDS_VERIFY_FW_ERROR, CorruptReads},
        {"partition", station::IDS_SET_PARTITION, station::IDS_SET_PARTITION_FAIL, failTheDisk},
    };
    for (const ConfigureFault& fault : cases) {
        SCOPED_TRACE(fault.step);
        TearDown();
        SetUp();
        settings.partitionFormatDisk = 1;
        FaultAtStepOfPort1(fault.stepId, fault.inject, station::IDS_VERIFY_FW);
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        const auto lines = LogLines();
        EXPECT_EQ(Count(lines, "Pass\t"), kDevices - 1);
        const QString text = station::LoadStationString(fault.expectedId);
        EXPECT_EQ(Result(1), text);
        const std::string line = LineOf(lines, Serial(kStart));
        EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
        EXPECT_NE(line.find("\t" + text.toStdString() + "\tnRet="), std::string::npos) << line;
        EXPECT_NE(line.find(",nRetry=3\tRead:0.00MB\tWrite:0.00MB\t"), std::string::npos) << line;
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

// The read/write test starts at a sector of 0..32767: with a 1 MB test
// (2048 sectors) nothing past sector 34815 is ever touched, so a disk that
// fails every command beyond it passes both tests on every port. Devices
// without a volume, so the test runs on raw sectors.
TEST_F(ProductionRunTest, TheReadWriteTestsStayWithinTheFirst32768SectorsAndTheirLength) {
    bench.reset();
    emulator::BenchSpec spec = emulator::DefaultBench();
    for (emulator::DeviceSpec& device : spec.devices) {
        device.driveLetters.clear();
    }
    bench = std::make_unique<emulator::Bench>(spec);
    settings.enableReadWriteTest = 1;
    settings.testFileLength = 1;
    onProgress = [this](int row, UINT id) {
        if (id == station::IDS_START_RW_TEST) {
            // The bridge counts sectors over its whole medium, the CD-ROM
            // image area first.
            emulator::Bridge& bridge = BridgeAt(row + 1);
            const uint64_t publicStart = bridge.Options().cdromArea ? wire::kCdromAreaSectors : 0;
            BridgeFaults faults;
            faults.failRange = BridgeFaults::Range{BridgeFaults::Space::Sector,
                                                   publicStart + 32768 + 2048, uint64_t{1} << 40};
            bridge.SetFaults(faults);
        }
    };
    op->onReplugUsb2 = [this] {
        ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
    };
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    EXPECT_EQ(Count(LogLines(), "Pass\t"), kDevices);
}

// The wait for the configure workers fails while they run, one of them
// held up by a flash that stays busy: the run fails, but only once every
// worker has ended, since the failure path frees the records they write.
TEST_F(ProductionRunTest, AFailedWaitForTheWorkersEndsTheRunOnlyAfterEveryWorker) {
    std::atomic<bool> failed{false};
    platform::SetWaitFault([&failed](DWORD count, bool waitAll) {
        return waitAll && count == kDevices && !failed.exchange(true);
    });
    int afterRelease = 0;
    int configured = 0;
    onProgress = [&](int row, UINT id) {
        afterRelease += window->portRecords == nullptr;
        configured += id == station::IDS_CONFIGURE_SUCCESS;
        if (row == 0 && id == station::IDS_ERASING_CHIP) {
            BridgeFaults faults;
            faults.stayBusy = true;
            BridgeAt(1).SetFaults(faults);
        }
    };
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    platform::SetWaitFault({});
    EXPECT_TRUE(failed);
    EXPECT_EQ(afterRelease, 0);
    EXPECT_EQ(configured, kDevices - 1);
    EXPECT_EQ(Result(1), station::LoadStationString(station::IDS_ERASE_CHIP_ERROR));
    EXPECT_EQ(Count(LogLines(), "NG\t"), kDevices);
    EXPECT_EQ(Count(LogLines(), "Pass\t"), 0);
}

// Detection's settle rule: after a burst of three or more device changes
// while the station waits, one poll takes the new count, three run the
// settle counter down, and the fifth, five seconds after the last change,
// offers the count.
TEST_F(ProductionRunTest, AfterABurstOfDeviceChangesTheCountIsOfferedAtTheFifthPoll) {
    bench.reset();
    emulator::BenchSpec spec = emulator::DefaultBench();
    for (emulator::DeviceSpec& device : spec.devices) {
        device.plugged = false;
    }
    bench = std::make_unique<emulator::Bench>(spec);
    int64_t lastChange = 0;
    onDeviceChange = [&lastChange] { lastChange = platform::MonotonicMicros(); };
    op->confirmAnswer = IDCANCEL;
    Start();
    ASSERT_TRUE(Pump([this] { return window->busy.load() == 0; }));
    EXPECT_TRUE(op->texts.empty());  // no device: back to the plug-in prompt

    bench->Plug("port1");
    bench->Plug("port2");
    for (int extra = 0; extra < 3; ++extra) {
        PostMessageA(window->GetSafeHwnd(), WM_DEVICECHANGE, 0, 0);
    }
    ASSERT_TRUE(Pump([this] { return !op->texts.empty(); }));
    const int64_t asked = platform::MonotonicMicros();
    EXPECT_EQ(op->texts.front(), "Detected    2 device ?");
    EXPECT_GT(lastChange, 0);
    EXPECT_NEAR(static_cast<double>(asked - lastChange), 5e6, 5e4);
}

// A run that ends early (a prompt not answered OK, or no device found again
// after the power cycle) takes the failure path: every port "NG" with its
// Status at 0, and the generator saved where it stood, past no number. Each
// port the stop cut short says why in its line, and so does the note beside
// the banner; a port that had already failed keeps its own cause alone.
TEST_F(ProductionRunTest, ARunThatEndsEarlyLogsEveryPortNgAndAdvancesNoNumber) {
    const struct {
        const char* name;
        bool refusePrompt;
        bool port1Fails;  // port 1 fails its chip information first
        const char* stopped;
    } cases[] = {
        {"prompt refused", true, false,
         "Run stopped: the prompt to power every device off and on was cancelled"},
        {"no device back", false, false, "Run stopped: no device of the batch was found again"},
        {"prompt refused after a port failed", true, true,
         "Run stopped: the prompt to power every device off and on was cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        settings.enableReadWriteTest = 1;
        // The operator and the hooks outlive the cases: each sets what it
        // needs.
        op->promptAnswer = c.refusePrompt ? IDCANCEL : IDOK;
        op->onPowerCycle = nullptr;
        onProgress = nullptr;
        if (!c.refusePrompt) {
            op->onPowerCycle = [this] { ForEachDevice([this](auto& d) { bench->Unplug(d); }); };
        }
        if (c.port1Fails) {
            FaultAtStepOfPort1(
                station::IDS_GETTING_CHIP_INFO, [](auto& b) { FailOpcode(b, wire::kChipInfo); },
                station::IDS_VERIFY_CONFIG);
        }
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        const auto* note = window->promptWindow->findChild<QLabel*>("1006");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text().toStdString(), c.stopped);
        EXPECT_TRUE(note->isVisible());
        const auto lines = LogLines();
        EXPECT_EQ(Count(lines, "NG\t"), kDevices);
        EXPECT_EQ(Count(lines, "Pass\t"), 0);
        for (int port = 1; port <= kDevices; ++port) {
            SCOPED_TRACE(port);
            const std::string line = LineOf(lines, Serial(kStart + port - 1));
            const bool ownCause = c.port1Fails && port == 1;
            EXPECT_EQ(line.find(c.stopped) != std::string::npos, !ownCause) << line;
            EXPECT_EQ(line.find("Get chip information error") != std::string::npos, ownCause)
                << line;
            EXPECT_EQ(window->portList->GetItemText(port - 1, station::kColStatus), "0");
        }
        ULONGLONG counter = 0;
        window->generator.GetQNSN(counter);
        EXPECT_EQ(counter, kStart);
        EXPECT_EQ(SavedCounter(), static_cast<int64_t>(kStart));
        EXPECT_EQ(window->portRecords, nullptr);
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

// Closed while the ports configure, or during the USB 2.0 test after every
// earlier step passed: the run ends before the records are freed, and each
// port's line says the run was stopped, after the steps it passed.
TEST_F(ProductionRunTest, ClosingTheWindowDuringARunEndsTheRunBeforeAnythingIsFreed) {
    for (const bool duringUsb2 : {false, true}) {
        SCOPED_TRACE(duringUsb2 ? "during the USB 2.0 test" : "while configuring");
        TearDown();
        SetUp();
        settings.enableReadWriteTest = 1;
        op->onPowerCycle = [this] {
            ForEachDevice([this](auto& d) { bench->PowerCycle(d, 300000); });
        };
        bool replugged = false;
        op->onReplugUsb2 = [this, &replugged] {
            ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
            replugged = true;
        };
        const UINT closeAt = duringUsb2 ? station::IDS_START_RW_TEST : station::IDS_ERASING_CHIP;
        bool closing = false;
        onProgress = [&, this](int, UINT id) {
            if (id == closeAt && replugged == duringUsb2 && !closing) {
                closing = true;
                QMetaObject::invokeMethod(window.get(), "reject", Qt::QueuedConnection);
            }
        };
        Start();
        ASSERT_TRUE(Pump([&] { return closing && window->isHidden(); }));
        EXPECT_EQ(window->runThread, nullptr);
        EXPECT_EQ(window->portRecords, nullptr);
        const auto lines = LogLines();
        EXPECT_EQ(Count(lines, "NG\t"), kDevices);
        EXPECT_EQ(Count(lines, "Pass\t"), 0);
        for (int port = 1; port <= kDevices; ++port) {
            const std::string line = LineOf(lines, Serial(kStart + port - 1));
            EXPECT_NE(line.find("\tRun stopped: the main window was closed\t"), std::string::npos)
                << line;
            EXPECT_EQ(line.find("USB 3.0 Read/Write test Success") != std::string::npos, duringUsb2)
                << line;
        }
        window.reset();
    }
}

// Every column of the main list is as wide as its widest text, measured in
// the list's font, whatever was written last: a port's failure above rows
// with shorter results, and the "Non-Used" rows of ports without a device
// in barcode mode once the devices' rows show their short numbers. A font
// larger than the list's usual one shows that widths follow the font.
TEST_F(ProductionRunTest, EveryColumnOfTheListShowsItsWholeText) {
    for (const bool barcode : {false, true}) {
        SCOPED_TRACE(barcode ? "barcode mode, two ports empty" : "a port's failure");
        TearDown();
        SetUp();
        onProgress = nullptr;  // outlives the cases
        if (barcode) {
            settings.enableBarCode = 1;
            bench->Unplug(run_testing::Port(7));
            bench->Unplug(run_testing::Port(8));
            for (int port = 1; port <= kDevices - 2; ++port) {
                barcodes.push_back("BC" + std::to_string(1000 + port));
            }
        } else {
            FaultAtStepOfPort1(
                station::IDS_GETTING_CHIP_INFO, [](auto& b) { FailOpcode(b, wire::kChipInfo); },
                station::IDS_VERIFY_CONFIG);
        }
        Start();
        QFont large = window->portList->font();
        large.setPixelSize(20);
        window->portList->setFont(large);
        EXPECT_EQ(RunBatch(), barcode ? "OK" : "N/G");
        if (barcode) {
            EXPECT_EQ(window->portList->GetItemText(7, station::kColHubPort), "Non-Used");
            EXPECT_EQ(window->portList->GetItemText(7, station::kColPort), "Empty");
        } else {
            EXPECT_EQ(Result(1), "Get chip information error");
        }
        station::CListCtrlEx& list = *window->portList;
        const QFontMetrics cells(list.font());
        const QFontMetrics titles(list.horizontalHeader()->font());
        const int margins =
            2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
        for (int column = 0; column < station::kColumnCount; ++column) {
            const QString title = QString::fromStdU16String(station::kColumnTitles[column]);
            EXPECT_GE(list.columnWidth(column), titles.horizontalAdvance(title) + margins)
                << title.toStdString();
            for (int row = 0; row < list.rowCount(); ++row) {
                const QString text = list.GetItemText(row, column);
                EXPECT_GE(list.columnWidth(column), cells.horizontalAdvance(text) + margins)
                    << "row " << row << ": " << text.toStdString();
            }
        }
    }
}

}  // namespace

namespace {

using ui_testing::ClickOnScreen;
namespace wire = zorvex::wire;

// The GPIO check that a port fails, or that cannot run, names the failure
// in the Result cell and the log line; a word that cannot be read fails
// only a port that has a pin to check.
TEST_F(ProductionRunTest, AFailedGpioCheckShowsItsErrorAndAnUnreadableWordFailsOnlyPortsWithPins) {
    struct Case {
        const char* name;
        bool pinEnabled;
        bool readFails;       // port 2's GPIO word cannot be read
        bool operatorFails;   // the operator presses Fail on port 2's LED
        const char* result2;  // port 2's Result cell
    };
    const Case cases[] = {
        {"the operator fails the LED", true, false, true, "Check I/O Error"},
        {"the word cannot be read", true, true, false, "Check I/O Error"},
        {"no pin, the word cannot be read", false, true, false, "Configure Success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        settings.enableIoTest = 1;
        settings.pins.testEnable[4] = c.pinEnabled ? 1 : 0;  // an LED, dark while high
        settings.pins.testType[4] = 1;
        settings.pins.defaultVoltage[4] = 1;
        op->onPowerCycle = [this, &c] {
            if (c.readFails) {
                emulator::BridgeFaults faults;
                faults.failOpcode = wire::kGpioRead;
                BridgeAt(2).SetFaults(faults);
            }
        };
        ioCheck = [&c](station::CQuantrelIoCheckSpecial& check) {
            const bool fail = c.operatorFails && check.hubPort == 2;
            check.findChild<QPushButton*>(fail ? "IDCANCEL" : "IDOK")->click();
        };
        Start();
        const bool passes = std::string(c.result2) == "Configure Success";
        EXPECT_EQ(RunBatch(), passes ? "OK" : "N/G");
        EXPECT_EQ(Result(2), c.result2);
        const auto lines = LogLines();
        EXPECT_EQ(Count(lines, "Pass\t"), passes ? kDevices : kDevices - 1);
        const std::string line = LineOf(lines, Serial(kStart + 1));
        EXPECT_EQ(line.rfind(passes ? "Pass\t" : "NG\t", 0), 0u) << line;
        EXPECT_EQ(line.find("Check I/O Error") != std::string::npos, !passes) << line;
    }
}

// One pin read answered wrong once neither passes a button nobody pressed
// nor leaves a port's pins other than they were: a level, the word saved
// before the check and the word each check drives the pins from count
// only on two reads that agree.
TEST_F(ProductionRunTest, OneWrongPinReadNeitherPassesAButtonNorLeavesThePinsChanged) {
    enum class Wrong { kButtonLevel, kSavedWord, kDriveWord };
    const struct {
        const char* name;
        Wrong wrong;
    } cases[] = {
        {"a button read pressed once", Wrong::kButtonLevel},
        {"the saved word read wrong once", Wrong::kSavedWord},
        {"the word the next check drives from read wrong once", Wrong::kDriveWord},
    };
    constexpr int kLed = 4;
    constexpr uint16_t kAllLow = 0x0000;  // every LED lit
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        settings.enableIoTest = 1;
        settings.pins.testEnable[wire::kButtonPin] = 1;  // the board button, high until pressed
        settings.pins.testType[wire::kButtonPin] = 0;
        settings.pins.defaultVoltage[wire::kButtonPin] = 1;
        settings.pins.testEnable[kLed] = 1;  // an LED, dark while high
        settings.pins.testType[kLed] = 1;
        settings.pins.defaultVoltage[kLed] = 1;
        uint16_t before = 0;
        op->onPowerCycle = [&] {
            before = BridgeAt(2).Pins();
            if (c.wrong == Wrong::kSavedWord) {
                BridgeAt(2).QueueGpioReads({kAllLow});
            }
        };
        bool closedByItself = false;
        ioCheck = [&](station::CQuantrelIoCheckSpecial& check) {
            emulator::Bridge& bridge = BridgeAt(check.hubPort);
            const int pin = check.currentPin;
            if (check.hubPort != 2) {
                AnswerIoCheck(check);
                return;
            }
            EXPECT_EQ((bridge.Pins() ^ before) & ~(1u << pin), 0u)
                << "other pins changed while pin " << pin << " is checked";
            if (pin == wire::kButtonPin && c.wrong == Wrong::kButtonLevel) {
                bridge.QueueGpioReads({static_cast<uint16_t>(bridge.Pins() & ~(1u << pin))});
                int polls = 0;
                Wait([&] { return !check.isVisible() || ++polls > 30; });
                closedByItself = !check.isVisible();
                if (check.isVisible()) {
                    check.findChild<QPushButton*>("IDCANCEL")->click();  // never pressed
                }
                return;
            }
            AnswerIoCheck(check);
            if (pin == kLed && c.wrong == Wrong::kDriveWord) {
                bridge.QueueGpioReads({kAllLow});
            }
        };
        Start();
        RunBatch();
        EXPECT_FALSE(closedByItself);
        const std::string line = LineOf(LogLines(), Serial(kStart + 1));
        const bool passes = c.wrong != Wrong::kButtonLevel;
        EXPECT_EQ(line.rfind(passes ? "Pass\t" : "NG\t", 0), 0u) << line;
        EXPECT_EQ(BridgeAt(2).Pins(), before);
    }
}

// The operator at the bench window: each box of the run is a real one, and
// while it waits the bench window's own buttons, clicked on screen, do
// what it asks; then the box's own button answers it.
class BenchOperator : public ui::QtPrompter {
public:
    explicit BenchOperator(emulator::BenchWindow& bench) : bench_(bench) {}

    int Ask(const platform::MessageBoxRequest& request) override {
        const QString text = QString::fromStdU16String(request.text);
        texts.push_back(text.toStdString());
        QTimer::singleShot(0, [this, text] { Act(text); });
        return QtPrompter::Ask(request);
    }

    // Clicks a row's button of the bench window on screen.
    void Click(int hubPort, const char* button) {
        auto* push = bench_.findChild<QPushButton*>(
            QString::fromStdString(run_testing::Port(hubPort)) + "." + button);
        ASSERT_NE(push, nullptr) << button;
        ClickOnScreen(push);
    }

    std::vector<std::string> texts;

private:
    void Act(const QString& text) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr) << text.toStdString();
        if (text.startsWith("Detected")) {
            ClickOnScreen(box->button(QMessageBox::Yes));
            return;
        }
        if (text.contains("Power On/Off")) {
            for (int port = 1; port <= kDevices; ++port) {
                Click(port, "Power cycle");
            }
        } else if (text.contains("USB 2.0 Port")) {
            atUsb2_ = true;
            for (int port = 1; port <= kDevices; ++port) {
                Click(port, "USB 2.0");
            }
        } else if (text.contains("speed error")) {
            static const QRegularExpression named(QStringLiteral("Port (\\d+) speed error"));
            for (auto match = named.globalMatch(text); match.hasNext();) {
                Click(match.next().captured(1).toInt(), atUsb2_ ? "USB 2.0" : "USB 3.0");
            }
        }
        ClickOnScreen(box->button(QMessageBox::Ok));
    }

    emulator::BenchWindow& bench_;
    bool atUsb2_ = false;
};

// A row power-cycled at the bench window comes back by itself once its off
// time has passed, with nobody enumerating (no timer of the station runs):
// the row reads its speed again and the station's window hears of the
// arrival.
TEST_F(ProductionRunTest, APowerCycledRowComesBackByItselfAndTheStationHearsOfIt) {
    std::vector<std::string> names;
    ForEachDevice([&](const std::string& device) { names.push_back(device); });
    emulator::BenchWindow benchWindow(*this->bench, names);
    benchWindow.show();
    op->confirmAnswer = IDCANCEL;  // the station waits, idle
    Start();
    ASSERT_TRUE(Pump([this] {
        return window->busy.load() == 0 && window->promptWindow &&
               window->promptWindow->isVisible();
    }));
    auto* row = qobject_cast<QLabel*>(
        static_cast<QGridLayout*>(benchWindow.layout())->itemAtPosition(2, 1)->widget());
    ASSERT_NE(row, nullptr);
    auto* cycle = benchWindow.findChild<QPushButton*>("port3.Power cycle");
    ASSERT_NE(cycle, nullptr);
    cycle->click();
    EXPECT_EQ(row->text(), "unplugged");
    window->deviceChanges.clear();
    platform::AdvanceVirtualClock(emulator::BenchWindow::kOffMicros);
    auto arrived = [this] {
        return std::count(window->deviceChanges.begin(), window->deviceChanges.end(),
                          WPARAM{DBT_DEVICEARRIVAL}) > 0;
    };
    QElapsedTimer real;
    real.start();
    while ((row->text() != "USB 3.0" || !arrived()) && real.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(row->text(), "USB 3.0");
    EXPECT_TRUE(arrived());
    EXPECT_TRUE(bench->IsPlugged("port3"));
}

// The bench window keeps its width as devices come and go, so that it
// stays where it was placed beside the station.
TEST_F(ProductionRunTest, TheBenchWindowKeepsItsWidthWhenDevicesAreUnplugged) {
    std::vector<std::string> names;
    ForEachDevice([&](const std::string& device) { names.push_back(device); });
    emulator::BenchWindow bench(*this->bench, names);
    bench.show();
    const int width = bench.sizeHint().width();
    ForEachDevice([this](const std::string& device) { this->bench->Unplug(device); });
    bench.Refresh();
    EXPECT_EQ(bench.sizeHint().width(), width);
}

TEST_F(ProductionRunTest, EveryPromptIsAnsweredAtTheBenchWindowAndASecondBatchNeedsNoRestart) {
    settings.enableIoTest = 1;
    settings.enableReadWriteTest = 1;
    settings.partitionFormatDisk = 1;
    settings.pins.testEnable[wire::kButtonPin] = 1;  // the board button, high until pressed
    settings.pins.testType[wire::kButtonPin] = 0;
    settings.pins.defaultVoltage[wire::kButtonPin] = 1;
    settings.pins.testEnable[4] = 1;  // an LED, dark while high
    settings.pins.testType[4] = 1;
    settings.pins.defaultVoltage[4] = 1;
    std::vector<std::string> names;
    ForEachDevice([&](const std::string& device) { names.push_back(device); });
    emulator::BenchWindow bench(*this->bench, names);
    bench.show();
    auto benchOperator = std::make_shared<BenchOperator>(bench);
    ui::SetPrompter(benchOperator);
    ioCheck = [&](station::CQuantrelIoCheckSpecial& check) {
        const int pin = check.currentPin;
        if (check.pins.testType[pin] == 0) {
            benchOperator->Click(check.hubPort, "Button");  // held down
            Wait([&] { return !check.isVisible(); });
            benchOperator->Click(check.hubPort, "Button");  // let go
        } else {
            auto* led =
                bench.findChild<QLabel*>(QString::fromStdString(run_testing::Port(check.hubPort)) +
                                         "." + station::CIOTest::PinName(pin));
            ASSERT_NE(led, nullptr);
            Wait([&] {
                bench.Refresh();
                return led->toolTip() == "lit";
            });
            ledsSeen += led->toolTip() == "lit";
            ClickOnScreen(
                check.findChild<QPushButton*>(led->toolTip() == "lit" ? "IDOK" : "IDCANCEL"));
        }
        if (check.isVisible()) {
            check.EndDialog(IDCANCEL);  // the bench never answered
        }
    };
    std::vector<std::string> banners;
    ui_testing::ScopedModalHandler script([&](ui::Dialog& dialog) {
        if (&dialog != window.get()) {
            Answer(dialog);
            return;
        }
        banners.push_back(RunBatch());
        for (int port = 1; port <= kDevices; ++port) {
            benchOperator->Click(port, "Plug fresh");
        }
        EXPECT_TRUE(Pump([&] { return window->promptWindow->banner()->isHidden(); }));
        banners.push_back(RunBatch());
        dialog.EndDialog(IDCANCEL);
    });
    ASSERT_TRUE(station::WriteStationSettings(settings));
    window = std::make_unique<run_testing::TestStation>();
    window->DoModal();

    EXPECT_EQ(banners, (std::vector<std::string>{"OK", "OK"}));
    EXPECT_EQ(ioChecks, 2 * 2 * kDevices);
    EXPECT_EQ(ledsSeen, 2 * kDevices);
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines, "Pass\t"), 2 * kDevices);
    for (int m = 0; m < 2 * kDevices; ++m) {
        const std::string line = LineOf(lines, Serial(kStart + m));
        EXPECT_EQ(line.rfind("Pass\t", 0), 0u) << line;
        EXPECT_NE(line.find("USB 2.0 Read/Write test Success"), std::string::npos) << line;
    }
}

}  // namespace

namespace {

// A device the list has no row for: on a port whose hub cannot be read
// (hub port 0), beyond the list's eight rows, or on port 1 of a second hub
// beside port 1's device. It is named by its letter and serial number and
// the count is not asked until the operator has replugged it; then the
// batch runs with a row for every device.
TEST_F(ProductionRunTest, ADeviceWithoutARowOfItsOwnIsNamedAndTheCountWaitsForItsReplug) {
    using Spec = emulator::BenchSpec;
    const struct {
        const char* name;
        std::function<void(Spec&)> place;
        std::function<void(emulator::Bench&)> setUp, replug;
        std::vector<int> named;  // the hub ports (as built) of the devices named
        const char* where;
    } cases[] = {
        {"hub port unreadable",
         [](Spec&) {},
         [](emulator::Bench& b) {
             emulator::PortFaults faults;
             faults.noDriverKey = true;
             b.Hub("hub")->SetFaults(4, faults);
             ASSERT_TRUE(b.Replug("port4", UsbSpeed::Super));
         },
         [](emulator::Bench& b) {
             b.Hub("hub")->SetFaults(4, {});
             ASSERT_TRUE(b.Replug("port4", UsbSpeed::Super));
         },
         {4},
         ", on no hub port the station can read"},
        {"beyond the rows",
         [](Spec& spec) {
             spec.hubs.front().options.ports = 10;
             spec.devices.back().port = 9;
         },
         {},
         [](emulator::Bench& b) { ASSERT_TRUE(b.Move("port8", "hub", 8, UsbSpeed::Super)); },
         {8},
         ", on hub port 9, beyond the list's rows"},
        {"a second hub's port 1",
         [](Spec& spec) {
             spec.hubs.push_back(
                 {"hub2", spec.hubs.front().upstream, 2, spec.hubs.front().options});
             spec.devices.back().hub = "hub2";
             spec.devices.back().port = 1;
         },
         {},
         [](emulator::Bench& b) { ASSERT_TRUE(b.Move("port8", "hub", 8, UsbSpeed::Super)); },
         {1, 8},
         ", on hub port 1 with another device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        bench.reset();
        Spec spec = emulator::DefaultBench();
        c.place(spec);
        bench = std::make_unique<emulator::Bench>(spec);
        if (c.setUp) {
            c.setUp(*bench);
        }
        op->texts.clear();
        Start();
        ASSERT_TRUE(Pump([this] { return !op->texts.empty(); }));
        const std::string said = op->texts.front();
        EXPECT_EQ(said.rfind("These devices have no row of their own in the list:\r\n", 0), 0u)
            << said;
        for (int port : c.named) {
            const char letter = static_cast<char>('E' + port - 1);
            EXPECT_NE(said.find(std::string(1, letter) + ": " + SerialOn(port) + c.where),
                      std::string::npos)
                << said;
        }
        // The polls go on silently: no count is asked, the message is not
        // said again.
        const int64_t from = platform::MonotonicMicros();
        ASSERT_TRUE(Pump([&] { return platform::MonotonicMicros() - from > 8 * 1000000; }));
        EXPECT_EQ(op->texts.size(), 1u) << [&] {
            std::string all;
            for (const std::string& text : op->texts) {
                all += text + "\n---\n";
            }
            return all;
        }();

        c.replug(*bench);
        EXPECT_EQ(RunBatch(), "OK");
        EXPECT_EQ(op->texts.at(1), "Detected    8 device ?");
        EXPECT_EQ(Count(LogLines(), "Pass\t"), kDevices);
        for (int port = 1; port <= kDevices; ++port) {
            EXPECT_EQ(window->portList->GetItemText(port - 1, station::kColHubPort),
                      QString::number(port));
        }
    }
}

}  // namespace

namespace {

// Labels the image cannot hold: every port fails unwritten, and each row
// shows the label scanned for it, never the master's serial that the port's
// record still carries.
TEST_F(ProductionRunTest, ARowWhoseLabelTheImageCannotHoldShowsTheLabel) {
    CEEP image;
    image.SetSerialNumber("TVX000000100", 12);
    station_testing::FillDescriptors(image);
    ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(imagePath).c_str()), 1);
    settings.enableBarCode = 1;
    for (int port = 1; port <= kDevices; ++port) {
        barcodes.push_back("SCANNED-SERIAL-" + std::to_string(port));
    }
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    for (int row = 0; row < kDevices; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(window->portList->GetItemText(row, station::kColSerial).toStdString(),
                  "SCANNED-SERIAL-" + std::to_string(row + 1));
        EXPECT_EQ(Result(row + 1), "Serial number does not fit the image");
    }
}

// A test too slow on every port: each row shows its own device's rates.
TEST_F(ProductionRunTest, ARowWhereEveryDeviceReadsTooSlowlyShowsItsOwnRates) {
    settings.enableReadWriteTest = 1;
    settings.minReadU30 = 1000000;  // every device reads too slowly
    op->onPowerCycle = [this] { ForEachDevice([this](auto& d) { bench->PowerCycle(d, 300000); }); };
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    const auto lines = LogLines();
    for (int port = 1; port <= kDevices; ++port) {
        SCOPED_TRACE(port);
        const std::string line = LineOf(lines, SerialOn(port));
        std::smatch rates;
        ASSERT_TRUE(std::regex_search(
            line, rates, std::regex("\tUSB 3.0\tRead:([0-9.]+)MB\tWrite:([0-9.]+)MB\tLowReadPort")))
            << line;
        EXPECT_EQ(window->portList->GetItemText(port - 1, station::kColSerial).toStdString(),
                  SerialOn(port));
        EXPECT_EQ(Result(port).toStdString(), "USB R/W test:NG->Write:" + rates.str(2) +
                                                  " MB/S->Read:" + rates.str(1) +
                                                  " MB/S->Bus type:3.0");
    }
}

}  // namespace
