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
#include <optional>
#include <string>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "platform/registry_volatile.h"
#include "run/chosen_device.h"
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

inline constexpr uint32_t kFirmwareBytes = 0x6000;  // beyond the small area: the large one

// An Intel HEX file of firmware bytes from address 0.
inline std::vector<uint8_t> HexFirmware(const std::string& path, uint8_t seed) {
    std::vector<uint8_t> code(kFirmwareBytes);
    for (size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 8));
    }
    std::string text;
    char line[64];
    for (uint32_t at = 0; at < code.size(); at += 16) {
        uint8_t sum = 16 + (at >> 8) + (at & 0xFF);
        std::snprintf(line, sizeof line, ":10%04X00", at);
        text += line;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(line, sizeof line, "%02X", code[at + i]);
            text += line;
            sum += code[at + i];
        }
        std::snprintf(line, sizeof line, "%02X\r\n", static_cast<uint8_t>(-sum));
        text += line;
    }
    text += ":00000001FF\r\n";
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    code.resize(zorvex::wire::kLargeFirmwareArea, 0xFF);
    return code;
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
    // letters: the drive letters of the first devices ("E"), none by default.
    void MakeBench(const std::vector<emulator::BridgeOptions>& bridges,
                   const std::vector<std::string>& letters = {}) {
        std::vector<std::function<std::shared_ptr<emulator::UsbDevice>()>> makers;
        int port = 0;
        for (emulator::BridgeOptions options : bridges) {
            options.serial = emulator::DefaultBenchSerial(++port);
            makers.push_back([options] { return emulator::MakeBridge(options); });
        }
        bench.reset();
        emulator::BenchSpec spec = emulator::StationBench(makers);
        for (size_t i = 0; i < letters.size() && i < spec.devices.size(); ++i) {
            spec.devices[i].driveLetters = letters[i];
        }
        bench = std::make_unique<emulator::Bench>(spec);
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

    // Device `index` of a fresh enumeration as a tool's list keeps it: what
    // a job is given for the device the operator chose.
    static std::optional<station::ChosenDevice> DeviceAt(int index) {
        char letters[32] = {};
        const int count = ZorvexEnumDevicePhysical(letters, sizeof letters);
        std::optional<station::ChosenDevice> chosen;
        if (index < count) {
            chosen = station::ChosenDevice{station::IdentityOf(index, letters, sizeof letters),
                                           "Device " + std::to_string(index)};
        }
        ZorvexCloseDevicePhysical();
        return chosen;
    }
    // The index of the bridge on a hub port in a fresh enumeration, -1
    // when it is not there.
    int IndexOfPort(int port) {
        const std::string serial = Chip(port).UsbIdentity().serial;
        const int count = ZorvexEnumDevicePhysical(nullptr, 0);
        int found = -1;
        for (int i = 0; i < count; ++i) {
            char node[261] = {};
            ZorvexGetInstanceIDPhysical(i, node, 260, nullptr, 0);
            if (std::string(node).find("\\" + serial + "&") != std::string::npos) {
                found = i;
            }
        }
        ZorvexCloseDevicePhysical();
        return found;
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
