// The production run's rules on their own, without windows or a bench.
#include <gtest/gtest.h>

#include <vector>

#include "run/settle_rule.h"

namespace {

using Poll = station::SettleRule::Poll;

// Polls after a number of device changes: the count must agree twice, and
// each pending change (three at most) costs a poll before the offer.
TEST(SettleRuleTest, ACountIsOfferedOnlyOnceItAgreesAndTheChangesHaveRunDown) {
    struct Case {
        const char* name;
        int changes;
        int startCount;
        std::vector<int> found;
        std::vector<Poll> expected;
    };
    const Case cases[] = {
        {"quiet", 0, 0, {2, 2}, {Poll::kCountChanged, Poll::kOffer}},
        {"a burst settles three polls at most",
         7,
         0,
         {2, 2, 2, 2, 2},
         {Poll::kCountChanged, Poll::kSettling, Poll::kSettling, Poll::kSettling, Poll::kOffer}},
        {"a count that moves while settling starts over",
         1,
         2,
         {2, 3, 3, 3},
         {Poll::kSettling, Poll::kCountChanged, Poll::kOffer, Poll::kOffer}},
        {"nothing plugged in", 1, 0, {0, 0}, {Poll::kSettling, Poll::kNoDevice}},
        {"devices gone", 0, 2, {0, 0}, {Poll::kCountChanged, Poll::kNoDevice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        station::SettleRule rule;
        for (int i = 0; i < c.changes; ++i) {
            rule.NoteDeviceChange();
        }
        int count = c.startCount;
        std::vector<Poll> polls;
        for (int found : c.found) {
            polls.push_back(rule.Decide(found, count));
            EXPECT_EQ(count, found);
        }
        EXPECT_EQ(polls, c.expected);
    }
}

// Start-up forgets changes seen before it.
TEST(SettleRuleTest, ResetDropsPendingChanges) {
    station::SettleRule rule;
    rule.NoteDeviceChange();
    rule.Reset();
    int count = 1;
    EXPECT_EQ(rule.Decide(1, count), Poll::kOffer);
}

}  // namespace
