// GPIO through plain READ(10) commands for bridges on the SCSI bus.
#include "chip/gpio_channel.h"

#include <cstring>

#include "transport/commands.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

// The three helpers share one chain of reads in RunChannel and differ in the final LBA and in what
// they take from the sector it returns. Setting carries its data in the LBA itself, so the bytes
// read back are ignored.
constexpr uint32_t kSector = wire::kSectorSize;

// The enable sequence and the final read; the status sector on success.
bool RunChannel(const DeviceRecord& record, uint32_t lba, uint8_t* sector) {
    // The first failed enable stops the chain, so the request LBA goes out only after all of them
    // succeeded.
    for (uint32_t enable : wire::kGpioEnableSequence) {
        std::memset(sector, 0, kSector);
        if (!ScsiRead10(record, enable, sector, kSector, 0)) {
            return false;
        }
    }
    std::memset(sector, 0, kSector);
    return ScsiRead10(record, lba, sector, kSector, 0) != 0;
}

}  // namespace

int SetGpioHelper(const DeviceRecord& record, uint32_t word) {
    uint8_t sector[kSector];
    // Only the low 16 bits travel: 0x12345 adds 0x2345 to the base LBA.
    return RunChannel(record, wire::kGpioSetLba + (word & 0xFFFF), sector) ? kZorvexOk
                                                                           : kZorvexFailed;
}

// The pin word is big-endian in the sector: bytes 0x12, 0x34 give 0x1234.
int GetGpioHelper(const DeviceRecord& record, uint16_t* word) {
    uint8_t sector[kSector];
    if (!RunChannel(record, wire::kGpioStatusLba, sector)) {
        return kZorvexFailed;
    }
    *word = static_cast<uint16_t>(sector[wire::kStatusPins] << 8 | sector[wire::kStatusPins + 1]);
    return kZorvexOk;
}

int GpioIdentifyHelper(const DeviceRecord& record, uint8_t* identity) {
    uint8_t sector[kSector];
    if (!RunChannel(record, wire::kGpioStatusLba, sector)) {
        return kZorvexFailed;
    }
    std::memcpy(identity + wire::kIdentityVendor, sector + wire::kStatusVendor, 4);
    return kZorvexOk;
}

}  // namespace zorvex
