// The configure worker of one port: unlocks the bridge's flash, writes the
// batch's image (with the bridge's firmware when the image carries one)
// into its configuration memory, reads it back and compares, locks the
// flash again and checks that it reads locked, and partitions the disk when the settings ask for
// it. The erase-to-verify sequence is tried three times as a whole.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "device_library/zorvex.h"
#include "platform/text.h"
#include "run/memory_write.h"
#include "run/status_ids.h"
#include "run/workers.h"
#include "zorvex/wire.h"

namespace station {

namespace {

namespace wire = zorvex::wire;

constexpr int kTries = 3;
constexpr DWORD kImageBytes = wire::kImageSize;

// What a failure carries into the fragment: the last result (a device code,
// or for a compare 1 or -1) and the tries made.
struct StepState {
    int lastResult = 0;
    int tries = 0;
};

// Tries a device call up to three times; a negative result is a failed
// try. Throws StepFailed{failId} after the third.
template <class Call>
void Retry(StepState& state, UINT failId, Call call) {
    for (state.tries = 0; state.tries < kTries;) {
        state.lastResult = call();
        ++state.tries;
        if (state.lastResult >= 0) {
            return;
        }
    }
    throw StepFailed{failId};
}

class Configurer {
public:
    explicit Configurer(CEEP& record) : record_(record), index_(record.deviceIndex) {}

    void Run() {
        record_.status = IDS_START_CONFIGURE;
        char serial[260] = {};
        record_.GetField(CEEP::kFieldSerialNumber, serial, sizeof serial);
        fragment_.Append(platform::WidenBytes(serial));
        SendProgress(record_, IDS_GETTING_CHIP_INFO, 5);
        BYTE chipInfo[wire::kChipInfoSize] = {};
        Retry(state_, IDS_CHIP_INFO_ERROR,
              [&] { return ZorvexGetChipInfoDataPhysical(index_, chipInfo); });
        Retry(state_, IDS_ERASE_FLASH_FAILED, [&] { return ZorvexChipLockPhysical(index_, 0); });

        if (!record_.IsFwExist()) {
            DWORD noFirmware = 0xFFFFFFFF;
            record_.SetField(CEEP::kFieldMarkerBytes, &noFirmware, sizeof noFirmware);
        }
        WriteMemory(record_.IsFwExist() != 0);

        if (RelockWanted(chipInfo)) {
            // The flash left unprotected would let any stray write reach the
            // configuration: a port whose flash does not read locked at the
            // end fails.
            const MemoryWriteOutcome relock = RelockFlash(index_);
            state_.lastResult = relock.lastResult;
            state_.tries = relock.tries;
            if (!relock.ok) {
                throw StepFailed{IDS_CONFIGURE_FAIL};
            }
        }
        SendProgress(record_, IDS_CONFIGURE_SUCCESS, 100);
        record_.status = IDS_CONFIGURE_SUCCESS;
        fragment_.AppendF("\t%s\t", StatusText(IDS_CONFIGURE_SUCCESS).c_str());

        if (Owner(record_).settings.partitionFormatDisk != 0) {
            Retry(state_, IDS_SET_PARTITION_FAIL, [&] {
                SendProgress(record_, IDS_SET_PARTITION, 0);
                const int result = ZorvexWriteVendorPartitionPhysical(index_, 1, 7, 0, nullptr, 0);
                if (result == 0) {
                    SendProgress(record_, IDS_SET_PARTITION_SUCCESS, 100);
                }
                return result;
            });
            record_.status = IDS_SET_PARTITION_SUCCESS;
            fragment_.AppendF("\t%s\t", StatusText(IDS_SET_PARTITION_SUCCESS).c_str());
        }
        fragment_.Commit(record_);
    }

    void Fail(UINT status) {
        if (LogsFailureDetail(status)) {
            fragment_.AppendF("\t%s", StatusText(status).c_str());
            fragment_.AppendF("\tnRet=%d,nRetry=%d\tRead:%04.2fMB\tWrite:%04.2fMB\t",
                              state_.lastResult, state_.tries, 0.0, 0.0);
        }
        fragment_.CommitAsIs(record_);
        record_.status = status;
        SendProgress(record_, status, 0);
    }

private:
    // The shared erase-write-verify routine, each step reported as this
    // worker's row and each failure under its ids.
    void WriteMemory(bool withFirmware) {
        MemoryWriteJob job;
        job.index = index_;
        std::memcpy(job.image.data(), record_.config, kImageBytes);
        if (withFirmware) {
            // The area follows what the image says; the copy only what the
            // record holds, the rest of the area stays erased.
            const DWORD area = static_cast<DWORD>(record_.FirmwareAreaSize());
            const DWORD held = std::min(area, static_cast<DWORD>(record_.FirmwareHeld()));
            job.firmware.assign(area, 0xFF);
            std::memcpy(job.firmware.data(), record_.firmware, held);
        }
        job.eraseEachAttempt = true;
        job.onStage = [&](MemoryStage stage) {
            const StageReport report = Report(stage, withFirmware);
            SendProgress(record_, report.progressId, report.percent);
        };
        const MemoryWriteOutcome outcome = EraseWriteVerify(job);
        state_.lastResult = outcome.lastResult;
        state_.tries = outcome.tries;
        if (!outcome.ok) {
            throw StepFailed{Report(outcome.failed, withFirmware).failId};
        }
    }

    struct StageReport {
        UINT progressId;
        int percent;
        UINT failId;
    };
    static StageReport Report(MemoryStage stage, bool withFirmware) {
        switch (stage) {
            case MemoryStage::Erase:
                return {IDS_ERASING_CHIP, 10, IDS_ERASE_CHIP_ERROR};
            case MemoryStage::Write:
                return withFirmware
                           ? StageReport{IDS_WRITING_CONFIG_FW, 25, IDS_WRITE_CONFIG_FW_ERROR}
                           : StageReport{IDS_WRITING_CONFIG, 35, IDS_WRITE_CONFIG_ERROR};
            case MemoryStage::Read:
                return {IDS_READING_FW, 40, IDS_READ_FW_ERROR};
            case MemoryStage::Compare:
                return {IDS_VERIFY_FW, 55, IDS_VERIFY_FW_ERROR};
            case MemoryStage::WriteMarker:
                return {IDS_WRITING_CONFIG, 60, IDS_WRITE_CONFIG_ERROR};
            case MemoryStage::ReadImage:
                return {IDS_READING_CONFIG, withFirmware ? 75 : 60, IDS_READ_CONFIG_ERROR};
            case MemoryStage::CompareImage:
                return {IDS_VERIFY_CONFIG, withFirmware ? 90 : 85, IDS_VERIFY_CONFIG_ERROR};
        }
        return {IDS_CONFIGURE_FAIL, 0, IDS_CONFIGURE_FAIL};
    }

    CEEP& record_;
    const int index_;
    LogFragment fragment_;
    StepState state_;
};

}  // namespace

DWORD ConfigurePortThread(LPVOID parameter) {
    Configurer configurer(*static_cast<CEEP*>(parameter));
    try {
        configurer.Run();
    } catch (const StepFailed& failure) {
        configurer.Fail(failure.statusId);
    }
    return 0;
}

}  // namespace station
