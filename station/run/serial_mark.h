// The highest serial number given to a device that passed, kept per serial
// header, so that no later batch, restart or new day of the generator hands
// such a number out again. The generator's counter may start again (from
// the image's start digits, or at 1 on a new day); the mark does not.
//
// The marks live in HKEY_LOCAL_MACHINE "Software\Quantrel\Quantrel MFG
// Kit\Passed", one REG_QWORD per header under the value name "H:" and the
// header. Registry names ignore case, so headers that differ only in case
// share one mark, which can only make the station skip more numbers.
//
// A batch takes its numbers before any reaches a device: in "...\Reserved"
// each running batch holds one REG_BINARY value, named by its station and
// header ("<station>|H:<header>"), with its first and last number (two
// little-endian 64-bit words). A batch of another station numbers above
// every range held under its header, so the numbers a held range skips are
// gaps, never given twice. Reading and changing marks and ranges is one
// step for every process on the state folder (a named mutex), and each
// change is committed in one registry transaction.
#pragma once

#include <optional>
#include <string>

#include "win32/error.h"
#include "win32/registry.h"
#include "win32/types.h"

namespace station {

constexpr ULONGLONG kLastSerialNumber = 0xFFFFFFFFFull;  // nine hex digits

// RaisePassedMark's answer for a number at or below the stored mark: some
// station has already passed a device with it (or one above it).
constexpr LONG kNumberAlreadyPassed = static_cast<LONG>(ERROR_ALREADY_EXISTS);

// A failure of the numbers' store, with what failed: the registry
// database, or the numbers' lock, a named object in the state's objects
// folder. A registry call's error converts to the first, so the lock's
// error is the only one that says otherwise; the operator is told which
// file or folder could not be written (NumbersErrorText).
struct NumbersError {
    enum class Source { kRegistry, kLock };

    LONG code = ERROR_SUCCESS;
    Source source = Source::kRegistry;

    NumbersError() = default;
    NumbersError(LONG registryError) : code(registryError) {}  // NOLINT: every registry call's
    static NumbersError OfLock(LONG error) { return {error, Source::kLock}; }

    friend bool operator==(const NumbersError& error, LONG code) { return error.code == code; }

private:
    NumbersError(LONG error, Source from) : code(error), source(from) {}
};

// The operator's words for error: the registry's own (naming its file), or
// the lock's, naming the object and its folder, a full disk said as such.
std::string NumbersErrorText(const NumbersError& error);

struct PassedMark {
    LONG error = 0;    // the registry's error: the mark is then unknown
    bool any = false;  // some device passed under the header
    ULONGLONG highest = 0;

    // The first of count numbers that all lie above the mark: counter
    // itself when it does, else the number just above the mark; nothing
    // when they would run past kLastSerialNumber.
    std::optional<ULONGLONG> FirstFree(ULONGLONG counter, ULONGLONG count) const;
};

PassedMark ReadPassedMark(const std::u16string& header);

// Holds the numbers' mutex, which every process on the state folder takes
// to read and change the marks, the held ranges and the passed scans, for
// its life; error() says why it could not. A thread that holds it may take
// it again.
class NumbersLock {
public:
    NumbersLock();
    ~NumbersLock();
    NumbersLock(const NumbersLock&) = delete;
    NumbersLock& operator=(const NumbersLock&) = delete;

    NumbersError error() const { return error_; }

private:
    HANDLE mutex_;
    bool held_ = false;
    NumbersError error_;
};

// Commits the group of writes made through key when error is
// ERROR_SUCCESS, else drops it; closes key. The commit's error, or error.
NumbersError CommitNumbersKey(HKEY key, const NumbersError& error);

// Raises header's mark to number, committed before it returns;
// ERROR_SUCCESS, kNumberAlreadyPassed when the stored mark is already at or
// above number, or the lock's or the registry's error, with the mark
// unchanged.
NumbersError RaisePassedMark(const std::u16string& header, ULONGLONG number);
// The same, but a mark already at or above number stays as it is and is no
// failure: for a number that came in on a label, not from the counter.
NumbersError KeepPassedMarkAtLeast(const std::u16string& header, ULONGLONG number);

// The numbers a batch of station took under header.
struct BatchNumbers {
    // The step that failed: taking the numbers' lock, reading the passed
    // mark, reading the ranges running batches hold (one unreadable counts
    // too), or writing this batch's range and committing it.
    enum class Stage { kLock, kPassedMark, kHeldRanges, kWrite };

    NumbersError error;              // the lock's or the registry's: nothing was taken
    Stage failed = Stage::kLock;     // where error came from
    std::optional<ULONGLONG> first;  // none: too few numbers left (nothing taken)
    PassedMark mark;                 // the passed mark the batch went above
    // The highest number a running batch of another station holds.
    std::optional<ULONGLONG> heldByOthers;
};

// Takes count numbers for station's batch under header, from counter on, or
// above the passed mark and every range another station holds when counter
// is not above them; station's range under header replaces any it held.
BatchNumbers TakeBatchNumbers(const std::u16string& station, const std::u16string& header,
                              ULONGLONG counter, ULONGLONG count);
// The batch has ended: station's range under header is given back.
NumbersError ReturnBatchNumbers(const std::u16string& station, const std::u16string& header);
// Drops every held range: at the start of the only station on the state
// folder, those are left by a station that was killed.
NumbersError ForgetBatchNumbers();

// The serial-number text: header, then number as nine hex digits.
std::string SerialText(const std::u16string& header, ULONGLONG number);

}  // namespace station
