// The registry's state when the station starts: a registry with no
// serial-number counter, no passed mark and no passed scan is told to the
// operator, whoever made it, so that a station started on a moved or lost
// state folder, which would give the image's numbers again, is seen.
#pragma once

#include <string>

namespace station {

// The start-up dialog's line about a new, empty registry (naming its
// file), or empty when the registry holds numbers or cannot be read.
std::string NewRegistryNotice();

}  // namespace station
