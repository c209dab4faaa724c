// Builds Intel HEX records with their checksums, for tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace config_image::testing {

// One record: count, address, type, data and checksum, then "\r\n".
inline std::string HexRecord(int type, uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                  static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    bytes.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string text = ":";
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text + "\r\n";
}

// What byte a of a generated image holds.
inline uint8_t ImageByte(uint32_t a) {
    return static_cast<uint8_t>(a + a % 16 * 6);
}

// An image's bytes below end as a firmware tool writes them: 16-byte
// records, a linear base record before each 64 KiB, the end-of-file record.
inline std::string HexImageText(uint32_t end) {
    std::string text;
    for (uint32_t at = 0; at < end; at += 16) {
        if (at % 0x10000 == 0) {
            text += HexRecord(4, 0, {0, static_cast<uint8_t>(at >> 16)});
        }
        std::vector<uint8_t> data(std::min<uint32_t>(16, end - at));
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = ImageByte(at + static_cast<uint32_t>(i));
        }
        text += HexRecord(0, at & 0xFFFF, data);
    }
    return text + ":00000001FF\r\n";
}

}  // namespace config_image::testing
