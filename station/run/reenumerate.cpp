// Finding the batch's devices again after a power cycle or a replug: the
// table is rebuilt and each port is matched to its device by the serial
// number the device carries in its configuration memory, since device
// indexes and even the order of devices may have changed. A port whose
// device is not found again is never used under its old index.
#include <array>
#include <memory>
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

// A device found by the re-enumeration, with the serial number its memory
// holds; empty when the memory could not be read (such a device matches no
// port).
struct Found {
    DWORD portNumber = 0, hubPort = 0, hubPortCount = 0, speed = 0;
    std::string serial;
    bool taken = false;
};

}  // namespace

int ProductionRun::FindDevices(bool needLetters) {
    ZorvexCloseDevicePhysical();
    std::vector<char> letters(static_cast<size_t>(count_) + 1);
    int found = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ThrowIfStopping();
        if (attempt > 0) {
            ZorvexCloseDevicePhysical();
        }
        Sleep(kSettleMs);
        ZorvexForceScanHardwareChanges();
        std::fill(letters.begin(), letters.end(), 0);
        Sleep(kSettleMs);
        found = ZorvexEnumDevicePhysical(letters.data(), count_);
        if (found != count_) {
            continue;
        }
        bool lettersReady = true;
        for (int i = 0; i < count_ && needLetters; ++i) {
            lettersReady = lettersReady && letters[static_cast<size_t>(i)] != 0;
        }
        if (lettersReady) {
            break;
        }
    }
    return found;
}

void ProductionRun::Reenumerate(Use use) {
    const int found = FindDevices(use == Use::IoCheck);
    if (found < 1) {
        throw RunStopped{u"no device of the batch was found again"};
    }
    std::vector<Found> devices(static_cast<size_t>(found));
    {
        auto image = std::make_unique<CEEP>();
        for (int i = 0; i < found; ++i) {
            Found& device = devices[static_cast<size_t>(i)];
            ZorvexGetUsbPortInfoPhysical(i, &device.portNumber, &device.hubPort,
                                         &device.hubPortCount, &device.speed);
            std::fill(std::begin(image->config), std::end(image->config), 0);
            if (ZorvexEepromReadPhysical(i, image->config, 0, kImageBytes, nullptr, 0) == 0) {
                char serial[kSerialBufferSize] = {};
                image->GetSerialNumber(serial, sizeof serial);
                device.serial = serial;
            }
        }
    }

    const UseRule rule = RuleOf(use);
    for (int m = 0; m < count_; ++m) {
        CEEP& port = ports_[m];
        char serial[kSerialBufferSize] = {};
        port.GetSerialNumber(serial, sizeof serial);
        Found* match = nullptr;
        for (Found& device : devices) {
            if (!serial[0] || device.taken || device.serial != serial) {
                continue;
            }
            match = &device;
            break;
        }
        const bool inRun = InRun(rule, port.status);
        if (match == nullptr) {
            // Its old index may now be another device's.
            port.deviceIndex = -1;
            if (inRun) {
                port.status = IDS_SEARCH_RELOAD_FAIL;
                AppendStatus(port, IDS_SEARCH_RELOAD_FAIL);
            }
            continue;
        }
        match->taken = true;
        port.deviceIndex = static_cast<int>(match - devices.data());
        port.usbSpeed = static_cast<int>(match->speed);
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
