// Fuzzes the Intel HEX reader through an open file handle.
#include <memory>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "fuzz_input.h"
#include "hex_record.h"
#include "largest_inputs.h"
#include "platform/handles.h"
#include "win32/file.h"

using config_image::testing::AsBytes;
using config_image::testing::CountInput;
using config_image::testing::ImageByte;
using config_image::testing::InputSize;
using config_image::testing::MemoryStream;
using config_image::testing::PastTheImage;

namespace {

// A text long enough to carry a whole 0xB800-byte area (two digits a
// byte) reaches it when its records write the area's last byte; the byte is
// set before to what the generated seeds never hold there.
constexpr size_t kArea = 0xB800;
constexpr size_t kAreaEnd = kArea - 1;
const BYTE kUnwritten = static_cast<BYTE>(~ImageByte(kAreaEnd));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<BYTE> image(0x40000);
    const bool large = size >= 2 * kArea;
    if (large) {
        image[kAreaEnd] = kUnwritten;
    }
    HANDLE file = platform::AddHandle(
        std::make_shared<MemoryStream>(std::make_shared<std::string>(AsBytes(data, size)), 0));
    DWORD length = 0;
    std::string message;
    const bool loaded = Hex2Bin(file, image.data(), &length, message) != 0;
    if (loaded && length >= 0x40000) {
        __builtin_trap();
    }
    // A text refused further on counts too: its records went as far.
    InputSize kind = InputSize::Smaller;
    if (large && image[kAreaEnd] != kUnwritten) {
        kind = InputSize::ReachedLargestArea;
    } else if (large && !loaded && PastTheImage(message)) {
        kind = InputSize::RefusedTooLarge;
    }
    CountInput(data, size, kind);
    CloseHandle(file);
    return 0;
}
