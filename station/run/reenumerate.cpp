// Finding the batch's devices again after a power cycle or a replug: the
// table is rebuilt and each port is matched to its device by the serial
// number the device carries in its configuration memory (believed only when
// two reads agree) and, where the device stays in its port, by that port
// too, since device indexes and even the order of devices may have
// changed. A port whose device is not found again, or that two devices
// could be, is never used under its old index.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_library/zorvex.h"
#include "platform/text.h"
#include "run/production_run.h"
#include "run/status_ids.h"
#include "win32/time.h"
#include "zorvex/wire.h"

namespace station {

namespace {

constexpr int kAttempts = 30;
constexpr DWORD kSettleMs = 500;
constexpr int kSerialBufferSize = 260;
constexpr DWORD kImageBytes = zorvex::wire::kImageSize;

struct UseRule {
    std::array<UINT, 4> inRun;  // the statuses of the ports the check concerns; 0 ends
    int speed;                  // 0: no speed check
    UINT rightSpeed;            // 0: unchanged
    UINT wrongSpeed;
};

UseRule RuleOf(ProductionRun::Use use) {
    switch (use) {
        case ProductionRun::Use::IoCheck:
            return {{IDS_CONFIGURE_SUCCESS, IDS_SET_PARTITION_SUCCESS}, 0, 0, 0};
        case ProductionRun::Use::Usb3Check:
            return {{IDS_CHECK_IO_CORRECT, IDS_CONFIGURE_SUCCESS, IDS_SET_PARTITION_SUCCESS},
                    3,
                    0,
                    IDS_USB30_PORT_ERROR};
        case ProductionRun::Use::Usb3Retry:
            return {{IDS_CHECK_IO_CORRECT, IDS_CONFIGURE_SUCCESS, IDS_SET_PARTITION_SUCCESS,
                     IDS_USB30_PORT_ERROR},
                    3,
                    IDS_SEARCH_RELOAD,
                    IDS_USB30_PORT_ERROR};
        case ProductionRun::Use::Usb2Check:
            return {{IDS_USB30_RW_SUCCESS}, 2, 0, IDS_USB20_PORT_ERROR};
        case ProductionRun::Use::Usb2Retry:
            return {{IDS_USB30_RW_SUCCESS, IDS_USB20_PORT_ERROR},
                    2,
                    IDS_SEARCH_RELOAD,
                    IDS_USB20_PORT_ERROR};
    }
    return {{}, 0, 0, 0};
}

bool InRun(const UseRule& rule, DWORD status) {
    for (UINT id : rule.inRun) {
        if (id != 0 && status == id) {
            return true;
        }
    }
    return false;
}

// Where a device stays in its port (after the power cycle, for the I/O
// check and the USB 3.0 test) it must be found in that port; the replug
// for USB 2.0 may bring a device to any port of any hub, where only its
// serial number tells it.
bool StaysInItsPort(ProductionRun::Use use) {
    return use == ProductionRun::Use::IoCheck || use == ProductionRun::Use::Usb3Check ||
           use == ProductionRun::Use::Usb3Retry;
}

// A device found by the re-enumeration: where it is, when the library could
// tell, and the serial number its memory holds, when two reads agreed on it.
struct Found {
    bool placed = false;
    DWORD portNumber = 0, hubPort = 0, hubPortCount = 0, speed = 0;
    std::optional<std::string> serial;
    bool Read() const { return placed && serial.has_value(); }
};

std::vector<Found> ReadDevices(int count) {
    std::vector<Found> devices(static_cast<size_t>(std::max(count, 0)));
    auto image = std::make_unique<CEEP>();
    for (int i = 0; i < count; ++i) {
        Found& device = devices[static_cast<size_t>(i)];
        device.placed = ZorvexGetUsbPortInfoPhysical(i, &device.portNumber, &device.hubPort,
                                                     &device.hubPortCount, &device.speed) == 0;
        std::fill(std::begin(image->config), std::end(image->config), 0);
        // The export answers only bytes two reads agreed on: one reply
        // altered on its way never names another port's device.
        if (ZorvexEepromReadPhysical(i, image->config, 0, kImageBytes, nullptr, 0) == 0) {
            char serial[kSerialBufferSize] = {};
            image->GetSerialNumber(serial, sizeof serial);
            device.serial = serial;
        }
    }
    return devices;
}

// The hub port together with the hub it is on: the running port number
// tells the hubs apart, the port count checks it.
bool InPortOf(const CEEP& port, const Found& device) {
    return device.placed && static_cast<int>(device.hubPort) == port.hubPort &&
           static_cast<int>(device.portNumber) == port.portNumber &&
           static_cast<int>(device.hubPortCount) == port.hubPortCount;
}

// Each port's device: the one device that carries its serial number (and,
// where devices stay in their ports, sits in its port) and that no other
// port could take. -1: none, or more than one; such a port is never given
// a device by guess.
std::vector<int> MatchPorts(CEEP* ports, int count, const std::vector<Found>& devices,
                            bool stayed) {
    std::vector<std::vector<int>> candidates(static_cast<size_t>(count));
    std::vector<int> claims(devices.size(), 0);
    for (int m = 0; m < count; ++m) {
        char serial[kSerialBufferSize] = {};
        ports[m].GetSerialNumber(serial, sizeof serial);
        for (size_t i = 0; i < devices.size(); ++i) {
            const Found& device = devices[i];
            if (serial[0] == 0 || !device.Read() || *device.serial != serial ||
                (stayed && !InPortOf(ports[m], device))) {
                continue;
            }
            candidates[static_cast<size_t>(m)].push_back(static_cast<int>(i));
            ++claims[i];
        }
    }
    std::vector<int> matched(static_cast<size_t>(count), -1);
    for (int m = 0; m < count; ++m) {
        const std::vector<int>& found = candidates[static_cast<size_t>(m)];
        if (found.size() == 1 && claims[static_cast<size_t>(found.front())] == 1) {
            matched[static_cast<size_t>(m)] = found.front();
        }
    }
    return matched;
}

// The attempts end early once the count is whole (with every letter, when
// asked) and every device told its place and a believed serial number; a
// device whose reads never agree costs each attempt its reads, and after
// the last attempt the run goes on with what was found (empty: none).
template <class StopCheck>
std::vector<Found> FindDevices(int count, bool needLetters, StopCheck throwIfStopping) {
    ZorvexCloseDevicePhysical();
    std::vector<char> letters(static_cast<size_t>(count) + 1);
    int found = 0;
    std::vector<Found> devices;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        throwIfStopping();
        if (attempt > 0) {
            ZorvexCloseDevicePhysical();
        }
        Sleep(kSettleMs);
        ZorvexForceScanHardwareChanges();
        std::fill(letters.begin(), letters.end(), 0);
        Sleep(kSettleMs);
        found = ZorvexEnumDevicePhysical(letters.data(), count);
        devices.clear();
        if (found != count) {
            continue;
        }
        bool lettersReady = true;
        for (int i = 0; i < count && needLetters; ++i) {
            lettersReady = lettersReady && letters[static_cast<size_t>(i)] != 0;
        }
        if (!lettersReady) {
            continue;
        }
        devices = ReadDevices(found);
        if (std::all_of(devices.begin(), devices.end(), [](const Found& d) { return d.Read(); })) {
            break;
        }
    }
    if (found < 1) {
        return {};
    }
    if (devices.empty()) {
        devices = ReadDevices(found);
    }
    return devices;
}

}  // namespace

void ProductionRun::Reenumerate(Use use) {
    const std::vector<Found> devices =
        FindDevices(count_, use == Use::IoCheck, [this] { ThrowIfStopping(); });
    if (devices.empty()) {
        throw RunStopped{u"no device of the batch was found again"};
    }
    const std::vector<int> matched = MatchPorts(ports_, count_, devices, StaysInItsPort(use));
    const UseRule rule = RuleOf(use);
    for (int m = 0; m < count_; ++m) {
        CEEP& port = ports_[m];
        const int index = matched[static_cast<size_t>(m)];
        const bool inRun = InRun(rule, port.status);
        if (index < 0) {
            // Its old index may now be another device's.
            port.deviceIndex = -1;
            if (inRun) {
                port.status = IDS_SEARCH_RELOAD_FAIL;
                AppendStatus(port, IDS_SEARCH_RELOAD_FAIL);
            }
            continue;
        }
        port.deviceIndex = index;
        port.usbSpeed = static_cast<int>(devices[static_cast<size_t>(index)].speed);
        if (rule.speed == 0) {
            continue;
        }
        SetCell(port.hubPort - 1, kColHubPort,
                platform::WidenBytes(std::to_string(port.hubPort) + "(USB " +
                                     std::to_string(port.usbSpeed) + ".x)"));
        if (!inRun) {
            continue;
        }
        const UINT assigned = port.usbSpeed == rule.speed ? rule.rightSpeed : rule.wrongSpeed;
        if (assigned != 0) {
            port.status = assigned;
            AppendStatus(port, assigned);
        }
    }
}

}  // namespace station
