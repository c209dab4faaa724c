// Fuzzes installing firmware from a file: the first byte picks the file's
// kind (Intel HEX or one of the raw names), the rest is its content.
#include <string>

#include "config_image/ceep.h"
#include "fuzz_input.h"
#include "largest_inputs.h"

using config_image::testing::AsBytes;
using config_image::testing::CountInput;
using config_image::testing::FreshImage;
using config_image::testing::InputSize;
using config_image::testing::MemoryFile;
using config_image::testing::PastTheImage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const char* const kNames[] = {"mem:\\fw.hex", "mem:\\fw.bin", "mem:\\fw.eep",
                                         "mem:\\fw.SDT"};
    const char* name = kNames[data[0] % 4];
    MemoryFile file(name, AsBytes(data + 1, size - 1));
    CEEP& image = FreshImage(0);
    std::string message;
    const bool loaded = image.LoadFirmware(name, message) != 0;
    if (loaded) {
        if (image.firmwareSize != 0x5C00 && image.firmwareSize != 0xB800) {
            __builtin_trap();
        }
        BYTE first = 0;
        image.GetFirmware(&first, 1);
    }
    // Raw files take the 0xB800-byte area from 0x5C00 bytes on and are
    // refused past 0xB800. The file always opens here, so a refusal that
    // leaves the message untouched is a firmware larger than that area.
    const size_t fileSize = size - 1;
    InputSize kind = InputSize::Smaller;
    if (loaded && image.firmwareSize == 0xB800 && fileSize >= 0x5C00) {
        kind = InputSize::ReachedLargestArea;
    } else if (!loaded && fileSize > 0xB800 && (message.empty() || PastTheImage(message))) {
        kind = InputSize::RefusedTooLarge;
    }
    CountInput(data, size, kind);
    return 0;
}
