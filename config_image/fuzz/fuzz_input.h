// The fuzzers' input as a file the platform opens, so the readers run
// exactly as they do on a real file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "memory_file.h"

namespace config_image::testing {

inline std::string AsBytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace config_image::testing
