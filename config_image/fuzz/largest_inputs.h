// What a bounded fuzz run made at the readers' largest inputs: inputs that
// reached the 0xB800-byte firmware area, and inputs refused for being
// larger than the reader takes (each harness says which of its inputs are
// which). Only inputs the run made itself count, never those it started
// from: seeds of that size are there by construction. The counts are
// printed when the run ends. TAVRIX_FUZZ_MUST_MAKE names the kinds the run
// must have made ("reached", "refused", comma-separated); a run that made
// none of a named kind ends in failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace config_image::testing {

enum class InputSize { Smaller, ReachedLargestArea, RefusedTooLarge };

void CountInput(const uint8_t* data, size_t size, InputSize kind);

// The Intel HEX reader's refusal of data past its 0x40000-byte image.
inline bool PastTheImage(const std::string& message) {
    return message == "Tha code size is larger than ROM size.";
}

}  // namespace config_image::testing
