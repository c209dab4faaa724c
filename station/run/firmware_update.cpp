// The firmware update pass.
#include "run/firmware_update.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "device_library/zorvex.h"
#include "run/status_ids.h"
#include "zorvex/wire.h"

namespace station {

namespace wire = zorvex::wire;

namespace {

// Replaces a device's firmware while keeping its configuration bytes. RunFirmwareUpdate checks the
// job, finds the device and reads its configuration, then lets Updater::Pass erase, program and
// compare until a pass succeeds or the passes run out. Only then does Updater::Restore put the
// configuration back. The order matters: the configuration must be in hand before the first erase,
// because each pass wipes it from the chip.
constexpr int kPasses = 4;

// What a pass reports when it stops: the status id and the range of the failed call. Offset and
// length stay 0 for the erase and the compare, which have no such range.
struct Failure {
    int code;
    DWORD offset;
    DWORD length;
};

class Updater {
public:
    Updater(const FirmwareUpdateJob& job, int index) : job_(job), index_(index) {}

    void Status(const char* text) const {
        if (job_.status) {
            job_.status(text);
        }
    }

    // One erase-program-verify pass; nothing on success.
    std::optional<Failure> Pass(const std::array<uint8_t, 256>& image) const {
        const int index = index_;
        const auto size = static_cast<DWORD>(job_.firmwareSize);
        if (job_.unlockSpi) {
            ZorvexChipLockPhysical(index, 0);  // a failure shows in the erase
        }
        Status("Erase main code\n");
        if (ZorvexEraseChipPhysical(index, job_.progress, 0) != 0) {
            return Failure{IDS_ERASE_FLASH_FAILED, 0, 0};
        }
        Status("Programming main code\n");
        // The firmware goes in ahead of the image that holds its marker, so a pass that fails here
        // has not marked an incomplete firmware as present.
        if (ZorvexWriteDirectPhysical(index, job_.firmware.data(), wire::kFirmwareBase, size,
                                      job_.progress, 0) != 0) {
            return Failure{IDS_PROGRAM_FLASH_FAILED, wire::kFirmwareBase, size};
        }
        Status("Programming main code\n");
        if (ZorvexWriteDirectPhysical(index, image.data(), 0, wire::kImageSize, job_.progress, 0) !=
            0) {
            return Failure{IDS_PROGRAM_FLASH_FAILED, 0, wire::kImageSize};
        }
        Status("Read main code back\n");
        // One read covers both parts: the image fills the first 256 bytes and the firmware
        // follows. For a firmware of 0x5C00 bytes that makes 0x5D00.
        std::vector<uint8_t> back(wire::kImageSize + size, 0xFF);
        if (ZorvexReadDirectPhysical(index, back.data(), 0, static_cast<DWORD>(back.size()),
                                     job_.progress, 0) != 0) {
            return Failure{IDS_READ_FLASH_FAILED, 0, static_cast<DWORD>(back.size())};
        }
        Status("Compare main code\n");
        // Only the first size bytes of the firmware count, as the vector may be longer. It must
        // not be shorter, which RunFirmwareUpdate has checked before a pass starts.
        if (!std::equal(image.begin(), image.end(), back.begin()) ||
            !std::equal(job_.firmware.begin(), job_.firmware.begin() + size,
                        back.begin() + wire::kImageSize)) {
            return Failure{IDS_MAIN_CODE_VERIFY_FAILED, 0, 0};
        }
        return std::nullopt;
    }

    // The configuration back into the memory; true when it reads back
    // equal.
    bool Restore(const std::array<uint8_t, 256>& configuration) const {
        if (job_.unlockSpi) {
            ZorvexChipLockPhysical(index_, 0);
        }
        if (ZorvexEepromWritePhysical(index_, configuration.data(), 0, wire::kImageSize, nullptr,
                                      0) != 0) {
            return false;
        }
        std::array<uint8_t, 256> back{};
        // The write's own success is not enough: all 256 bytes must read back equal. A failed read
        // ends the test before the buffer is compared.
        return ZorvexReadDirectPhysical(index_, back.data(), 0, wire::kImageSize, nullptr, 0) ==
                   0 &&
               back == configuration;
    }

private:
    const FirmwareUpdateJob& job_;
    const int index_;
};

}  // namespace

FirmwareUpdateOutcome RunFirmwareUpdate(const FirmwareUpdateJob& job) {
    FirmwareUpdateOutcome outcome;
    // A negative size becomes a huge unsigned number, -1 for instance 4294967295, and so matches
    // neither size class.
    const auto size = static_cast<uint32_t>(job.firmwareSize);
    const bool sizeClass = size == wire::kSmallFirmwareArea || size == wire::kLargeFirmwareArea;
    if (!sizeClass || job.firmware.size() < size) {
        // An erase now would leave the device with no firmware at all.
        outcome.code = kFirmwareNotLoaded;
        return outcome;
    }
    const FoundDevice found = EnumerateChosenDevice(job.device);
    if (found.index < 0) {
        // The enumeration leaves the table open even when the chosen device is not in it, so this
        // path has to close it too.
        ZorvexCloseDevicePhysical();
        // An empty refusal means that the enumeration showed no device at all; otherwise devices
        // were there, or nothing was chosen, and the text says which.
        outcome.code = found.refusal.empty() ? IDS_DEVICE_NOT_FOUND : kDeviceNotChosen;
        outcome.refusal = found.refusal;
        return outcome;
    }
    Updater updater(job, found.index);
    updater.Status("Read configuration data\n");
    // These bytes are erased and programmed back, and the passes compare
    // against them: the library answers them only once two reads agree.
    outcome.readResult = ZorvexReadDirectPhysical(found.index, outcome.configuration.data(), 0,
                                                  wire::kImageSize, job.progress, 0);
    if (outcome.readResult != 0) {
        ZorvexCloseDevicePhysical();
        outcome.code = IDS_READ_FLASH_FAILED;
        outcome.length = static_cast<uint16_t>(job.firmwareSize);
        return outcome;
    }
    updater.Status("Set configuration data\n");
    updater.Status("ICP start\n");
    // The passes work on a copy, so the bytes read from the device stay unchanged in the outcome
    // for the restore.
    std::array<uint8_t, 256> image = outcome.configuration;
    std::copy(job.markerBytes.begin(), job.markerBytes.end(), image.begin() + wire::kImageMarker);
    std::optional<Failure> failed;
    // Each pass starts again with the erase, and its result replaces the previous one. If the
    // first pass fails its compare and the second succeeds, failed is empty and the code stays 0;
    // after four failures the last one is reported.
    for (int pass = 0; pass < kPasses; ++pass) {
        failed = updater.Pass(image);
        if (!failed) {
            break;
        }
    }
    if (failed) {
        outcome.code = failed->code;
        outcome.offset = failed->offset;
        outcome.length = failed->length;
        outcome.restoreTried = true;
        // With no firmware marked the bridge boots its ROM code under its
        // own identity, whatever the failed passes left behind.
        std::fill_n(outcome.configuration.begin() + wire::kImageMarker, 4, uint8_t{0xFF});
        // A successful restore does not turn the update into a success: code keeps the failure,
        // and restored tells only whether the configuration is back.
        outcome.restored = updater.Restore(outcome.configuration);
    }
    ZorvexCloseDevicePhysical();
    return outcome;
}

}  // namespace station
