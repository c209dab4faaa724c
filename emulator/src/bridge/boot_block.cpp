// The bridge's boot decision.
#include "emulator/bridge/boot_block.h"

#include <vector>

#include "zorvex/wire.h"

namespace emulator {

namespace wire = zorvex::wire;

// Sets external_ at a reset of either kind from what the memory holds. It is true when the image
// carries the firmware marker and the checksum of the firmware area equals the big-endian one
// recorded in the image; a memory too small for that area gives false without a read.
void BootBlock::Reset(BridgeReset) {
    const uint32_t area = wire::FirmwareAreaSize(model_);
    if (memory_.Size() < wire::kFirmwareBase + area) {
        external_ = false;
        return;
    }
    std::vector<uint8_t> image(wire::kImageSize);
    memory_.Read(0, image.data(), wire::kImageSize);
    std::vector<uint8_t> firmware(area);
    memory_.Read(wire::kFirmwareBase, firmware.data(), area);
    const uint16_t recorded =
        static_cast<uint16_t>(image[wire::kImageChecksum] << 8 | image[wire::kImageChecksum + 1]);
    external_ = image[wire::kImageMarker] == wire::kFirmwareMarker &&
                wire::FirmwareChecksum(firmware.data(), firmware.size()) == recorded;
}

}  // namespace emulator
