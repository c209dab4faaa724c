// The engineering writer's write pass.
#include "run/quillmark_write.h"

#include <cstdio>

#include "device_library/zorvex.h"
#include "zorvex/wire.h"

namespace station {

namespace {

// The format must hold exactly one int conversion such as %d; text beyond 95 characters is cut
// off, still terminated.
std::string Line(const char* format, int result) {
    char text[96];
    std::snprintf(text, sizeof text, format, result);
    return text;
}

// Needs the device table still open from the enumeration that gave index, and leaves closing it to
// the caller, so each step can return at its first failure.
std::string WriteEnumerated(const QuillmarkWriteJob& job, int index) {
    BYTE info[zorvex::wire::kChipInfoSize] = {};
    const int chip = ZorvexGetChipInfoDataPhysical(index, info);
    if (chip != 0) {
        return Line("Write EEProm error->get chip type error : nRet=%d", chip);
    }
    int locked = 0;
    // With a result of 5, a part whose flash byte is 1 ends here with "nRet1=5", while one whose
    // byte is 0 goes on to the write.
    const int lockCheck = ZorvexChipLockCheckPhysical(index, &locked);
    // Only a flash part has a lock state; an EEPROM bridge answers the
    // check with an error and takes the write all the same.
    if (lockCheck != 0 && info[zorvex::wire::kInfoFlashFitted] != 0) {
        return Line("Write EEProm error->check protect error : nRet1=%d", lockCheck);
    }
    if (job.unlockSpi) {
        const int unlock = ZorvexChipLockPhysical(index, 0);
        if (unlock != 0) {
            return Line("Write EEProm error->unlock SPI error : nRet1=%d", unlock);
        }
    }
    const int write = ZorvexEepromWritePhysical(
        index, job.bytes.data(), 0, static_cast<DWORD>(job.bytes.size()), job.progress, 0);
    if (write != 0) {
        return Line("Write EEProm error->read EEPROM error : nRet0=%d", write);
    }
    return "Write EEProm Successfully";
}

}  // namespace

std::string QuillmarkWrite(const QuillmarkWriteJob& job) {
    const FoundDevice found = EnumerateChosenDevice(job.device);
    // A negative index means no device was settled on; the refusal, when there is one, says why.
    if (found.index < 0) {
        ZorvexCloseDevicePhysical();
        return found.refusal.empty() ? "Device not found" : found.refusal;
    }
    std::string line = WriteEnumerated(job, found.index);
    // Closed only now because the index counts within the open table.
    ZorvexCloseDevicePhysical();
    return line;
}

}  // namespace station
