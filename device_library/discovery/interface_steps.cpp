// The per-interface steps the Windows NT discoveries share.
#include "discovery/interface_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/believed_read.h"
#include "core/device_table.h"
#include "discovery/devnode.h"
#include "transport/command_frame.h"
#include "win32/error.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

// Walks one level up (or down to the child) by id; a missing relative
// repeats the id and node of the level asked from.
void Relative(unsigned mode, const char* from, char (&id)[kIdLength], DEVINST* node,
              DEVINST fromNode) {
    // The fallback is written first and then overwritten: DevNodeAction replaces the text in
    // place, so id must already hold the id to start from.
    CopyField(id, from);
    *node = fromNode;
    if (DevNodeAction(mode, id)) {
        GetDevNodeRelative(6, id, node);
    }
}

}  // namespace

// The path buffer must hold kIdLength characters; its size cannot be checked here.
bool ReadInterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* data, char* path) {
    DWORD required = 0;
    // The sizing call is expected to fail for want of a buffer and to report the length in
    // required. Success, or a length smaller than the fixed structure, leaves nothing usable to
    // read.
    if (SetupDiGetDeviceInterfaceDetailA(list, data, nullptr, 0, &required, nullptr) ||
        required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        return false;
    }
    std::vector<uint8_t> block(required, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    // The API expects the size of the fixed structure here, not the length of the whole block, and
    // rejects the call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(list, data, detail, required, nullptr, nullptr)) {
        return false;
    }
    // The cast gives the pointer its array type back, from which CopyField takes its bound.
    CopyField(*reinterpret_cast<char(*)[kIdLength]>(path), detail->DevicePath);
    return true;
}

// Each level starts from the one before, so the order matters. If the parent has no parent,
// grandparentId repeats parentId, and the next step starts from that same id.
void TakeRelatives(DeviceRecord& record) {
    GetDevNodeRelative(6, record.instanceId, &record.devNode);
    Relative(1, record.instanceId, record.parentId, &record.parentDevNode, record.devNode);
    Relative(1, record.parentId, record.grandparentId, &record.grandparentDevNode,
             record.parentDevNode);
    Relative(1, record.grandparentId, record.greatGrandparentId, &record.greatGrandparentDevNode,
             record.grandparentDevNode);
    Relative(3, record.instanceId, record.childId, &record.childDevNode, record.devNode);
}

void TakeUsbIds(DeviceRecord& record) {
    unsigned vid = 0;
    unsigned pid = 0;
    char serial[kIdLength] = {};
    // A parent id of USB\VID_1A2B&PID_0C0D\123ABC gives 0x1A2B, 0x0C0D and "123ABC". The fixed
    // parts match by case, and the limit of 259 leaves room for the terminator.
    if (sscanf(record.parentId, "USB\\VID_%04x&PID_%04x\\%259s", &vid, &pid, serial) == 3) {
        record.usbVendorId = static_cast<uint16_t>(vid);
        record.usbProductId = static_cast<uint16_t>(pid);
        CopyField(record.usbSerial, serial);
    } else {
        // Taken unless all three parts were read: an id without a serial loses its parsed numbers
        // too.
        record.usbVendorId = wire::kVendorId;
        record.usbProductId = 0;
        record.usbSerial[0] = 0;
    }
}

// Compares the exact text, letter case included, unlike FoldTarget.
int32_t CountDuplicates(const char* instanceId) {
    int32_t count = 0;
    Table().ForEach([&](int, DeviceRecord& record) {
        if (std::strcmp(record.instanceId, instanceId) == 0) {
            ++count;
        }
    });
    return count;
}

bool ReadBelievedIdentity(uint8_t* buffer, size_t length,
                          const std::function<bool(uint8_t*)>& read) {
    // Not results: a request that failed, and one that ends the requests.
    constexpr int kFailed = 1;
    // Kept apart from kFailed so that the last callback can tell a device that will not answer
    // from a passing failure.
    constexpr int kEnded = 2;
    constexpr size_t kWords = wire::kIdentityVendor;
    constexpr size_t kWordsLength = 4;  // the vendor and model words
    // A single four-byte comparison covers both words only while the model directly follows the
    // vendor.
    static_assert(wire::kIdentityModel == wire::kIdentityVendor + 2);
    if (length < kWords + kWordsLength) {
        return false;
    }
    int result = ReadBelieved(
        buffer, length,
        [&](BYTE* into) {
            // Clears an older error code, which would otherwise be judged below if the request
            // fails without setting one.
            SetLastError(ERROR_SUCCESS);
            if (read(into)) {
                return 0;
            }
            DWORD error = GetLastError();
            return NoAnswerError(error) || error == ERROR_INVALID_FUNCTION ? kEnded : kFailed;
        },
        kFailed,
        [](const BYTE* a, const BYTE* b, size_t) {
            // Two answers agree when vendor and model match; the other identity bytes may differ.
            return std::equal(a + kWords, a + kWords + kWordsLength, b + kWords);
        },
        [](int failed) { return failed == kEnded; });
    return result == 0;
}

}  // namespace zorvex
