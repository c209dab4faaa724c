// Writes the seeds at the readers' largest inputs, one folder per harness
// below the folder given: made at build time rather than kept, as a whole
// image's Intel HEX text alone takes 720 KB. Each reader gets a seed at the
// top of each of its size classes, so the bounded runs start from there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hex_record.h"

namespace {

using config_image::testing::HexImageText;
using config_image::testing::ImageByte;

// The load_firmware harness's first byte picks the file's kind.
constexpr char kHexKind = 0;
constexpr char kBinKind = 1;

// A raw firmware file of size bytes, the image head included.
std::string RawFile(uint32_t size) {
    std::string bytes(size, '\0');
    for (uint32_t at = 0; at < size; ++at) {
        bytes[at] = static_cast<char>(ImageByte(at));
    }
    return bytes;
}

bool Write(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const struct {
        const char* name;
        std::string bytes;
    } seeds[] = {
        // Intel HEX: a small and a large area filled, and the largest image
        // (bytes 0 to 0x3FFFE: the reader refuses a record reaching 0x3FFFF).
        {"hex2bin/small-area", HexImageText(0x5C00)},
        {"hex2bin/large-area", HexImageText(0xB800)},
        {"hex2bin/largest-image", HexImageText(0x3FFFF)},
        // Raw files below 0x5C00 bytes get the small area, up to 0xB800 the
        // large one, larger ones are refused; HEX text past the large area
        // is refused too.
        {"load_firmware/bin-small-area", kBinKind + RawFile(0x5BFF)},
        {"load_firmware/bin-large-area", kBinKind + RawFile(0xB800)},
        {"load_firmware/hex-large-area", kHexKind + HexImageText(0xB800)},
        {"load_firmware/hex-largest-image", kHexKind + HexImageText(0x3FFFF)},
    };
    for (const auto& seed : seeds) {
        if (!Write(folder / seed.name, seed.bytes)) {
            return 1;
        }
    }
    // Written last: the build's record that every seed is there.
    return Write(folder / "made", "") ? 0 : 1;
}
