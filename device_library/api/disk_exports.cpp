// The disk exports: the read/write test, the partition table and the
// format of a mounted volume.
#include <cstring>

#include "api/frame.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "disk/format.h"
#include "disk/partition.h"
#include "disk/sector_test.h"

using namespace zorvex;

namespace {

// The letter forms of the partition and format exports answer only while
// the table's first device has a letter, whatever letter is asked.
bool FirstDeviceHasLetter() {
    // Holding the generation keeps the copied table alive during the test. With no table, or no
    // record at index 0, the answer is false, which the callers turn into kZorvexBadArgument.
    Generation generation = Table().Current();
    DeviceRecord first;
    return generation && Table().Copy(generation, 0, &first) && first.firstLetter != 0;
}

}  // namespace

// The six result pointers are checked before the frame, so the test itself can write through them
// freely. Any bus type is admitted.
int ZorvexReadWriteSectorTestPhysical(int index, DWORD startSector, double* writeMBs,
                                      double* readMBs, int* compareError, int* lowReadPort,
                                      int* lowWritePort, int* errorDataPort, DWORD bytes,
                                      HWND progress, UINT message) {
    if (!writeMBs || !readMBs || !compareError || !lowReadPort || !lowWritePort || !errorDataPort) {
        return kZorvexBadArgument;
    }
    // The brace order must follow the member order of SectorTestOutputs: four of the six pointers
    // are int*, so swapping them would still compile.
    SectorTestOutputs out{writeMBs,    readMBs,      compareError,
                          lowReadPort, lowWritePort, errorDataPort};
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) {
        return ReadWriteSectorTest(record, startSector, out, bytes, progress, message);
    });
}

int ZorvexReadWriteSectorTest(char letter, DWORD startSector, double* writeMBs, double* readMBs,
                              int* compareError, int* lowReadPort, int* lowWritePort,
                              int* errorDataPort, DWORD bytes, HWND progress, UINT message) {
    return ZorvexReadWriteSectorTestPhysical(FindDeviceByLetter(letter), startSector, writeMBs,
                                             readMBs, compareError, lowReadPort, lowWritePort,
                                             errorDataPort, bytes, progress, message);
}

// The short form of the sector test: it starts at sector 0 and reports no progress. The port
// results go to locals, because the full form refuses null pointers, and are dropped on return.
int ZorvexReadWriteTestPhysical(int index, double* writeMBs, double* readMBs, int* compareError,
                                DWORD bytes) {
    int lowRead = 0;
    int lowWrite = 0;
    int errorPort = 0;
    return ZorvexReadWriteSectorTestPhysical(index, 0, writeMBs, readMBs, compareError, &lowRead,
                                             &lowWrite, &errorPort, bytes, nullptr, 0);
}

int ZorvexReadWriteTest(char letter, double* writeMBs, double* readMBs, int* compareError,
                        DWORD bytes) {
    return ZorvexReadWriteTestPhysical(FindDeviceByLetter(letter), writeMBs, readMBs, compareError,
                                       bytes);
}

// Has no first-letter test, so a device can be partitioned by index even when the table's first
// device has no letter. The letter form adds that test before it comes here.
int ZorvexWriteVendorPartitionPhysical(int index, int active, int partitionType, DWORD sector,
                                       HWND progress, UINT message) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        return WriteVendorPartition(record, active, partitionType, sector, progress, message);
    });
}

int ZorvexWriteVendorPartition(char letter, int active, int partitionType, DWORD sector,
                               HWND progress, UINT message) {
    if (!FirstDeviceHasLetter()) {
        return kZorvexBadArgument;
    }
    // A letter no device has gives a negative index, and is answered here before the per-device
    // frame is entered.
    int index = FindDeviceByLetter(letter);
    if (index < 0) {
        return kZorvexBadArgument;
    }
    return ZorvexWriteVendorPartitionPhysical(index, active, partitionType, sector, progress,
                                              message);
}

// Has no index form, since a format needs a mounted volume. The label and file system must both be
// non-empty, and are checked before any wait for the device.
int ZorvexFormatPartition(char letter, const WCHAR* label, const char* fileSystem, int quick,
                          int clusterSize, int compress, HWND progress, UINT message) {
    if (!FirstDeviceHasLetter()) {
        return kZorvexBadArgument;
    }
    int index = FindDeviceByLetter(letter);
    if (index < 0 || !label || !label[0] || !fileSystem || !fileSystem[0]) {
        return kZorvexBadArgument;
    }
    // The record goes unused: the helper works from the letter and the index. The frame is still
    // needed, since it confirms the index and holds the device's turn while the format runs.
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord&) {
        return FormatPartitionHelper(letter, index, label, fileSystem, quick,
                                     static_cast<DWORD>(clusterSize), compress, progress, message);
    });
}
