// The firmware-area rules and the chip-model tables of image files.
#include "image_layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace config_image {

bool IsAcceptedModel(DWORD model) {
    switch (model) {
        case 0x6D13:
        case 0x6D12:
        case 0x1E20:
        case 0x4F66:
        case 0x4F64:
            return true;
        default:
            return false;
    }
}

DWORD ModelOfSdtIndex(BYTE index) {
    // The engineering writer's chip list, in its order; indexes 1 to 3 name
    // models that image files may not carry.
    static constexpr DWORD kModels[] = {0x4F64, 0x4C31, 0x5A39, 0x4C5D, 0x6D13, 0x4F64, 0x4F66};
    return index < std::size(kModels) ? kModels[index] : kDefaultModel;
}

int AreaForInstall(int length) {
    return length <= kSmallArea ? kSmallArea : kLargeArea;
}

int AreaForStoredLength(uint32_t length) {
    return length <= kZeroedFrom || length == kSmallArea ? kSmallArea : kLargeArea;
}

BYTE* NewFirmwareArea(int size, bool zeroTail) {
    BYTE* area = new (std::nothrow) BYTE[size];
    if (area == nullptr) {
        return nullptr;
    }
    std::memset(area, 0xFF, size);
    if (zeroTail) {
        std::memset(area + kZeroedFrom, 0, kSmallArea - kZeroedFrom);
    }
    return area;
}

DWORD FindFirmwareVersion(const BYTE* data, size_t size) {
    // "Vemko", one byte skipped, then the version most significant byte first.
    static constexpr char kTag[] = "Vemko";
    constexpr size_t kTagged = 5 + 1 + 4;
    for (size_t i = 0; i + kTagged <= size; ++i) {
        if (std::memcmp(data + i, kTag, 5) == 0) {
            const BYTE* v = data + i + 6;
            return (static_cast<DWORD>(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
        }
    }
    return 0;
}

}  // namespace config_image
