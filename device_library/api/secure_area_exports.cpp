// The secure area's sizing (by sectors or percent of the combined size)
// and cleaning exports.
#include <cstdint>

#include "api/frame.h"
#include "api/letter_form.h"
#include "device_library/zorvex.h"
#include "disk/secure_area.h"

using namespace zorvex;

namespace {

// The common start: geometry and the capacity reply, then the work.
template <typename Work>
int WithSplit(int index, Work work) {
    // The work runs only once the split has been read; a failed read returns its own code instead,
    // so the callers below can use the split without checking it.
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        SecureSplit split;
        int result = ReadSecureSplit(record, &split);
        return result == kZorvexOk ? work(record, split) : result;
    });
}

}  // namespace

int ZorvexCleanSecurityDiskPhysical(int index, int quick, int cleanPublic, HWND progress,
                                    UINT message) {
    return WithSplit(index, [&](const DeviceRecord& record, const SecureSplit& split) {
        return CleanSecureArea(record, split, quick != 0, cleanPublic != 0, progress, message);
    });
}

int ZorvexCleanSecurityDisk(char letter, int quick, int cleanPublic, HWND progress, UINT message) {
    return ByLetter<ZorvexCleanSecurityDiskPhysical>(letter, quick, cleanPublic, progress, message);
}

int ZorvexSetSecurityDiskSizePhysical(int index, DWORD secureSectorsLow, DWORD secureSectorsHigh) {
    // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
    // High 1 and low 16 give 4294967312 sectors.
    uint64_t secure = uint64_t{secureSectorsHigh} << 32 | secureSectorsLow;
    return WithSplit(index, [&](const DeviceRecord& record, const SecureSplit& split) {
        // The whole combined size cannot be secure by sectors: the public
        // area keeps at least one.
        if (secure >= split.combined) {
            // The cast gives both returns of the lambda one type, which its deduced result needs.
            return static_cast<int>(kZorvexSizeDoesNotFit);
        }
        return SizeSecureArea(record, split, secure);
    });
}

int ZorvexSetSecurityDiskSize(char letter, DWORD secureSectorsLow, DWORD secureSectorsHigh) {
    return ByLetter<ZorvexSetSecurityDiskSizePhysical>(letter, secureSectorsLow, secureSectorsHigh);
}

int ZorvexSetSecurityDiskPercentagePhysical(int index, int percent) {
    return WithSplit(index, [&](const DeviceRecord& record, const SecureSplit& split) {
        // Tested inside the work, so a split that can't be read is reported first, even for a bad
        // percentage. Unlike the sector form, 100 passes and asks for the whole combined size.
        if (percent < 0 || percent > 100) {
            return static_cast<int>(kZorvexSizeDoesNotFit);
        }
        // Multiplying before dividing keeps the fraction until the end, and the result rounds down
        // to a whole sector: 25 percent of 1001 sectors gives 250.
        uint64_t secure = uint64_t(percent) * split.combined * 512 / 100 / 512;
        return SizeSecureArea(record, split, secure);
    });
}

int ZorvexSetSecurityDiskPercentage(char letter, int percent) {
    return ByLetter<ZorvexSetSecurityDiskPercentagePhysical>(letter, percent);
}
