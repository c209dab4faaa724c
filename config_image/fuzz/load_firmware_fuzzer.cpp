// Fuzzes installing firmware from a file: the first byte picks the file's
// kind (Intel HEX or one of the raw names), the rest is its content.
#include <string>

#include "config_image/ceep.h"
#include "fuzz_input.h"

using config_image::testing::AsBytes;
using config_image::testing::FreshImage;
using config_image::testing::MemoryFile;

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
    if (image.LoadFirmware(name, message)) {
        if (image.firmwareSize != 0x5C00 && image.firmwareSize != 0xB800) {
            __builtin_trap();
        }
        BYTE first = 0;
        image.GetFirmware(&first, 1);
    }
    return 0;
}
