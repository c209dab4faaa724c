// Detection's settle rule, apart from the window that polls: a device count
// is offered to the operator once two polls in a row agree and the device
// changes that arrived meanwhile have run down, one poll per change. A
// burst counts as three changes at most, so a hub that keeps announcing
// ports delays the offer by three polls, not by one per announcement.
#pragma once

#include <atomic>

namespace station {

class SettleRule {
public:
    enum class Poll {
        kCountChanged,  // the count differs from the last poll's: poll again
        kSettling,      // a change is still pending: poll again
        kNoDevice,      // nothing plugged in: back to the plug-in prompt
        kOffer,         // offer the count to the operator
    };

    // A device change while the station is idle; any thread.
    void NoteDeviceChange() { pending_.fetch_add(1); }
    // Start-up: no change pending.
    void Reset() { pending_.store(0); }

    // One poll that found `found` devices; count is the last poll's count
    // and becomes found.
    Poll Decide(int found, int& count);

private:
    std::atomic<int> pending_{0};
};

}  // namespace station
