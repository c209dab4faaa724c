// The read/write test workers of one port: the USB 3.0 one while the
// devices hang on USB 3.0 ports, the USB 2.0 one after the replug. Each
// writes, reads back and compares TestFileLength MB on the device's disk and
// holds the rates against the settings' minimums.
#include "device_library/zorvex.h"
#include "platform/clock.h"
#include "run/status_ids.h"
#include "run/workers.h"

namespace station {

namespace {

// What tells the two twins apart.
struct Phase {
    int lowestSpeed;  // speed code the port must run at, at least
    int StationSettings::*minRead;
    int StationSettings::*minWrite;
    UINT failId;
    UINT passId;
    const char* passFormat;
    const char* failFormat;
    const char* detailFormat;
};

constexpr Phase kUsb3{3,
                      &StationSettings::minReadU30,
                      &StationSettings::minWriteU30,
                      IDS_USB30_RW_FAIL,
                      IDS_USB30_RW_SUCCESS,
                      "\t%s\tUSB 3.0\tRead:%04.2fMB\tWrite:%04.2fMB\t",
                      "\tUSB 3.0 Read/Write test fail : %s",
                      "\tnRet=%d,nRetry=%d\tUSB 3.0\tRead:%04.2fMB\tWrite:%04.2fMB\tLowReadPort:%d"
                      "\tLowWritePort:%d\tErrorDataPort:%d\tUSB port is %d.0"};
constexpr Phase kUsb2{2,
                      &StationSettings::minReadU20,
                      &StationSettings::minWriteU20,
                      IDS_USB20_RW_FAIL,
                      IDS_USB20_RW_SUCCESS,
                      "\t%s\tUSB 2.0\tRead:%04.2fMB\tWrite:%04.2fMB\t",
                      "\tUSB 2.0 Read/Write test fail : %s",
                      "\tnRet=%d,nRetry=%d\tUSB 2.0\tRead:%04.2fMB\tWrite:%04.2fMB\tLowReadPort:%d"
                      "\tLowWritePort:%d\tErrorDataPort:%d\tUSB port is %d.0"};
constexpr unsigned kStartSectorRange = 0x80000;
constexpr DWORD kMegabyte = 1048576;

// The start sector is the first number of a generator seeded with the
// current second: the C standard's own example of rand() (RAND_MAX 32767),
// so it lies in 0..32767 and every port started within one second tests
// the same sectors. Each thread keeps its own state: a shared generator
// seeded by several threads at once would hand out whatever they race to.
DWORD StartSector(int64_t seconds) {
    const uint32_t next = static_cast<uint32_t>(seconds) * 1103515245u + 12345u;
    return (next / 65536u % 32768u) % kStartSectorRange;
}

void RunTest(CEEP& record, const Phase& phase) {
    const StationSettings& settings = Owner(record).settings;
    LogFragment fragment;
    double writeRate = 0, readRate = 0;
    int compareError = 0, lowRead = 0, lowWrite = 0, errorData = 0, result = 0;
    try {
        if (record.usbSpeed < phase.lowestSpeed) {
            throw StepFailed{IDS_ERROR_PORT_SPEED};
        }
        record.status = IDS_START_RW_TEST;
        SendProgress(record, IDS_START_RW_TEST, 0);
        const DWORD startSector = StartSector(platform::UnixSeconds());
        const DWORD bytes = static_cast<DWORD>(settings.testFileLength) * kMegabyte;
        result = ZorvexReadWriteSectorTestPhysical(record.deviceIndex, startSector, &writeRate,
                                                   &readRate, &compareError, &lowRead, &lowWrite,
                                                   &errorData, bytes, nullptr, 0);
        record.writeSpeed = writeRate;
        record.readSpeed = readRate;
        if (readRate < static_cast<unsigned>(settings.*phase.minRead)) {
            throw StepFailed{IDS_READ_LOW_SPEED};
        }
        if (writeRate < static_cast<unsigned>(settings.*phase.minWrite)) {
            throw StepFailed{IDS_WRITE_LOW_SPEED};
        }
        if (compareError != 0) {
            throw StepFailed{IDS_RW_VERIFY_FAIL};
        }
        if (result != 0) {
            throw StepFailed{phase.failId};
        }
        SendProgress(record, phase.passId, 100);
        record.status = phase.passId;
        fragment.AppendF(phase.passFormat, StatusText(phase.passId).c_str(), readRate, writeRate);
        fragment.Commit(record);
    } catch (const StepFailed& failure) {
        const UINT status = failure.statusId;
        if (LogsFailureDetail(status)) {
            fragment.AppendF(phase.failFormat, StatusText(status).c_str());
            fragment.AppendF(phase.detailFormat, result, 0, readRate, writeRate, lowRead, lowWrite,
                             errorData, record.usbSpeed);
        }
        fragment.CommitAsIs(record);
        record.status = status;
        SendProgress(record, status, 0);
    }
}

}  // namespace

DWORD ReadWriteTestUsb3Thread(LPVOID record) {
    RunTest(*static_cast<CEEP*>(record), kUsb3);
    return 0;
}

DWORD ReadWriteTestUsb2Thread(LPVOID record) {
    RunTest(*static_cast<CEEP*>(record), kUsb2);
    return 0;
}

}  // namespace station
