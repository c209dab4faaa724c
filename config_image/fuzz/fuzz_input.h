// The fuzzers' input as a file the platform opens, so the readers run
// exactly as they do on a real file; and the image objects they load into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config_image/ceep.h"
#include "memory_file.h"

namespace config_image::testing {

inline std::string AsBytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Image object number `slot` (0 or 1), as a freshly constructed one is. The
// objects live for the whole run: each carries a 128 KB log text, and
// allocating new ones for every input (fresh pages to map and zero) took
// nearly all of a fuzzer's time. Every input still starts from the same
// state, so a crash input replays alike.
inline CEEP& FreshImage(int slot) {
    static CEEP* const images[2] = {new CEEP, new CEEP};
    static const DWORD model = images[0]->chipModel;  // the default construction's
    CEEP& image = *images[slot];
    image.InitialCEEP(model);
    image.driveLetter = 0;
    return image;
}

}  // namespace config_image::testing
