// The engineering writer's write pass.
#include "run/quillmark_write.h"

#include <cstdio>

#include "device_library/zorvex.h"
#include "zorvex/wire.h"

namespace station {

namespace {

std::string Line(const char* format, int result) {
    char text[96];
    std::snprintf(text, sizeof text, format, result);
    return text;
}

std::string WriteEnumerated(const QuillmarkWriteJob& job) {
    BYTE info[zorvex::wire::kChipInfoSize] = {};
    const int chip = ZorvexGetChipInfoDataPhysical(job.deviceIndex, info);
    if (chip != 0) {
        return Line("Write EEProm error->get chip type error : nRet=%d", chip);
    }
    int locked = 0;
    const int lockCheck = ZorvexChipLockCheckPhysical(job.deviceIndex, &locked);
    // Only a flash part has a lock state; an EEPROM bridge answers the
    // check with an error and takes the write all the same.
    if (lockCheck != 0 && info[zorvex::wire::kInfoFlashFitted] != 0) {
        return Line("Write EEProm error->check protect error : nRet1=%d", lockCheck);
    }
    if (job.unlockSpi) {
        const int unlock = ZorvexChipLockPhysical(job.deviceIndex, 0);
        if (unlock != 0) {
            return Line("Write EEProm error->unlock SPI error : nRet1=%d", unlock);
        }
    }
    const int write =
        ZorvexEepromWritePhysical(job.deviceIndex, job.bytes.data(), 0,
                                  static_cast<DWORD>(job.bytes.size()), job.progress, 0);
    if (write != 0) {
        return Line("Write EEProm error->read EEPROM error : nRet0=%d", write);
    }
    return "Write EEProm Successfully";
}

}  // namespace

std::string QuillmarkWrite(const QuillmarkWriteJob& job) {
    char letters[32] = {};
    if (ZorvexEnumDevicePhysical(letters, sizeof letters) <= 0) {
        ZorvexCloseDevicePhysical();
        return "Device not found";
    }
    std::string line = WriteEnumerated(job);
    ZorvexCloseDevicePhysical();
    return line;
}

}  // namespace station
