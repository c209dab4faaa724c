// Which runs a sweep makes when it cannot make one per fault: a sweep
// fails the Nth command, or alters the Nth answer, for N from 1 up to what
// a clean run brings, and an operation of tens of thousands of commands
// makes that many runs too long. Every index up to a fixed head, then
// every stride-th, a prime, so the indexes taken fall on every offset of
// the operation's periodic runs (32-byte writes, status polls). The same
// indexes on every run of the test.
//
// A build with a sanitizer (a debug build besides) runs each command tens
// of times slower: there the same sweep keeps an eighth of its head and
// takes a prime stride about 32 times longer. The same logic, fewer runs;
// never none, and never a sweep skipped.
#pragma once

namespace testing_support {

struct SweepSampling {
    int head = 1;    // every index from 1 to head
    int stride = 1;  // then every stride-th

    int Next(int index) const { return index < head ? index + 1 : index + stride; }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

constexpr int kSanitizedHeadShare = 8;
constexpr int kSanitizedStrideFactor = 32;

constexpr int PrimeFrom(int n) {
    for (;; ++n) {
        bool prime = n > 1;
        for (int d = 2; prime && d * d <= n; ++d) {
            prime = n % d != 0;
        }
        if (prime) {
            return n;
        }
    }
}

// `plain`, sized for the default build, as this build takes it.
constexpr SweepSampling ForThisBuild(SweepSampling plain) {
    if (!kSanitizedBuild) {
        return plain;
    }
    int head = plain.head / kSanitizedHeadShare;
    return {head > 0 ? head : 1, PrimeFrom(plain.stride * kSanitizedStrideFactor)};
}

}  // namespace testing_support
