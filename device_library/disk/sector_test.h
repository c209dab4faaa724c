// The read/write test of a device's disk (and of its second disk when
// discovery folded one into the record): a pseudo-random pattern written
// and read back, timed, and compared. A disk without a volume letter gets
// the sector pass, which saves the area first (believed) and writes it back
// on every path once anything was written, read back by the same unit; a disk with a letter gets
// the file pass on a temporary file in the volume's root, deleted on every path.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

struct SectorTestOutputs {
    double* writeMBs;
    double* readMBs;
    int* compareError;
    int* lowReadPort;
    int* lowWritePort;
    int* errorDataPort;
};

// Runs the test on the record (the caller holds the device mutex). 0, or
// the failing step's code: -44/-5 sector steps, -97 the saved copy read
// without two agreeing reads (nothing written), -144 the area not back
// after a second write and read (it alone differs: before any step's
// code), -45/-42/-44 file steps, -46 the file could not be deleted, -133
// data differ, -42 the second disk cannot be opened, -2 no memory for the
// buffers.
int ReadWriteSectorTest(const DeviceRecord& record, DWORD startSector, const SectorTestOutputs& out,
                        DWORD bytes, HWND progress, UINT message);

// The comparison of the pattern with what came back, in steps of 1 MiB:
// 0, or -133 at the first difference.
int ComparePattern(const BYTE* pattern, const BYTE* readBack, uint64_t bytes);

// The generator the pattern and the file name are drawn from: 15-bit draws.
class PatternGenerator {
public:
    explicit PatternGenerator(uint32_t seed) : state_(seed) {}
    int Draw() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    uint32_t state_;
};

}  // namespace zorvex
