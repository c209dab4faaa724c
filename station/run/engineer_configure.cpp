// The engineer configuration's worker.
#include "run/engineer_configure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_library/zorvex.h"
#include "run/memory_write.h"
#include "run/status_ids.h"
#include "run/step_failed.h"
#include "run/workers.h"
#include "win32/time.h"
#include "zorvex/wire.h"

namespace station {

namespace {

namespace wire = zorvex::wire;

// Writes an edited image, with the firmware it holds, into one device, and can then replace the
// device's ISO and empty its secure partition. RunEngineerConfigure makes a short-lived
// EngineerConfigurer whose Run calls Configure, which goes from finding the device through
// unlocking, writing and relocking to the ISO branch. A step that gives up throws StepFailed, and
// Run turns that into the logged failure block and the outcome. The steps share last_, the latest
// device result, and index_, which is good only until the ISO branch resets the device.
constexpr int kTries = 3;
constexpr int kRescanPasses = 30;
constexpr DWORD kRescanPauseMs = 500;

class EngineerConfigurer {
public:
    explicit EngineerConfigurer(const EngineerConfigureJob& job) : job_(job), image_(*job.image) {}

    EngineerConfigureOutcome Run() {
        try {
            Configure();
            ZorvexCloseDevicePhysical();
            Log(StatusText(IDS_OK));
            return {0, last_, {}, foundAgain_};
        } catch (const StepFailed& failure) {
            ZorvexCloseDevicePhysical();
            char text[160];
            // The two numbers have different sources: last_ is the latest device result and nError
            // is the status id. A chosen device that is not found at the start gives ERROR 0 and
            // nError 192, because no device call has set last_ yet.
            std::snprintf(text, sizeof text, "Fail\r\nERROR\t%d\r\nnError\t%d\r\n", last_,
                          static_cast<int>(failure.statusId));
            Log(text + StatusText(failure.statusId));
            // foundAgain_ is left out even when the device had been found after its reset, so a
            // failed ISO step hands the caller no new identity.
            return {static_cast<int>(failure.statusId), last_, refusal_, std::nullopt};
        }
    }

private:
    void Configure() {
        const DWORD version = image_.GetChipVer();
        std::string header;
        if (version != 0) {
            header = "FW ver : " + ChipVersionText(version) + "\r\n";
        }
        char sum[32];
        std::snprintf(sum, sizeof sum, "FW checksum : %04X\r\n", image_.GetFwCheckSum());
        Log(header + sum);
        Log(StatusText(IDS_FOUND_DEVICE) + "\r\n");
        const FoundDevice found = EnumerateChosenDevice(job_.device);
        if (found.index < 0) {
            if (!found.refusal.empty()) {
                refusal_ = found.refusal;
                Log(found.refusal + "\r\n");
            }
            throw StepFailed{IDS_CANT_FIND_DEVICE};
        }
        index_ = found.index;
        BYTE info[wire::kChipInfoSize] = {};
        Retry(IDS_CHIP_INFO_ERROR, [&] { return ZorvexGetChipInfoDataPhysical(index_, info); });
        Retry(0, [&] { return ZorvexChipLockPhysical(index_, 0); });
        // One decision serves twice: it tells the write routine whether it deals with flash, and
        // Configure whether the lock has to follow.
        const bool relock = RelockWanted(info);
        WriteMemory(relock);
        Log("\t");
        if (relock) {
            // The lock has to come before the ISO branch, which resets the device and enumerates
            // again; after that index_ may name another device.
            const MemoryWriteOutcome locked = RelockFlash(index_);
            last_ = locked.lastResult;
            if (!locked.ok) {
                throw StepFailed{IDS_CONFIGURE_FAIL};
            }
        }
        if (job_.writeIso) {
            IsoBranch();
        }
    }

    void WriteMemory(bool flash) {
        const bool firmware = image_.IsFwExist() != 0;
        MemoryWriteJob job;
        job.index = index_;
        if (firmware) {
            const DWORD size = static_cast<DWORD>(image_.FirmwareHeld());
            job.firmware.assign(image_.firmware, image_.firmware + size);
        }
        std::memcpy(job.image.data(), image_.config, job.image.size());
        if (!firmware) {
            // The device boots its ROM code: no marker, no checksum (field
            // 10, bytes 11 to 14). The editor's image says so only once
            // the erase has gone through.
            std::fill_n(job.image.begin() + wire::kImageMarker, sizeof(DWORD), uint8_t{0xFF});
        }
        job.eraseEachAttempt = false;
        job.flash = flash;
        job.progress = job_.progress;
        // Each step is logged once, however many tries it takes.
        bool eraseLogged = false;
        bool erased = false;
        bool spanDone = false;
        job.onStage = [&](MemoryStage stage) {
            if (stage == MemoryStage::Erase && !eraseLogged) {
                eraseLogged = true;
                Log(StatusText(IDS_ERASING_CHIP) + "\t");
            }
            // Reaching the write stage shows that the erase went through. The flag keeps a
            // repeated write from logging the OK a second time.
            if (stage == MemoryStage::Write && !erased) {
                erased = true;
                if (!firmware) {
                    DWORD none = 0xFFFFFFFF;
                    // This changes the editor's own image, not the job's copy, so the caller keeps
                    // the cleared marker even if a later step fails.
                    image_.SetField(CEEP::kFieldMarkerBytes, &none, sizeof none);
                }
                Log(StatusText(IDS_OK) + "\r\n" + StatusText(IDS_PROGRAMMING_VERIFY) + "\t");
            }
            if (stage == MemoryStage::WriteMarker && !spanDone) {
                spanDone = true;
                Log(StatusText(IDS_OK) + "\r\n" + StatusText(IDS_VERIFY_FW) + "\t");
            }
        };
        const MemoryWriteOutcome outcome = EraseWriteVerify(job);
        // Taken over before the test, so that the failure block shows the result of the write and
        // not that of the unlock.
        last_ = outcome.lastResult;
        if (!outcome.ok) {
            throw StepFailed{FailureId(outcome.failed, firmware)};
        }
        Log(StatusText(IDS_OK) + "\r\n" + StatusText(IDS_VERIFY_CONFIG));
    }

    // The firmware span fails with 173 and the marker with 175; the image
    // alone reports the step that failed, as the production run does.
    static UINT FailureId(MemoryStage stage, bool firmware) {
        switch (stage) {
            case MemoryStage::Erase:
                return IDS_ERASE_CHIP_ERROR;
            case MemoryStage::Write:
                return firmware ? IDS_WRITE_CONFIG_FW_ERROR : IDS_WRITE_CONFIG_ERROR;
            case MemoryStage::Read:
            case MemoryStage::Compare:
                return IDS_WRITE_CONFIG_FW_ERROR;
            case MemoryStage::WriteMarker:
                return IDS_VERIFY_FW_ERROR;
            case MemoryStage::ReadImage:
                return firmware ? IDS_VERIFY_FW_ERROR : IDS_READ_CONFIG_ERROR;
            case MemoryStage::CompareImage:
                return firmware ? IDS_VERIFY_FW_ERROR : IDS_VERIFY_CONFIG_ERROR;
        }
        return IDS_VERIFY_FW_ERROR;
    }

    // Up to three tries while the result is negative; failId 0 ignores a
    // final failure.
    template <class Call>
    void Retry(UINT failId, Call call) {
        // Zero and positive results both end the loop. Results of -5, -5 and 0 succeed on the
        // third try; after three negative ones last_ holds the third.
        for (int tries = 0; tries < kTries; ++tries) {
            last_ = call();
            if (last_ >= 0) {
                return;
            }
        }
        if (failId != 0) {
            throw StepFailed{failId};
        }
    }

    void IsoBranch() {
        // Each OK in this branch closes the step logged before it. The OK for the last step comes
        // from Run, once Configure has returned.
        Log("OK\r\nRe-enumerate\t");
        last_ = ZorvexDeviceSoftResetPhysical(index_);
        // A reset that reports failure needs the operator to cycle the power before the scan
        // starts. Without an inform callback the scan begins at once.
        if (last_ != 0 && job_.inform) {
            job_.inform(u"Reset Device Power (Power Off/On) and click OK to continue.",
                        u"Reload FW");
        }
        int count = 0;
        // Each pass pauses for 3 x 500 ms, so a device that shows up in the fourth pass costs 6
        // seconds of waiting, and 30 empty passes cost 45 seconds plus the calls. The old table is
        // closed first in each pass, since a new enumeration is what can show the device again.
        for (int pass = 0; pass < kRescanPasses && count <= 0; ++pass) {
            ZorvexCloseDevicePhysical();
            Sleep(kRescanPauseMs);
            last_ = ZorvexForceScanHardwareChanges();
            Sleep(kRescanPauseMs);
            count = last_ = ZorvexEnumDevicePhysical(nullptr, 0);
            Sleep(kRescanPauseMs);
        }
        if (count <= 0) {
            throw StepFailed{IDS_CANT_FIND_DEVICE};
        }
        // The position may have changed with the reset, so the steps below use this index and not
        // index_.
        const int found = FindBySerial(count);
        // Without letters the identity carries letter 0, which a later match by serial number
        // takes as no condition on the letter.
        foundAgain_ = IdentityOf(found, nullptr, 0);
        Log("OK\r\nWrite ISO\t");
        // From here on a failure ends the branch at once and undoes nothing: if the cleaning
        // fails, the new ISO is already on the device.
        Check(IDS_WRITE_ISO_ERROR,
              ZorvexVirtualWriteISOPhysical(
                  found, reinterpret_cast<const WCHAR*>(job_.isoPath.c_str()), job_.progress, 0));
        Log("OK\r\nClean secure disk\t");
        // Quick cleaning of the secure area alone.
        Check(IDS_CLEAN_SECURE_DISK_ERROR,
              ZorvexCleanSecurityDiskPhysical(found, 1, 0, job_.progress, 0));
        Log("OK\r\nClean password\t");
        Check(IDS_CLEAN_PASSWORD_ERROR, ZorvexClearPasswordPhysical(found));
        Log("OK\r\nSet secure partition to zero\t");
        Check(IDS_SET_PRIVATE_SIZE_ERROR, ZorvexSetSecurityDiskSizePhysical(found, 0, 0));
    }

    // The device that carries the written serial number. A serial that more
    // than one device carries names none of them: guessing would write the
    // ISO over another device and wipe its secure partition.
    int FindBySerial(int count) {
        // Both serial buffers start zeroed because all 260 bytes are compared; leftovers behind
        // the text would make equal serials differ.
        char wanted[260] = {};
        image_.GetSerialNumber(wanted, sizeof wanted);
        int found = -1;
        for (int i = 0; i < count; ++i) {
            CEEP probe;
            last_ = ZorvexEepromReadPhysical(i, probe.config, 0, wire::kImageSize, nullptr, 0);
            // A device that cannot be read is passed over and does not end the search, though its
            // result stays in last_ until the next call.
            if (last_ != 0) {
                continue;
            }
            char serial[260] = {};
            probe.GetSerialNumber(serial, sizeof serial);
            if (std::memcmp(serial, wanted, sizeof serial) == 0) {
                // If devices 0 and 2 both carry the serial, the search ends at 2, before the ISO
                // write has begun.
                if (found >= 0) {
                    throw StepFailed{IDS_CANT_FIND_DEVICE};
                }
                found = i;
            }
        }
        if (found < 0) {
            throw StepFailed{IDS_CANT_FIND_DEVICE};
        }
        return found;
    }

    // Stricter than Retry: there is one try, and a positive result fails too. A result of 1 would
    // pass Retry but throws here, after last_ has recorded it for the failure block.
    void Check(UINT failId, int result) {
        last_ = result;
        if (result != 0) {
            throw StepFailed{failId};
        }
    }

    void Log(const std::string& text) {
        if (job_.log) {
            job_.log(text);
        }
    }

    // Held by reference, so the job and its image must outlive the run; the image pointer must not
    // be null.
    const EngineerConfigureJob& job_;
    CEEP& image_;
    int index_ = -1;
    int last_ = 0;
    std::optional<DeviceIdentity> foundAgain_;
    std::string refusal_;
};

}  // namespace

std::string ChipVersionText(DWORD version) {
    char text[16];
    const unsigned b0 = version & 0xFF, b1 = version >> 8 & 0xFF, b2 = version >> 16 & 0xFF,
                   b3 = version >> 24 & 0xFF;
    // The second-lowest byte selects the form. 0x34333231 has 0x32 (50) there, so its bytes are
    // printed as characters from the lowest up: "1234". 0x14010203 has 2 there, so its bytes are
    // printed as decimal pairs from the highest down: "20010203".
    if (b1 > 18) {
        std::snprintf(text, sizeof text, "%c%c%c%c", b0, b1, b2, b3);
    } else {
        std::snprintf(text, sizeof text, "%02d%02d%02d%02d", b3, b2, b1, b0);
    }
    return text;
}

EngineerConfigureOutcome RunEngineerConfigure(const EngineerConfigureJob& job) {
    return EngineerConfigurer(job).Run();
}

}  // namespace station
