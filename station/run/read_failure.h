// What a tool adds to a failed read's message: the library answers a read
// only with bytes two reads agreed on, so a read that never agreed is a
// device that cannot be read reliably, not a passing fault to retry.
#pragma once

#include <string>

#include "device_library/zorvex.h"

namespace station {

// The line for a read's failing result; empty for any failure but
// disagreeing reads.
inline std::string ReadFailureNote(int result) {
    if (result != kZorvexReadsDisagree) {
        return {};
    }
    return "\r\nThe device gave different bytes at every read (nRet=-97): nothing read was "
           "kept.";
}

}  // namespace station
