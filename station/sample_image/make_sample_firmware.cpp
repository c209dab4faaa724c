// Build-time tool: writes a sample firmware file in Intel HEX, so a person
// trying the firmware update tool on the emulated bench has firmware to
// program. Its bytes are a plain pattern, not code for a real bridge.
// Usage: make_sample_firmware OUT.hex
#include <cstdint>
#include <cstdio>

namespace {

constexpr unsigned kBytes = 0x6000;  // fills the large firmware area's start
constexpr unsigned kRecord = 16;

uint8_t SampleByte(unsigned at) {
    return static_cast<uint8_t>(at * 7 + (at >> 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_firmware OUTPUT.hex\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_sample_firmware: cannot write %s\n", argv[1]);
        return 1;
    }
    for (unsigned at = 0; at < kBytes; at += kRecord) {
        unsigned sum = kRecord + (at >> 8) + (at & 0xFF);
        std::fprintf(out, ":%02X%04X00", kRecord, at);
        for (unsigned i = 0; i < kRecord; ++i) {
            std::fprintf(out, "%02X", SampleByte(at + i));
            sum += SampleByte(at + i);
        }
        std::fprintf(out, "%02X\r\n", static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    }
    std::fprintf(out, ":00000001FF\r\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
