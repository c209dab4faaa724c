// The station's settings as the production run reads them: plain values,
// no storage (setup/station_settings.h reads and writes them in the
// program's profile).
#pragma once

#include <array>

namespace station {

constexpr int kPinCount = 16;  // P1_0..P1_7, then P3_0..P3_7
constexpr int kMaxRate = 50000;
// The read/write test moves TestFileLength MB as one 32-bit byte count, so
// 4095 MB is the most it can move; 4096 would wrap to 0.
constexpr int kMinTestFileLength = 1;
constexpr int kMaxTestFileLength = 4095;

struct PinTable {
    std::array<int, kPinCount> testEnable{};      // 1: the pin takes part in the GPIO check
    std::array<int, kPinCount> testType{};        // 0 Button, 1 LED
    std::array<int, kPinCount> defaultVoltage{};  // 0 Low, 1 High

    bool operator==(const PinTable&) const = default;
};

struct StationSettings {
    int minReadU20 = 16;  // MB/s, 0..50000
    int minWriteU20 = 16;
    int minReadU30 = 32;
    int minWriteU30 = 32;
    int forceUsb20Test = 0;
    int spiProtectedMode = 0;
    int enableBarCode = 0;        // serial numbers from a barcode per device
    int enableReadWriteTest = 0;  // USB 3.0 and 2.0 read/write tests after configuring
    int partitionFormatDisk = 0;  // partition table after configuring
    int testFileLength = 64;      // MB moved by the read/write test, 1..4095
    int enableIoTest = 0;         // the GPIO pin check after configuring
    int enableFwUpdate = 0;
    PinTable pins;

    bool operator==(const StationSettings&) const = default;
};

}  // namespace station
