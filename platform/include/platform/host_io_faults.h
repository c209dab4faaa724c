// Host-file transfers made to stop short, for tests of what a caller sees
// when one system call moves less than was asked or the disk fills part-way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct HostIoFaults {
    // The most one read or write system call moves (0: what it asks).
    size_t perCall = 0;
    // What the disk still takes: writes that would pass it move what fits,
    // then fail with ENOSPC (UINT64_MAX: no limit).
    uint64_t spaceLeft = UINT64_MAX;
};

// Applies to every host file from now on; HostIoFaults{} ends the faults.
void SetHostIoFaults(const HostIoFaults& faults);

}  // namespace platform
