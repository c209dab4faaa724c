// Bytes read from a device that will be written back over it (the image
// kept across an erase, the rest of an erase unit, an identification that
// picks the commands sent next) are taken only from two consecutive reads
// that agree: one read answered wrong once would otherwise be erased,
// programmed and then "verified" against itself. At most three reads: when
// the first two differ a third must agree with the second; no agreeing pair
// is a failure before anything is erased. A fault that returns the same
// wrong bytes on every read is not caught here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "win32/types.h"

namespace zorvex {

// Byte for byte.
struct SameBytes {
    bool operator()(const BYTE* a, const BYTE* b, size_t length) const {
        return std::equal(a, a + length, b);
    }
};

// `read(into)` fills `length` bytes and returns 0, or a failure code that
// is passed on as it is. On 0, `out` holds the agreed bytes; `disagree` is
// returned when no two consecutive reads agree (as `same` judges them).
template <class Read, class Same = SameBytes>
int ReadAgreed(BYTE* out, size_t length, Read&& read, int disagree, Same same = {}) {
    std::vector<BYTE> other(length);
    if (int failed = read(out)) {
        return failed;
    }
    if (int failed = read(other.data())) {
        return failed;
    }
    if (same(out, other.data(), length)) {
        return 0;
    }
    if (int failed = read(out)) {
        return failed;
    }
    return same(out, other.data(), length) ? 0 : disagree;
}

}  // namespace zorvex
