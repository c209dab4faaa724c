// Every port keeps its own device: found again after each power cycle and
// replug by its serial number (believed from two agreeing reads) and, where
// the device stays in its port, by that port; labels scanned in the order of
// the hub's ports; every counted device with a row of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "device_library/zorvex.h"
#include "emulator/usb.h"
#include "run/passed_scans.h"
#include "run_fixture.h"
#include "serial_fault.h"
#include "zorvex/wire.h"

namespace {

using emulator::UsbSpeed;
using run_testing::kDevices;
using run_testing::Port;

std::string Label(int hubPort) {
    return "LBL-" + std::to_string(hubPort);
}

// Barcode mode with every optional phase: the power cycle and the I/O check
// (an LED), the partition and both read/write tests, the labels scanned in
// the order of the hub's ports.
class PortMatchingTest : public run_testing::RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        settings.enableBarCode = 1;
        settings.enableIoTest = 1;
        settings.enableReadWriteTest = 1;
        settings.partitionFormatDisk = 1;
        settings.pins.testEnable[4] = 1;  // an LED, dark while high
        settings.pins.testType[4] = 1;
        settings.pins.defaultVoltage[4] = 1;
        ioCheck = [this](station::CQuantrelIoCheckSpecial& check) { AnswerIoCheck(check); };
        for (int port = 1; port <= kDevices; ++port) {
            barcodes.push_back(Label(port));
        }
        op->onPowerCycle = [this] {
            busyAtPowerCycle = Busy();
            ForEachDevice([this](auto& d) { bench->PowerCycle(d, 300000); });
            if (afterBenchStep) {
                afterBenchStep();
            }
        };
        op->onReplugUsb2 = [this] {
            busyAtReplug = Busy();
            replugUsb2();
            if (afterBenchStep) {
                afterBenchStep();
            }
        };
    }

    // The time each bridge has spent busy, by the hub port it started on.
    std::map<int, int64_t> Busy() const {
        std::map<int, int64_t> busy;
        for (int port = 1; port <= kDevices; ++port) {
            busy[port] = bridges.at(port)->PhysicalMicros();
        }
        return busy;
    }
    // Keeps each bridge by the hub port it starts on: a device moved at
    // the bench is still found.
    void KeepBridges() {
        for (int port = 1; port <= kDevices; ++port) {
            bridges[port] = &BridgeAt(port);
        }
    }
    // One read of the serial of the bridge on `from` brings in `to`'s
    // label, once.
    void AlterNextSerialRead(int from, int to) {
        emulator::Bridge& bridge = *bridges.at(from);
        bridge.SetFaults(
            station_testing::SerialReadOnceAs(bridge, Label(from), static_cast<char>('0' + to)));
    }

    // What the operator does at the USB 2.0 prompt: by default, each device
    // replugged into its own port at USB 2.0.
    std::function<void()> replugUsb2 = [this] {
        ForEachDevice([this](auto& d) { bench->Replug(d, UsbSpeed::High); });
    };
    std::function<void()> afterBenchStep;
    std::map<int, emulator::Bridge*> bridges;
    std::map<int, int64_t> busyAtPowerCycle, busyAtReplug;
};

// What the emulator says each bridge did in each read/write phase, and the
// verdicts where the operator meets them: a passed port's own bridge ran
// both tests and was the one safely removed; a port that failed says why in
// its own row and log line. A 4 MB test keeps a bridge busy for tens of
// milliseconds on the link; finding the devices again, microseconds.
class PortVerdicts {
public:
    static constexpr int64_t kRanTestMicros = 5000;

    // failed: the ports expected to fail as not found, each in its row.
    static void Expect(run_testing::RunTest& test, const std::map<int, int64_t>& atPowerCycle,
                       const std::map<int, int64_t>& atReplug, const std::map<int, int64_t>& atEnd,
                       const std::map<int, emulator::Bridge*>& bridges,
                       const std::vector<std::string>& lines, const std::set<int>& failed,
                       const std::function<QString(int)>& result) {
        const std::set<int> present = StillEnumerated(bridges);
        for (int port = 1; port <= kDevices; ++port) {
            SCOPED_TRACE("hub port " + std::to_string(port));
            const std::string line = LineOf(lines, Label(port));
            const int64_t usb3 = atReplug.at(port) - atPowerCycle.at(port);
            const int64_t usb2 = atEnd.at(port) - atReplug.at(port);
            if (failed.count(port) != 0) {
                EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
                EXPECT_NE(line.find("Search device reload fail!!!"), std::string::npos) << line;
                EXPECT_EQ(result(port), "Search device reload fail!!!");
                EXPECT_EQ(present.count(port), 1u) << "a failed device is not removed";
                continue;
            }
            EXPECT_EQ(line.rfind("Pass\t", 0), 0u) << line;
            EXPECT_GE(usb3, kRanTestMicros) << "its own bridge ran its USB 3.0 test";
            EXPECT_GE(usb2, kRanTestMicros) << "its own bridge ran its USB 2.0 test";
            EXPECT_EQ(bridges.at(port)->UsbIdentity().serial, Label(port));
            EXPECT_EQ(present.count(port), 0u) << "its own bridge was safely removed";
        }
    }
    static std::string LineOf(const std::vector<std::string>& lines, const std::string& label) {
        for (const std::string& line : lines) {
            if (line.find("\t" + label + "\t") != std::string::npos) {
                return line;
            }
        }
        return "(none)";
    }

private:
    // The hub ports (where each bridge started) of the bridges the library
    // still finds.
    static std::set<int> StillEnumerated(const std::map<int, emulator::Bridge*>& bridges) {
        std::set<int> present;
        const int count = ZorvexEnumDevicePhysical(nullptr, 0);
        for (int i = 0; i < count; ++i) {
            char id[261] = {};
            ZorvexGetInstanceIDPhysical(i, id, 260, nullptr, 0);
            for (const auto& [port, bridge] : bridges) {
                if (std::string(id).find(bridge->UsbIdentity().serial) != std::string::npos) {
                    present.insert(port);
                }
            }
        }
        ZorvexCloseDevicePhysical();
        return present;
    }
};

class AlteredSerialTest : public PortMatchingTest, public testing::WithParamInterface<bool> {
protected:
    void RunAndExpect(const std::set<int>& failed) {
        KeepBridges();
        Start();
        EXPECT_EQ(RunBatch(), failed.empty() ? "OK" : "N/G");
        PortVerdicts::Expect(*this, busyAtPowerCycle, busyAtReplug, Busy(), bridges, LogLines(),
                             failed, [this](int port) { return Result(port); });
    }
};

// At each finding again (after the power cycle, and after the replug into
// USB 2.0 ports) one read of one bridge's memory brings in its serial
// number altered to another port's label. The read that follows disagrees,
// so no port is given another port's device: every port passes on its own
// bridge's tests. Every pair, with the I/O check on (the devices are found
// again for it) and off (for the USB 3.0 test).
TEST_P(AlteredSerialTest, OneAlteredSerialReadNeverGivesAPortAnotherDevice) {
    const bool ioCheck = GetParam();
    for (int from = 1; from <= kDevices; ++from) {
        for (int to = 1; to <= kDevices; ++to) {
            if (from == to) {
                continue;
            }
            SCOPED_TRACE(Label(from) + " read as " + Label(to));
            TearDown();
            SetUp();
            settings.enableIoTest = ioCheck ? 1 : 0;
            afterBenchStep = [this, from, to] { AlterNextSerialRead(from, to); };
            RunAndExpect({});
            EXPECT_EQ(bridges.at(from)->MemoryReadsAltered(), 2) << "once at each finding again";
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(IoCheck, AlteredSerialTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// A device whose memory now holds another port's label (every read
// agreeing): where devices stay in their ports, the label's own port keeps
// its own device and the device's port fails by name (its label put back
// before the replug); after the replug, where only the serial tells a
// device, two devices carry the label and its port is refused too. No port
// passes on another bridge's test, and only passed ports' bridges are
// removed.
TEST_F(PortMatchingTest, ADeviceCarryingAnotherPortsLabelIsNeverThatPortsDevice) {
    const struct {
        const char* name;
        bool ioCheck;
        int changedAt;                  // bench step: 1 the power cycle, 2 the replug
        std::set<int> failed, usb3Ran;  // the failed ports, and whose bridges ran USB 3.0
    } cases[] = {
        {"after the power cycle, I/O check on", true, 1, {1}, {}},
        {"after the power cycle, I/O check off", false, 1, {1}, {}},
        {"after the replug into USB 2.0 ports", true, 2, {1, 3}, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        settings.enableIoTest = c.ioCheck ? 1 : 0;
        int steps = 0;
        afterBenchStep = [this, &steps, &c] {
            emulator::Bridge& first = *bridges.at(1);
            const uint32_t at = station_testing::SerialLastCharacterAt(
                first, Label(1 + 2 * (steps >= c.changedAt)));
            if (++steps == c.changedAt) {
                first.WriteMemory(at, {'3'});
            } else if (steps > c.changedAt) {
                first.WriteMemory(at, {'1'});
            }
        };
        KeepBridges();
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        const auto end = Busy();
        const auto lines = LogLines();
        for (int port = 1; port <= kDevices; ++port) {
            SCOPED_TRACE(port);
            const std::string line = PortVerdicts::LineOf(lines, Label(port));
            const int64_t usb3 = busyAtReplug.at(port) - busyAtPowerCycle.at(port);
            const int64_t usb2 = end.at(port) - busyAtReplug.at(port);
            if (c.failed.count(port) == 0) {
                EXPECT_EQ(line.rfind("Pass\t", 0), 0u) << line;
                EXPECT_GE(usb3, PortVerdicts::kRanTestMicros);
                EXPECT_GE(usb2, PortVerdicts::kRanTestMicros);
                continue;
            }
            EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
            EXPECT_NE(line.find("Search device reload fail!!!"), std::string::npos) << line;
            EXPECT_EQ(Result(port), "Search device reload fail!!!");
            EXPECT_EQ(usb3 >= PortVerdicts::kRanTestMicros, c.usb3Ran.count(port) == 1) << usb3;
            EXPECT_LT(usb2, PortVerdicts::kRanTestMicros);
        }
    }
}

// A second hub with USB 2.0 ports, where the operator puts the devices in
// other port numbers (device N into port 9 - N): each port finds its own
// device there by its serial number and its own bridge runs its test.
TEST_F(PortMatchingTest, TheReplugIntoOtherPortsOfAnotherHubFindsEachDeviceBySerial) {
    bench.reset();
    emulator::BenchSpec spec = emulator::DefaultBench();
    emulator::HubSpec usb2{"usb2", spec.hubs.front().upstream, 2, spec.hubs.front().options};
    usb2.options.superSpeed = false;
    spec.hubs.push_back(usb2);
    bench = std::make_unique<emulator::Bench>(spec);
    replugUsb2 = [this] {
        ForEachDevice([this](const std::string& d) {
            const int port = std::stoi(d.substr(4));
            ASSERT_TRUE(bench->Move(d, "usb2", kDevices + 1 - port, UsbSpeed::High)) << d;
        });
    };
    KeepBridges();
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    PortVerdicts::Expect(*this, busyAtPowerCycle, busyAtReplug, Busy(), bridges, LogLines(), {},
                         [this](int port) { return Result(port); });
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(window->portList->GetItemText(port - 1, station::kColHubPort).toStdString(),
                  std::to_string(port) + "(USB 2.x)");
    }
}

// A device moved at the power cycle to a port no port of the batch has (a
// second hub's port 1, whose number on its hub is port 1's): its port
// fails by name and no other port is affected, with the I/O check on and
// off.
TEST_F(PortMatchingTest, ADeviceOnAHubPortNoPortHasFailsItsPortOnly) {
    for (bool ioCheck : {true, false}) {
        SCOPED_TRACE(ioCheck ? "I/O check on" : "I/O check off");
        TearDown();
        SetUp();
        bench.reset();
        emulator::BenchSpec spec = emulator::DefaultBench();
        spec.hubs.push_back({"hub2", spec.hubs.front().upstream, 2, spec.hubs.front().options});
        bench = std::make_unique<emulator::Bench>(spec);
        settings.enableIoTest = ioCheck ? 1 : 0;
        int steps = 0;
        afterBenchStep = [this, &steps] {
            if (++steps == 1) {
                ASSERT_TRUE(bench->Move("port3", "hub2", 1, UsbSpeed::Super));
            }
        };
        KeepBridges();
        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        PortVerdicts::Expect(*this, busyAtPowerCycle, busyAtReplug, Busy(), bridges, LogLines(),
                             {3}, [this](int port) { return Result(port); });
    }
}

// The labels are asked for in the order of the hub's ports, each prompt
// naming its port, whatever the device table's order: a device that came
// back last, and devices plugged in from port 8 down to port 1. The label
// scanned for hub port N is what the device in hub port N carries, each
// "Pass" line names its device's own serial, and only labels that passed
// are remembered (hub port 5's device is gone at the power cycle).
TEST_F(PortMatchingTest, TheLabelScannedForAHubPortGoesToTheDeviceInIt) {
    const struct {
        const char* name;
        std::function<void(emulator::Bench&)> plug;
        int lastInTable;
    } cases[] = {
        {"hub port 3 back last", [](emulator::Bench& b) { ASSERT_TRUE(b.PowerCycle("port3", 0)); },
         3},
        {"plugged from port 8 down",
         [](emulator::Bench& b) {
             for (int port = kDevices; port >= 1; --port) {
                 ASSERT_TRUE(b.Unplug(Port(port)));
             }
             for (int port = kDevices; port >= 1; --port) {
                 ASSERT_TRUE(b.Plug(Port(port)));
             }
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        barcodePorts.clear();
        settings.enableIoTest = 0;
        settings.partitionFormatDisk = 0;
        op->onPowerCycle = [this] {
            busyAtPowerCycle = Busy();
            ForEachDevice([this](auto& d) {
                d == "port5" ? bench->Unplug(d) : bench->PowerCycle(d, 300000);
            });
        };
        KeepBridges();
        c.plug(*bench);
        // The table's order is the case's.
        const int count = ZorvexEnumDevicePhysical(nullptr, 0);
        ASSERT_EQ(count, kDevices);
        DWORD number = 0, hubPort = 0, ports = 0, speed = 0;
        ASSERT_EQ(ZorvexGetUsbPortInfoPhysical(kDevices - 1, &number, &hubPort, &ports, &speed), 0);
        ZorvexCloseDevicePhysical();
        ASSERT_EQ(static_cast<int>(hubPort), c.lastInTable);

        Start();
        EXPECT_EQ(RunBatch(), "N/G");
        std::vector<std::string> named;
        for (int port = 1; port <= kDevices; ++port) {
            named.push_back("Hub port " + std::to_string(port));
        }
        EXPECT_EQ(barcodePorts, named);
        const auto lines = LogLines();
        for (int port = 1; port <= kDevices; ++port) {
            SCOPED_TRACE(port);
            const std::string serial = bridges.at(port)->UsbIdentity().serial;
            EXPECT_EQ(serial, Label(port));
            const std::string line = PortVerdicts::LineOf(lines, serial);
            EXPECT_EQ(line.rfind(port == 5 ? "NG\t" : "Pass\t" + serial + "\t", 0), 0u) << line;
            EXPECT_EQ(station::LookUpScan(Label(port)).passedOn.empty(), port == 5);
        }
    }
}

// A device that leaves after the count was confirmed (power-cycled as the
// operator answers) still has its row, which shows its failure.
TEST_F(PortMatchingTest, ADeviceThatDropsOutAfterTheCountShowsItsFailureInItsRow) {
    settings.enableIoTest = 0;
    settings.enableReadWriteTest = 0;
    op->onConfirm = [this] { bench->PowerCycle("port4", 60 * 1000000); };
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    EXPECT_EQ(window->portList->GetItemText(3, station::kColHubPort), "4");
    EXPECT_EQ(window->portList->GetItemText(3, station::kColSerial), "LBL-4");
    const QString result = Result(4);
    EXPECT_FALSE(result.isEmpty() || result == "Waiting" || result.startsWith("Configure Success"))
        << result.toStdString();
    const std::string line = PortVerdicts::LineOf(LogLines(), Label(4));
    EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
}

}  // namespace
