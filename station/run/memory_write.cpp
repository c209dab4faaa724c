// The erase-write-verify routine.
#include "run/memory_write.h"

#include <cstring>

#include "device_library/zorvex.h"
#include "zorvex/wire.h"

namespace station {

namespace {

namespace wire = zorvex::wire;

// Bounds the single erase loop and each call of Attempts separately, so an engineer job with
// firmware can go through three erases, three span attempts and three marker attempts.
constexpr int kTries = 3;
constexpr DWORD kImageBytes = wire::kImageSize;
constexpr DWORD kMarkerAddress = wire::kImageMarker;
constexpr DWORD kMarkerBytes = wire::kImageMarkerLength;

// memcmp's sign, as failure reports give it: 1 when the expected byte is
// the greater.
int Compare(const uint8_t* expected, const uint8_t* actual, size_t length) {
    // The first difference decides and later bytes are not looked at: 0x12 expected against 0x10
    // read gives 1, 0x10 against 0x12 gives -1.
    for (size_t i = 0; i < length; ++i) {
        if (expected[i] != actual[i]) {
            return expected[i] > actual[i] ? 1 : -1;
        }
    }
    return 0;
}

bool IsCompare(MemoryStage stage) {
    return stage == MemoryStage::Compare || stage == MemoryStage::CompareImage;
}

// Carries one job through its steps: out_ is the span to program, in_ receives what is read back,
// and RunStep leaves the latest result and failing stage in outcome_. Nothing resets outcome_, so
// a Writer serves one Run.
class Writer {
public:
    // The firmware lies directly behind the image: 1000 firmware bytes give a span of 1256, with
    // the firmware from offset 256.
    explicit Writer(const MemoryWriteJob& job)
        : job_(job),
          span_(kImageBytes + static_cast<DWORD>(job.firmware.size())),
          out_(span_, 0xFF),
          in_(span_, 0xFF) {
        std::memcpy(out_.data(), job.image.data(), kImageBytes);
        if (!job.firmware.empty()) {
            std::memcpy(out_.data() + kImageBytes, job.firmware.data(), job.firmware.size());
            // This must follow the image copy, which brings the real marker in. The span is then
            // written and compared with these bytes as 0xFF, and WriteMarker later takes the real
            // ones from job_.image. Without firmware the marker stays in out_ and goes out with
            // the image.
            std::memset(out_.data() + kMarkerAddress, 0xFF, kMarkerBytes);
        }
    }

    MemoryWriteOutcome Run() {
        using S = MemoryStage;
        const bool firmware = !job_.firmware.empty();
        if (job_.eraseEachAttempt) {
            if (firmware) {
                Attempts({S::Erase, S::Write, S::Read, S::Compare, S::WriteMarker, S::ReadImage,
                          S::CompareImage},
                         {});
            } else {
                Attempts({S::Erase, S::Write, S::ReadImage, S::CompareImage}, {});
            }
            return outcome_;
        }
        outcome_.tries = 0;
        // Only a negative result repeats this erase, whereas a step run by Attempts fails on any
        // non-zero result.
        do {
            ++outcome_.tries;
        } while (!RunStep(S::Erase, true) && outcome_.tries < kTries);
        // Still negative here means that every try failed: ok is still false and failed names the
        // erase, so nothing is written.
        if (outcome_.lastResult < 0) {
            return outcome_;
        }
        if (firmware) {
            if (!Attempts({S::Write, S::Read, S::Compare}, {S::Erase})) {
                return outcome_;
            }
            // The marker is programmed only after the whole span compared equal. Restarting at an
            // erase also wipes the firmware, so the span has to be written and compared again
            // before the marker. This call's tries replace those of the span loop.
            Attempts({S::WriteMarker, S::ReadImage, S::CompareImage},
                     {S::Erase, S::Write, S::Read, S::Compare});
        } else {
            Attempts({S::Write, S::ReadImage, S::CompareImage}, {S::Erase});
        }
        return outcome_;
    }

private:
    // Up to three attempts of steps; after a failed compare on flash the
    // next attempt runs restart first. True when an attempt succeeds.
    bool Attempts(const std::vector<MemoryStage>& steps, const std::vector<MemoryStage>& restart) {
        bool redo = false;
        for (int tries = 1; tries <= kTries; ++tries) {
            outcome_.tries = tries;
            bool done = true;
            if (redo) {
                for (MemoryStage stage : restart) {
                    if (!RunStep(stage, false)) {
                        done = false;
                        break;
                    }
                }
            }
            for (size_t i = 0; done && i < steps.size(); ++i) {
                done = RunStep(steps[i], false);
            }
            if (done) {
                outcome_.ok = true;
                return true;
            }
            redo = job_.flash && IsCompare(outcome_.failed);
        }
        // Needed because an earlier call for the firmware span may already have set ok to true.
        outcome_.ok = false;
        return false;
    }

    // False when the step fails: a negative result for a retried erase,
    // any non-zero result otherwise.
    bool RunStep(MemoryStage stage, bool negativeFails) {
        if (job_.onStage) {
            job_.onStage(stage);
        }
        outcome_.lastResult = Call(stage);
        const bool failed = negativeFails ? outcome_.lastResult < 0 : outcome_.lastResult != 0;
        if (failed) {
            // A later success does not clear this, so failed means something only while ok is
            // false.
            outcome_.failed = stage;
        }
        return !failed;
    }

    int Call(MemoryStage stage) {
        const int index = job_.index;
        switch (stage) {
            case MemoryStage::Erase:
                return ZorvexEraseChipPhysical(index, job_.progress, 0);
            case MemoryStage::Write:
                return ZorvexWriteDirectPhysical(index, out_.data(), 0, span_, job_.progress, 0);
            case MemoryStage::Read:
                return ZorvexReadDirectPhysical(index, in_.data(), 0, span_, job_.progress, 0);
            case MemoryStage::Compare:
                return Compare(out_.data(), in_.data(), span_);
            case MemoryStage::WriteMarker:
                return ZorvexWriteDirectPhysical(index, job_.image.data() + kMarkerAddress,
                                                 kMarkerAddress, kMarkerBytes, job_.progress, 0);
            case MemoryStage::ReadImage:
                return ZorvexReadDirectPhysical(index, in_.data(), 0, kImageBytes, job_.progress,
                                                0);
            case MemoryStage::CompareImage:
                // Compares with the job's image, not out_, whose marker bytes are 0xFF when there
                // is firmware. Only the first 256 bytes of in_ are fresh from ReadImage.
                return Compare(job_.image.data(), in_.data(), kImageBytes);
        }
        // Reached only for a value outside the enum; being negative, it counts as a failure under
        // both of RunStep's rules.
        return -1;
    }

    const MemoryWriteJob& job_;
    // Must stay declared before out_ and in_: members are initialized in declaration order, and
    // both buffers take their size from it.
    const DWORD span_;
    std::vector<uint8_t> out_, in_;
    MemoryWriteOutcome outcome_;
};

}  // namespace

MemoryWriteOutcome EraseWriteVerify(const MemoryWriteJob& job) {
    return Writer(job).Run();
}

bool RelockWanted(const uint8_t* chipInfo) {
    return chipInfo[zorvex::wire::kInfoFlashFitted] == 1;
}

MemoryWriteOutcome RelockFlash(int index) {
    constexpr int kRelockTries = 3;
    MemoryWriteOutcome outcome;
    outcome.failed = MemoryStage::WriteMarker;
    for (outcome.tries = 1; outcome.tries <= kRelockTries; ++outcome.tries) {
        outcome.lastResult = ZorvexChipLockPhysical(index, 1);
        if (outcome.lastResult < 0) {
            continue;
        }
        // Starting from 0 keeps a check that answers without setting it from passing as locked.
        int locked = 0;
        outcome.lastResult = ZorvexChipLockCheckPhysical(index, &locked);
        if (outcome.lastResult == 0 && locked == 1) {
            outcome.ok = true;
            return outcome;
        }
        if (outcome.lastResult == 0) {
            // Both calls answered but the flash is not locked, so the 0 is replaced by 1 to keep a
            // failed outcome from carrying a success result.
            outcome.lastResult = 1;
        }
    }
    // The loop runs out with tries at 4; this puts it back to the number of locks sent.
    outcome.tries = kRelockTries;
    return outcome;
}

}  // namespace station
