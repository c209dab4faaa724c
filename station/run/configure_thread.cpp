// The configure worker of one port: unlocks the bridge's flash, writes the
// batch's image (with the bridge's firmware when the image carries one)
// into its configuration memory, reads it back and compares, locks the
// flash again, and partitions the disk when the settings ask for it. The
// erase-to-verify sequence is tried three times as a whole.
#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "device_library/zorvex.h"
#include "platform/text.h"
#include "run/status_ids.h"
#include "run/workers.h"
#include "zorvex/wire.h"

namespace station {

namespace {

namespace wire = zorvex::wire;

constexpr int kTries = 3;
constexpr DWORD kImageBytes = wire::kImageSize;
// The firmware marker and checksum, written after the firmware has been
// verified, so a bridge never boots half-written code.
constexpr DWORD kMarkerAddress = wire::kImageMarker;
constexpr DWORD kMarkerBytes = wire::kImageMarkerLength;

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

// memcmp's sign, as the failure fragment reports it: 1 when the expected
// byte is the greater.
int Compare(const BYTE* expected, const BYTE* actual, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (expected[i] != actual[i]) {
            return expected[i] > actual[i] ? 1 : -1;
        }
    }
    return 0;
}

// One step of an attempt: sends its progress, runs, and ends the attempt
// with failId when what it runs answers non-zero (a device call's result,
// or a compare's sign).
struct Step {
    UINT progressId;  // 0: no message
    int percent;
    UINT failId;
    std::function<int()> run;
};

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

        if (record_.IsFwExist()) {
            ConfigureWithFirmware();
        } else {
            ConfigureImageOnly();
        }

        if (chipInfo[wire::kInfoFlashFitted] == 1) {
            // The flash left unprotected would let any stray write reach the
            // configuration: a relock that fails fails the port.
            Retry(state_, IDS_CONFIGURE_FAIL, [&] { return ZorvexChipLockPhysical(index_, 1); });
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
    // Runs the attempt's steps in order; false (with the failing step's id
    // kept) when one fails.
    bool Attempt(std::span<const Step> steps) {
        for (const Step& step : steps) {
            if (step.progressId != 0) {
                SendProgress(record_, step.progressId, step.percent);
            }
            state_.lastResult = step.run();
            if (state_.lastResult != 0) {
                failedId_ = step.failId;
                return false;
            }
        }
        return true;
    }

    void Attempts(std::span<const Step> steps) {
        for (state_.tries = 0; state_.tries < kTries;) {
            const bool done = Attempt(steps);
            ++state_.tries;
            if (done) {
                return;
            }
        }
        throw StepFailed{failedId_};
    }

    void ConfigureWithFirmware() {
        const DWORD area = static_cast<DWORD>(record_.FirmwareAreaSize());
        const DWORD total = kImageBytes + area;
        std::vector<BYTE> out(total, 0xFF), in(total, 0xFF);
        std::memcpy(out.data(), record_.config, kImageBytes);
        // The area follows what the image says; the copy only what the
        // record holds, the rest of the area stays erased.
        const DWORD held = std::min(area, static_cast<DWORD>(record_.FirmwareHeld()));
        std::memcpy(out.data() + kImageBytes, record_.firmware, held);
        std::memset(out.data() + kMarkerAddress, 0xFF, kMarkerBytes);
        const Step steps[] = {
            {IDS_ERASING_CHIP, 10, IDS_ERASE_CHIP_ERROR, [&] { return EraseChip(); }},
            {IDS_WRITING_CONFIG_FW, 25, IDS_WRITE_CONFIG_FW_ERROR,
             [&] { return ZorvexWriteDirectPhysical(index_, out.data(), 0, total, nullptr, 0); }},
            {IDS_READING_FW, 40, IDS_READ_FW_ERROR,
             [&] { return ZorvexReadDirectPhysical(index_, in.data(), 0, total, nullptr, 0); }},
            {IDS_VERIFY_FW, 55, IDS_VERIFY_FW_ERROR,
             [&] { return Compare(out.data() + kImageBytes, in.data() + kImageBytes, area); }},
            // The real marker and checksum back into the buffer.
            {0, 0, 0,
             [&] {
                 std::memcpy(out.data(), record_.config, kImageBytes);
                 return 0;
             }},
            {IDS_WRITING_CONFIG, 60, IDS_WRITE_CONFIG_ERROR,
             [&] {
                 return ZorvexWriteDirectPhysical(index_, out.data() + kMarkerAddress,
                                                  kMarkerAddress, kMarkerBytes, nullptr, 0);
             }},
            {IDS_READING_CONFIG, 75, IDS_READ_CONFIG_ERROR, [&] { return ReadImage(in); }},
            {IDS_VERIFY_CONFIG, 90, IDS_VERIFY_CONFIG_ERROR,
             [&] { return Compare(record_.config, in.data(), kImageBytes); }},
        };
        Attempts(steps);
    }

    void ConfigureImageOnly() {
        DWORD noFirmware = 0xFFFFFFFF;
        record_.SetField(CEEP::kFieldMarkerBytes, &noFirmware, sizeof noFirmware);
        std::vector<BYTE> out(record_.config, record_.config + kImageBytes), in(kImageBytes, 0xFF);
        const Step steps[] = {
            {IDS_ERASING_CHIP, 10, IDS_ERASE_CHIP_ERROR, [&] { return EraseChip(); }},
            {IDS_WRITING_CONFIG, 35, IDS_WRITE_CONFIG_ERROR,
             [&] {
                 return ZorvexWriteDirectPhysical(index_, out.data(), 0, kImageBytes, nullptr, 0);
             }},
            {IDS_READING_CONFIG, 60, IDS_READ_CONFIG_ERROR, [&] { return ReadImage(in); }},
            {IDS_VERIFY_CONFIG, 85, IDS_VERIFY_CONFIG_ERROR,
             [&] { return Compare(out.data(), in.data(), kImageBytes); }},
        };
        Attempts(steps);
    }

    int EraseChip() { return ZorvexEraseChipPhysical(index_, nullptr, 0); }

    // The image's bytes back from the configuration memory into in.
    int ReadImage(std::vector<BYTE>& in) {
        return ZorvexReadDirectPhysical(index_, in.data(), 0, kImageBytes, nullptr, 0);
    }

    CEEP& record_;
    const int index_;
    LogFragment fragment_;
    StepState state_;
    UINT failedId_ = IDS_CONFIGURE_FAIL;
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
