// The one rule for believing a reply, over scripted reply sequences.
#include "core/believed_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvex {
namespace {

// Differs from the two read failures below, so a result tells whether the replies disagreed or a
// read failed.
constexpr int kDisagree = -97;
constexpr int kFailed = -3;
constexpr int kTimedOut = -7;

// A reply is a byte value, or a failure code when negative.
struct Case {
    const char* name;
    std::vector<int> replies;
    int result;
    int believed;  // the byte answered when result is 0
    int readsAsked;
};

// Plays the replies in order and counts the calls. The counter lives in the object, so the tests
// rely on ReadBelieved calling the script it was given and not a copy. A read beyond the scripted
// replies makes at() throw.
class Script {
public:
    explicit Script(std::vector<int> replies) : replies_(std::move(replies)) {}
    int operator()(BYTE* into) {
        const int reply = replies_.at(asked_++);
        if (reply < 0) {
            into[0] = 0xEE;  // what a failed transfer leaves is no reply
            return reply;
        }
        into[0] = static_cast<BYTE>(reply);
        return 0;
    }
    int Asked() const { return asked_; }

private:
    std::vector<int> replies_;
    int asked_ = 0;
};

TEST(BelievedReadTest, AnyTwoAgreeingRepliesDecideAndFailedReadsGiveNone) {
    // Where no two replies agree, the last read decides the result. {7, 8, failed} gives that
    // failure's code, while {7, failed, 8} and {failed, failed, 7} end in a good read and give
    // kDisagree.
    const Case cases[] = {
        {"two agreeing", {7, 7}, 0, 7, 2},
        {"the third pairs with the second", {7, 8, 8}, 0, 8, 3},
        {"the first and third agree", {7, 8, 7}, 0, 7, 3},
        {"a failed read is tried again", {kFailed, 7, 7}, 0, 7, 3},
        {"a failure between gives no reply", {7, kFailed, 7}, 0, 7, 3},
        {"a failure between two differing replies", {7, kFailed, 8}, kDisagree, 0, 3},
        {"the last read failed after a disagreement", {7, 8, kFailed}, kFailed, 0, 3},
        {"never more than three", {1, 2, 3}, kDisagree, 0, 3},
        {"every read failed", {kFailed, kFailed, kTimedOut}, kTimedOut, 0, 3},
        {"one reply only", {kFailed, kFailed, 7}, kDisagree, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script(c.replies);
        BYTE out = 0;
        EXPECT_EQ(ReadBelieved(&out, 1, script, kDisagree), c.result);
        EXPECT_EQ(script.Asked(), c.readsAsked);
        // On failure the output byte is left unchecked, so the table's 0 in those rows is a
        // filler.
        if (c.result == 0) {
            EXPECT_EQ(out, c.believed);
        }
    }
}

TEST(BelievedReadTest, AFailureTheCallerNamesEndsTheReads) {
    auto timeOutEnds = [](int code) { return code == kTimedOut; };
    // The two 7s would agree if reading went on, so a result of kTimedOut with one read shows that
    // the predicate stopped it.
    Script timedOut({kTimedOut, 7, 7});
    BYTE out = 0;
    EXPECT_EQ(ReadBelieved(&out, 1, timedOut, kDisagree, SameBytes{}, timeOutEnds), kTimedOut);
    EXPECT_EQ(timedOut.Asked(), 1);
    // The same predicate does not name this failure, so it is retried and the two 7s are believed.
    Script failedAtOnce({kFailed, 7, 7});
    EXPECT_EQ(ReadBelieved(&out, 1, failedAtOnce, kDisagree, SameBytes{}, timeOutEnds), 0);
    EXPECT_EQ(out, 7);
}

TEST(BelievedReadTest, ComparatorAndValues) {
    // Bytes the caller does not compare may differ between the pair; the
    // later reply is answered.
    std::vector<std::string> replies = {"AB1", "AB2"};
    size_t next = 0;
    auto read = [&](BYTE* into) {
        std::copy_n(replies[next++].data(), 3, into);
        return 0;
    };
    // Ignores the length it is handed and compares two bytes, so AB1 and AB2 count as agreeing.
    auto firstTwo = [](const BYTE* a, const BYTE* b, size_t) {
        return a[0] == b[0] && a[1] == b[1];
    };
    BYTE out[3] = {};
    ASSERT_EQ(ReadBelieved(out, 3, read, kDisagree, firstTwo), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "AB2");

    // The first answer differs from the other two, so the third read settles it. The believed
    // value needs all 64 bits: a copy cut to 32 would leave 1.
    const uint64_t answers[] = {0x1'0000'0000ull, 0xFFFF'FFFF'0000'0001ull,
                                0xFFFF'FFFF'0000'0001ull};
    int asked = 0;
    uint64_t value = 0;
    EXPECT_EQ(ReadBelievedValue(
                  &value,
                  [&](uint64_t* reply) {
                      *reply = answers[asked++];
                      return 0;
                  },
                  kDisagree),
              0);
    EXPECT_EQ(value, 0xFFFF'FFFF'0000'0001ull);
}

}  // namespace
}  // namespace zorvex
