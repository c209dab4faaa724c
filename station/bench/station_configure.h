// The station's configure worker on bench ports, as the run starts it: one
// record per port, copied from an image with firmware, its owner a run
// context whose sink shows nothing.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_image/ceep.h"
#include "device_library/zorvex.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/wait_stats.h"
#include "run/production_run.h"
#include "run/status_ids.h"
#include "run/workers.h"

namespace bench_support {

class QuietSink : public station::RunSink {
public:
    void ShowCell(int, int, const std::u16string&) override {}
    bool AskOperator(const std::string&) override { return true; }
    bool CheckPin(const CEEP&, int) override { return true; }
    void ShowProgress(const CEEP&, UINT, int) override {}
    void ShowError(const std::u16string&) override {}
    void EndRun(bool, const std::u16string&) override {}
};

class StationPorts {
public:
    // A firmware one byte past the small area, so the station writes the
    // large one (0xB800 bytes) as it does for such an image.
    static constexpr int kFirmwareBytes = 0x5C01;

    explicit StationPorts(int count) : records_(new CEEP[count]) {
        std::vector<BYTE> firmware(kFirmwareBytes);
        for (size_t i = 0; i < firmware.size(); ++i) {
            firmware[i] = static_cast<BYTE>(i * 13 + i / 256);
        }
        const char serial[] = "BENCH0000000001";
        image_.SetSerialNumber(serial, static_cast<int>(sizeof serial - 1));
        ok_ = image_.SetFirmware(firmware.data(), kFirmwareBytes) == 1;
        settings_.partitionFormatDisk = 0;
    }

    bool ok() const { return ok_; }

    // Runs the station's configure worker on port index's device; true
    // when the port ends configured.
    bool Configure(int index) {
        CEEP& record = records_[index];
        record = image_;
        record.deviceIndex = index;
        record.hubPort = index + 1;
        record.logText[0] = 0;
        record.owner = &context_;
        station::ConfigurePortThread(&record);
        return record.status == station::IDS_CONFIGURE_SUCCESS;
    }

private:
    CEEP image_;
    std::unique_ptr<CEEP[]> records_;
    station::StationSettings settings_;
    QuietSink sink_;
    station::PortContext context_{settings_, sink_};
    bool ok_ = false;
};

// The bridges on ports 1..count of the default bench, once the library has
// found every one; empty when it did not.
inline std::vector<emulator::Bridge*> BenchBridges(const emulator::Bench& bench, int count) {
    std::vector<emulator::Bridge*> bridges;
    if (ZorvexEnumDevicePhysical(nullptr, 0) != count) {
        return bridges;
    }
    for (int port = 1; port <= count; ++port) {
        bridges.push_back(emulator::BridgeOn(bench, "port" + std::to_string(port)));
    }
    return bridges;
}

// How long past their ends the bridge's waits and the calling port
// thread's sleeps have run: a loaded host wakes both late, and that time is
// the host's, not the software's nor the device's.
inline int64_t HostLateMicros(const emulator::Bridge& bridge) {
    return bridge.LateMicros() + platform::ThreadSleepLateMicros();
}

// Runs port(index) for the first `ports` ports at once, each on a thread of
// its own as the station runs them; true when every one returned true.
inline bool RunPortsAtOnce(int ports, const std::function<bool(int index)>& port) {
    std::vector<char> passed(static_cast<size_t>(ports), 0);
    std::vector<std::thread> workers;
    for (int index = 0; index < ports; ++index) {
        workers.emplace_back([&, index] { passed[index] = port(index); });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return std::find(passed.begin(), passed.end(), 0) == passed.end();
}

}  // namespace bench_support
