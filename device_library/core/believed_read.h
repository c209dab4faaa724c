// The one rule for believing what a device answers. A reply altered once on
// its way (a flipped bit on the link, a stale buffer) must not be written
// back, shown to an engineer, saved to a file, place a write or pick the
// device a port is given. So a reply is believed only when another reply
// to the same read agrees with it:
// - at most three reads; each reply is compared with every reply before it
//   and the first pair that agrees is believed, so one reply altered or one
//   read failed among the three never fails a sound device;
// - a read that fails gives no reply but counts as one of the three, and the
//   next read is tried, unless the caller says the failure ends the reads
//   (a device that timed out or refused cleanly is not asked three times);
// - no agreeing pair: the last failure's code when the last read failed,
//   else the caller's `disagree` code.
// A fault that returns the same wrong bytes on every read is not caught.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "win32/types.h"

namespace zorvex {

constexpr int kMostBelievingReads = 3;

// Byte for byte.
struct SameBytes {
    bool operator()(const BYTE* a, const BYTE* b, size_t length) const {
        return std::equal(a, a + length, b);
    }
};

// Every failed read may be followed by another.
struct NoFailureEnds {
    bool operator()(int) const { return false; }
};

// `read(into)` fills `length` bytes and returns 0, or a failure code. On 0
// `out` holds the later reply of the agreeing pair; otherwise `out` is left
// as it was.
template <class Read, class Same = SameBytes, class Ends = NoFailureEnds>
int ReadBelieved(BYTE* out, size_t length, Read&& read, int disagree, Same same = {},
                 Ends ends = {}) {
    std::vector<std::vector<BYTE>> replies;
    replies.reserve(kMostBelievingReads);
    int result = disagree;
    for (int attempt = 0; attempt < kMostBelievingReads; ++attempt) {
        std::vector<BYTE> reply(length);
        if (int failed = read(reply.data())) {
            if (ends(failed)) {
                return failed;
            }
            result = failed;
            continue;
        }
        result = disagree;
        for (const std::vector<BYTE>& earlier : replies) {
            if (same(earlier.data(), reply.data(), length)) {
                // The later of a pair is answered: bytes the caller does not
                // compare (a live pin word) are then the newest.
                std::copy(reply.begin(), reply.end(), out);
                return 0;
            }
        }
        replies.push_back(std::move(reply));
    }
    return result;
}

// The same rule for a value: `read(&value)` returns 0 or a failure code.
template <class T, class Read, class Ends = NoFailureEnds>
int ReadBelievedValue(T* value, Read&& read, int disagree, Ends ends = {}) {
    static_assert(std::has_unique_object_representations_v<T>, "compared byte for byte");
    return ReadBelieved(
        reinterpret_cast<BYTE*>(value), sizeof(T),
        [&](BYTE* into) {
            T reply{};
            int failed = read(&reply);
            std::copy_n(reinterpret_cast<const BYTE*>(&reply), sizeof(T), into);
            return failed;
        },
        disagree, [](const BYTE* a, const BYTE* b, size_t n) { return std::equal(a, a + n, b); },
        ends);
}

}  // namespace zorvex
