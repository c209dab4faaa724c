// Detection's settle rule.
#include "run/settle_rule.h"

namespace station {

namespace {

// Checks for a changed count before pending changes, so a poll that sees a new count uses up none
// of them.
constexpr int kMaxSettle = 3;

}  // namespace

SettleRule::Poll SettleRule::Decide(int found, int& count) {
    int pending = pending_.load();
    // A failed exchange reloads pending, so changes noted meanwhile are capped too.
    while (pending > kMaxSettle && !pending_.compare_exchange_weak(pending, kMaxSettle)) {
    }
    if (found != count) {
        count = found;
        return Poll::kCountChanged;
    }
    if (pending_.load() > 0) {
        pending_.fetch_sub(1);
        return Poll::kSettling;
    }
    return count <= 0 ? Poll::kNoDevice : Poll::kOffer;
}

}  // namespace station
