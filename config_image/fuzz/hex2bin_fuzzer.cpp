// Fuzzes the Intel HEX reader through an open file handle.
#include <memory>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "fuzz_input.h"
#include "platform/handles.h"
#include "win32/file.h"

using config_image::testing::AsBytes;
using config_image::testing::MemoryStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<BYTE> image(0x40000);
    HANDLE file = platform::AddHandle(
        std::make_shared<MemoryStream>(std::make_shared<std::string>(AsBytes(data, size)), 0));
    DWORD length = 0;
    std::string message;
    if (Hex2Bin(file, image.data(), &length, message) && length >= 0x40000) {
        __builtin_trap();
    }
    CloseHandle(file);
    return 0;
}
