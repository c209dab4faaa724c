// The disk-information, ISO-image and data-writing exports: the vendor
// disk sizes, the ISO image into the CD-ROM image area, the background
// data writers and the synchronous sector writers.
#include <memory>

#include "api/frame.h"
#include "api/letter_form.h"
#include "device_library/zorvex.h"
#include "disk/data_write.h"
#include "disk/iso_image.h"
#include "disk/partition.h"
#include "disk/secure_area.h"
#include "transport/commands.h"

using namespace zorvex;

namespace {

// Checks the caller's arguments for the disk-size, ISO and data-write exports, then hands the work
// to the per-device frame, which here admits USB devices only. Data writes take one of two paths:
// StartWriter fills a context and leaves the transfer to a background thread, while WriteNow calls
// its sector writer inside the frame and returns that writer's result. Each letter export resolves
// the letter and ends in its index form, so the two forms share one set of rules. The buffer and
// sector-range tests come before the frame, so a bad buffer is refused without waiting for a
// device.
bool BadData(const BYTE* data, DWORD bytes) {
    // Zero needs its own test: 0 % kSectorBytes is 0, so an empty buffer would otherwise pass as
    // whole sectors.
    return !data || bytes == 0 || bytes % kSectorBytes != 0;
}

// Returns as soon as the writer is started, so kZorvexOk means the write has begun, not that it
// succeeded.
int StartWriter(int index, const BYTE* data, DWORD bytes, HWND notify, UINT message,
                DWORD startSector, bool cdrom) {
    if (BadData(data, bytes) || !SectorRangeFits(startSector, bytes)) {
        return kZorvexBadArgument;
    }
    // The generation form is used because the write outlives this call: the context keeps its own
    // hold on the generation, and with it the record's handles stay open for the thread.
    return RunPerDeviceOfGeneration(
        index, BusCheck::UsbOnly, [&](const Generation& generation, const DeviceRecord& record) {
            uint64_t limit = GetIsoImageLimit(record);
            uint64_t sectors = bytes / kSectorBytes;
            // Both writers are held to the limit by length, but only the CD-ROM writer by end
            // position. With a limit of 1000, 200 sectors from sector 900 end at 1100: refused for
            // CD-ROM, passed here for ATA. The sum is made in 64 bits, so a high start sector
            // cannot wrap.
            if (sectors > limit || (cdrom && startSector + sectors > limit)) {
                return static_cast<int>(kZorvexBadArgument);
            }
            auto context = std::make_unique<DataWriteContext>();
            context->generation = generation;
            context->record = record;
            context->window = notify;
            context->message = message;
            // Only the pointer is stored, no copy of the bytes is made here, so the caller must
            // keep the buffer alive and unchanged until the write has ended.
            context->data = const_cast<BYTE*>(data);
            context->bytes = bytes;
            context->startSector = startSector;
            bool started =
                StartDataWrite(context, cdrom ? CdRomDataWriteThread : AtaDataWriteThread);
            return static_cast<int>(started ? kZorvexOk : kZorvexNoRoom);
        });
}

using SectorWriter = int (*)(const DeviceRecord&, uint64_t, const BYTE*, DWORD, HWND, UINT);

// The synchronous path: the device's turn is held for as long as the writer runs, and the writer
// alone decides between the vendor and SCSI commands. No ISO image limit is applied here.
int WriteNow(int index, DWORD startSector, const BYTE* data, DWORD bytes, HWND progress,
             UINT message, SectorWriter writer) {
    if (BadData(data, bytes) || !SectorRangeFits(startSector, bytes)) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        return writer(record, startSector, data, bytes, progress, message);
    });
}

// The letter forms check the buffer before the lookup.
template <auto IndexForm, typename... Args>
int DataByLetter(char letter, const BYTE* data, DWORD bytes, Args... args) {
    // The buffer appears twice in a call: once for this check and again inside args for the index
    // form, whose argument order differs between the writers.
    return BadData(data, bytes) ? kZorvexBadArgument
                                : IndexForm(FindDeviceByLetter(letter), args...);
}

}  // namespace

int ZorvexGetVendorDiskInfoPhysical(int index, ULONGLONG* combinedSize, ULONGLONG* publicSize,
                                    ULONGLONG* secureSize) {
    // The pointer test is passed as the frame's argument check, so a wrong index or bus type is
    // reported ahead of a null pointer.
    return RunPerDevice(
        index, BusCheck::UsbOnly,
        [&] { return combinedSize && publicSize && secureSize ? 0 : kZorvexBadArgument; },
        [&](const DeviceRecord& record) {
            SecureSplit split;
            int result = ReadSecureSplit(record, &split);
            // The outputs are written only on success. The secure size is what the public part
            // leaves: 1000 combined with 600 public gives 400.
            if (result == kZorvexOk) {
                *combinedSize = split.combined;
                *publicSize = split.publicSize;
                *secureSize = split.combined - split.publicSize;
            }
            return result;
        });
}

int ZorvexGetVendorDiskInfo(char letter, ULONGLONG* combinedSize, ULONGLONG* publicSize,
                            ULONGLONG* secureSize) {
    return ByLetter<ZorvexGetVendorDiskInfoPhysical>(letter, combinedSize, publicSize, secureSize);
}

int ZorvexVirtualWriteISOPhysical(int index, const WCHAR* isoPath, HWND progress, UINT message) {
    // Tested before the frame, so a null or empty path gives kZorvexBadArgument even when the
    // library has not started.
    if (!isoPath || !isoPath[0]) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        return WriteIsoImage(record, isoPath, progress, message);
    });
}

int ZorvexVirtualWriteISO(char letter, const WCHAR* isoPath, HWND progress, UINT message) {
    return ByLetter<ZorvexVirtualWriteISOPhysical>(letter, isoPath, progress, message);
}

int ZorvexWriteCDRomDataPhysical(int index, const BYTE* data, DWORD bytes, HWND notify,
                                 UINT message, DWORD startSector) {
    return StartWriter(index, data, bytes, notify, message, startSector, true);
}

int ZorvexWriteCDRomData(char letter, const BYTE* data, DWORD bytes, HWND notify, UINT message,
                         DWORD startSector) {
    return DataByLetter<ZorvexWriteCDRomDataPhysical>(letter, data, bytes, data, bytes, notify,
                                                      message, startSector);
}

int ZorvexWriteATADataPhysical(int index, const BYTE* data, DWORD bytes, HWND notify, UINT message,
                               DWORD startSector) {
    return StartWriter(index, data, bytes, notify, message, startSector, false);
}

int ZorvexWriteATAData(char letter, const BYTE* data, DWORD bytes, HWND notify, UINT message,
                       DWORD startSector) {
    return DataByLetter<ZorvexWriteATADataPhysical>(letter, data, bytes, data, bytes, notify,
                                                    message, startSector);
}

int ZorvexWriteDiskSectorVendorPhysical(int index, DWORD startSector, const BYTE* data, DWORD bytes,
                                        HWND progress, UINT message) {
    return WriteNow(index, startSector, data, bytes, progress, message, WriteSectorsVendorHelper);
}

int ZorvexWriteDiskSectorVendor(char letter, DWORD startSector, const BYTE* data, DWORD bytes,
                                HWND progress, UINT message) {
    return DataByLetter<ZorvexWriteDiskSectorVendorPhysical>(letter, data, bytes, startSector, data,
                                                             bytes, progress, message);
}

int ZorvexWriteDiskSectorSCSIPhysical(int index, DWORD startSector, const BYTE* data, DWORD bytes,
                                      HWND progress, UINT message) {
    return WriteNow(index, startSector, data, bytes, progress, message, WriteSectorsScsiHelper);
}

int ZorvexWriteDiskSectorSCSI(char letter, DWORD startSector, const BYTE* data, DWORD bytes,
                              HWND progress, UINT message) {
    return DataByLetter<ZorvexWriteDiskSectorSCSIPhysical>(letter, data, bytes, startSector, data,
                                                           bytes, progress, message);
}
