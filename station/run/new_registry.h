// The registry's state when the station starts: a registry just made, with
// no serial-number counter and no passed mark, is told to the operator, so
// that a station started on a moved or lost state folder, which would give
// the image's numbers again, is seen.
#pragma once

#include <string>

namespace station {

// The start-up dialog's line about a new, empty registry (naming its
// file), or empty when the registry was there before or holds numbers.
std::string NewRegistryNotice();

}  // namespace station
