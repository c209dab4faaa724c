// The station's configure steps on one port, through the library's exports
// in the order the station's configure worker calls them, for the
// benchmarks that time them against the bridges' physical floor.
#pragma once

#include <algorithm>
#include <vector>

#include "zorvex_library.h"

namespace bench_support {

constexpr DWORD kImageBytes = 0x100;
constexpr DWORD kFirmwareArea = 0xB800;
constexpr DWORD kBlock = kImageBytes + kFirmwareArea;
// Image bytes 11..13: the firmware marker and checksum, written last.
constexpr DWORD kMarkerAddress = 11;
constexpr DWORD kMarkerBytes = 3;
constexpr size_t kChipInfoHasFlash = 11;

// An image and firmware that no erased or stale memory matches.
inline std::vector<BYTE> PatternBlock() {
    std::vector<BYTE> block(kBlock);
    for (DWORD i = 0; i < kBlock; ++i) {
        block[i] = static_cast<BYTE>(i * 13 + i / 256);
    }
    return block;
}

class ConfigureSteps {
public:
    explicit ConfigureSteps(const testing_support::ZorvexLibrary& lib)
        : enumerate(ZORVEX_EXPORT(lib, ZorvexEnumDevicePhysical)),
          close(ZORVEX_EXPORT(lib, ZorvexCloseDevicePhysical)),
          chipInfo_(ZORVEX_EXPORT(lib, ZorvexGetChipInfoDataPhysical)),
          lock_(ZORVEX_EXPORT(lib, ZorvexChipLockPhysical)),
          erase_(ZORVEX_EXPORT(lib, ZorvexEraseChipPhysical)),
          write_(ZORVEX_EXPORT(lib, ZorvexWriteDirectPhysical)),
          read_(ZORVEX_EXPORT(lib, ZorvexReadDirectPhysical)) {}

    decltype(&::ZorvexEnumDevicePhysical) enumerate;
    decltype(&::ZorvexCloseDevicePhysical) close;

    // Unlock, erase, image and firmware written in one go, read back and
    // compared.
    bool WriteAndVerify(int index, const std::vector<BYTE>& block) const {
        std::vector<BYTE> back(block.size());
        const DWORD length = static_cast<DWORD>(block.size());
        return lock_(index, 0) == 0 && erase_(index, nullptr, 0) == 0 &&
               write_(index, block.data(), 0, length, nullptr, 0) == 0 &&
               read_(index, back.data(), 0, length, nullptr, 0) == 0 && back == block;
    }

    // The whole phase as the station's worker runs it: chip information,
    // then WriteAndVerify with the marker bytes still blank, the marker
    // written, the image read back and compared, and the flash relocked.
    bool Configure(int index, const std::vector<BYTE>& block) const {
        BYTE info[16] = {};
        if (chipInfo_(index, info) < 0) {
            return false;
        }
        std::vector<BYTE> blank = block;
        std::fill_n(blank.begin() + kMarkerAddress, kMarkerBytes, BYTE{0xFF});
        std::vector<BYTE> image(kImageBytes);
        bool ok = WriteAndVerify(index, blank) &&
                  write_(index, block.data() + kMarkerAddress, kMarkerAddress, kMarkerBytes,
                         nullptr, 0) == 0 &&
                  read_(index, image.data(), 0, kImageBytes, nullptr, 0) == 0 &&
                  std::equal(image.begin(), image.end(), block.begin());
        return ok && (info[kChipInfoHasFlash] != 1 || lock_(index, 1) == 0);
    }

private:
    decltype(&::ZorvexGetChipInfoDataPhysical) chipInfo_;
    decltype(&::ZorvexChipLockPhysical) lock_;
    decltype(&::ZorvexEraseChipPhysical) erase_;
    decltype(&::ZorvexWriteDirectPhysical) write_;
    decltype(&::ZorvexReadDirectPhysical) read_;
};

}  // namespace bench_support
