// Fuzzes the image-file reader with arbitrary .eep and .sdt files, then
// uses what it loaded the way the station does (copy, memory image).
#include <vector>

#include "config_image/ceep.h"
#include "fuzz_input.h"

using config_image::testing::AsBytes;
using config_image::testing::FreshImage;
using config_image::testing::MemoryFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile eep("mem:\\input.eep", AsBytes(data, size));
    MemoryFile sdt("mem:\\input.sdt", AsBytes(data, size));
    for (const char16_t* path : {u"mem:\\input.eep", u"mem:\\input.sdt"}) {
        CEEP& image = FreshImage(0);
        if (image.LoadEEP(path, 0x4F64) != 0) {
            continue;
        }
        CEEP& copy = FreshImage(1);
        copy = image;
        std::vector<BYTE> bin(256 + (image.firmwareSize > 0 ? image.firmwareSize : 0));
        image.GetBin(bin.data());
        char serial[128];
        image.GetSerialNumber(serial, sizeof serial);
        image.SetSerialNumber("SN0123456789", 12);
    }
    return 0;
}
