// A value the device must give twice before it is believed: an answer
// altered once on its way would otherwise place a write over the user's
// data.
#pragma once

#include <cstdint>

namespace zorvex {

// At most three reads; the first two replies that agree give the value. A
// read that fails gives no reply. False when no two replies agree.
template <typename Read>
bool AgreeingReplies(Read read, uint64_t* value) {
    uint64_t replies[3];
    int count = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint64_t reply = 0;
        if (!read(&reply)) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (replies[i] == reply) {
                *value = reply;
                return true;
            }
        }
        replies[count++] = reply;
    }
    return false;
}

}  // namespace zorvex
