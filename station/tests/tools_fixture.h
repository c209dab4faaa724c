// The engineering tools' tests: the real tool dialogs driven by control id,
// the real device library, bridges on an emulated station bench on the
// virtual clock, message boxes to a test prompter and file dialogs to a
// test chooser.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "platform/registry_volatile.h"
#include "station_testing.h"
#include "ui/timer.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace tools_testing {

inline emulator::BridgeOptions Flash() {
    emulator::BridgeOptions options;
    options.diskSectors = 1 << 22;
    return options;
}

inline emulator::BridgeOptions Eeprom() {
    emulator::BridgeOptions options = Flash();
    options.flashPart.clear();
    options.memoryKind = zorvex::wire::kMemory64K;
    return options;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class ToolsTest : public station_testing::StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        setenv("TAVRIX_REGISTRY_DB", Path("registry.db").c_str(), 1);
        platform::CloseRegistryDatabase();
        platform::UseVirtualClock(1709640000LL * 1000000);
    }
    void TearDown() override {
        bench.reset();
        platform::UseRealClock();
        platform::CloseRegistryDatabase();
        unsetenv("TAVRIX_REGISTRY_DB");
        StationTest::TearDown();
    }

    // A station bench with these bridges on hub ports 1, 2, ...
    void MakeBench(const std::vector<emulator::BridgeOptions>& bridges) {
        std::vector<std::function<std::shared_ptr<emulator::UsbDevice>()>> makers;
        int port = 0;
        for (emulator::BridgeOptions options : bridges) {
            options.serial = emulator::DefaultBenchSerial(++port);
            makers.push_back([options] { return emulator::MakeBridge(options); });
        }
        bench.reset();
        bench = std::make_unique<emulator::Bench>(emulator::StationBench(makers));
    }
    emulator::Bridge& Chip(int port = 1) {
        return *emulator::BridgeOn(*bench, "port" + std::to_string(port));
    }
    // The commands an enumeration sends to the bridge on port 1: a fault
    // set to the count + n hits the nth command of an operation.
    int EnumerationCommands() {
        const int before = Chip().CommandCount();
        char letters[32] = {};
        ZorvexEnumDevicePhysical(letters, sizeof letters);
        ZorvexCloseDevicePhysical();
        return Chip().CommandCount() - before;
    }

    // Runs the GUI and the virtual clock until done() holds.
    static bool Pump(const std::function<bool()>& done) {
        return station_testing::PumpUntil(done, 60000);
    }

    std::unique_ptr<emulator::Bench> bench;
    ui_testing::ScopedPrompter prompter;
    ui_testing::ScopedFileChooser chooser;
};

}  // namespace tools_testing
