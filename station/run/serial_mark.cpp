// The passed-serial marks and the ranges running batches hold, in the
// registry.
#include "run/serial_mark.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/paths.h"
#include "platform/registry_control.h"
#include "platform/text.h"
#include "run/library_failure.h"
#include "win32/file.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace station {
namespace {

// Keeps a serial number from being given out twice, using one stored high mark per header and one
// held range per running batch. A batch first goes through TakeBatchNumbers, which starts it above
// both the mark and the other stations' ranges; RaisePassedMark records numbers as devices pass,
// and ReturnBatchNumbers drops the range at the end. Each change takes NumbersLock, writes through
// an open key and finishes in CommitNumbersKey, so it is kept whole or not at all. A range has to
// stay held until its passed numbers are in the mark, or another batch could start on them.
constexpr char16_t kMarkKey[] = u"Software\\Quantrel\\Quantrel MFG Kit\\Passed";
constexpr char kHeldKey[] = "Software\\Quantrel\\Quantrel MFG Kit\\Reserved";
// Splits a held range's value name into station and header; RangeName and ReadRanges must agree on
// it.
constexpr char kHeaderTag[] = "|H:";
// First number at offset 0, last number at offset 8, eight bytes each.
constexpr int kRangeBytes = 16;
// Every process on the state folder reads and changes the numbers in turn.
constexpr char kNumbersMutex[] = "TavrixMFG serial numbers";
// The longest a caller can block in NumbersLock before it gets ERROR_TIMEOUT.
constexpr DWORD kNumbersWaitMs = 30000;

std::u16string ValueName(const std::u16string& header) {
    return u"H:" + header;
}

// Lowest byte first, whatever the machine's own order: 0x1234 is stored as 34 12 and six zero
// bytes.
void PutNumber(BYTE* out, ULONGLONG number) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<BYTE>(number >> (8 * i));
    }
}

ULONGLONG GetNumber(const BYTE* in) {
    ULONGLONG value = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one and undoes
    // PutNumber.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

// The stored mark through key: ERROR_SUCCESS with *mark empty when none.
LONG Read(HKEY key, const std::u16string& header, std::optional<ULONGLONG>* mark) {
    BYTE data[8] = {};
    DWORD size = sizeof data;
    const LONG error =
        RegQueryValueExW(key, ValueName(header).c_str(), nullptr, nullptr, data, &size);
    // Cleared before any return, so a failed read can't leave the caller an older mark.
    mark->reset();
    if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // A shorter value is refused rather than read with its missing bytes as zeros, which could
    // lower the mark and free numbers already used. A longer one has already failed above with
    // ERROR_MORE_DATA.
    if (size != sizeof data) {
        return static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    }
    *mark = GetNumber(data);
    return ERROR_SUCCESS;
}

// Folds only A to Z, so "SN" matches "sn". Ranges have to match across case because such headers
// share one passed mark: otherwise two stations could take the same numbers for it.
bool SameHeader(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

struct HeldRange {
    std::string name;  // "<station>|H:<header>"
    std::string station, header;
    ULONGLONG last = 0;
    bool whole = false;  // false: a value of another shape (a damaged registry)
};

// Every value held under the key.
LONG ReadRanges(HKEY key, std::vector<HeldRange>* ranges) {
    for (DWORD index = 0;; ++index) {
        char name[512];
        DWORD nameSize = sizeof name;
        BYTE data[kRangeBytes] = {};
        DWORD dataSize = sizeof data;
        const LONG error =
            RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, data, &dataSize);
        if (error == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            return ERROR_SUCCESS;
        }
        // More data than a range holds: a value of another shape.
        if (error != ERROR_SUCCESS && error != static_cast<LONG>(ERROR_MORE_DATA)) {
            return error;
        }
        HeldRange range;
        range.name.assign(name, nameSize);
        const size_t tag = range.name.find(kHeaderTag);
        // A value that fails any of these tests is still listed, with its name. TakeBatchNumbers
        // then refuses to number past it, while ForgetBatchNumbers can delete it.
        range.whole = error == ERROR_SUCCESS && tag != std::string::npos && dataSize == kRangeBytes;
        if (range.whole) {
            range.station = range.name.substr(0, tag);
            // sizeof counts the closing null, hence the minus one: "A|H:SN" has its tag at 1, so
            // the header starts at 1 + 3 = 4.
            range.header = range.name.substr(tag + sizeof kHeaderTag - 1);
            range.last = GetNumber(data + 8);
        }
        ranges->push_back(std::move(range));
    }
}

std::string RangeName(const std::u16string& station, const std::u16string& header) {
    return platform::NarrowBytes(station) + kHeaderTag + platform::NarrowBytes(header);
}

}  // namespace

std::string NumbersErrorText(const NumbersError& error) {
    if (error.source == NumbersError::Source::kRegistry) {
        return platform::RegistryErrorText(error.code);
    }
    // Told mid-batch or at the batch's start: the station goes on.
    const std::string object = std::string("the serial numbers' lock, the named object \"") +
                               kNumbersMutex + "\", cannot be made";
    // The state folder's own explanation comes first; an empty answer means it has none for this
    // code, and the lock's texts below are used.
    if (std::string text = StateFolderSystemFailureText(static_cast<DWORD>(error.code),
                                                        {object.c_str(), "try again"});
        !text.empty()) {
        return text;
    }
    const std::string folder = platform::NamedObjectDirectory();
    char text[768];
    if (error.code == static_cast<LONG>(ERROR_TIMEOUT)) {
        std::snprintf(text, sizeof text,
                      "The serial numbers' lock, the named object \"%s\" in %s, was held by "
                      "another station or program for %lu s.",
                      kNumbersMutex, folder.c_str(),
                      static_cast<unsigned long>(kNumbersWaitMs / 1000));
    } else {
        std::snprintf(text, sizeof text,
                      "The serial numbers' lock, the named object \"%s\" in %s, cannot be "
                      "taken (error %ld).",
                      kNumbersMutex, folder.c_str(), static_cast<long>(error.code));
    }
    return text;
}

NumbersError CommitNumbersKey(HKEY key, const NumbersError& failed) {
    NumbersError error = failed;
    if (error == ERROR_SUCCESS) {
        // The flush is what makes the writes lasting, so its error counts as the change's error.
        error = RegFlushKey(key);
    }
    if (error != ERROR_SUCCESS) {
        // Must come before the close, while the key still identifies the writes to drop. It also
        // runs when the flush itself failed.
        platform::DiscardRegistryWrites(key);
    }
    RegCloseKey(key);
    return error;
}

NumbersLock::NumbersLock() : mutex_(CreateMutexA(nullptr, FALSE, kNumbersMutex)) {
    if (mutex_ == nullptr) {
        error_ = NumbersError::OfLock(static_cast<LONG>(GetLastError()));
        return;
    }
    const DWORD waited = WaitForSingleObject(mutex_, kNumbersWaitMs);
    // An owner that died mid-change left no half change: every change is
    // one registry transaction.
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    // On a timeout the last error isn't set by the wait, so the code is supplied here;
    // GetLastError applies to a failed wait.
    if (!held_) {
        error_ = NumbersError::OfLock(
            static_cast<LONG>(waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError()));
    }
}

NumbersLock::~NumbersLock() {
    // A mutex may be released only by the thread that owns it, so a lock that timed out just
    // closes its handle, and a held one must be destroyed on the thread that made it.
    if (held_) {
        ReleaseMutex(mutex_);
    }
    if (mutex_ != nullptr) {
        CloseHandle(mutex_);
    }
}

std::optional<ULONGLONG> PassedMark::FirstFree(ULONGLONG counter, ULONGLONG count) const {
    // With highest 0x20, counter 0x05 moves to 0x21, while counter 0x30 stays. Without a mark,
    // even counter 0 is kept.
    const ULONGLONG first = any && counter <= highest ? highest + 1 : counter;
    // Compares by subtraction so that first + count - 1 can't overflow. From 0xFFFFFFFFE two
    // numbers still fit (1 < 1 is false), three do not (1 < 2). The earlier tests keep both
    // subtractions from going below zero.
    if (count == 0 || first > kLastSerialNumber || kLastSerialNumber - first < count - 1) {
        return std::nullopt;
    }
    return first;
}

PassedMark ReadPassedMark(const std::u16string& header) {
    PassedMark mark;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMarkKey, 0, KEY_READ, &key);
    if (opened == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return mark;  // no device passed yet under any header
    }
    if (opened != ERROR_SUCCESS) {
        mark.error = opened;
        return mark;
    }
    std::optional<ULONGLONG> stored;
    mark.error = Read(key, header, &stored);
    RegCloseKey(key);
    // After a failed read any is false too, so callers must look at error before taking that as
    // "nothing passed".
    mark.any = stored.has_value();
    mark.highest = stored.value_or(0);
    return mark;
}

namespace {

// Raises header's mark to number in one commit under the numbers' mutex;
// a mark already at or above number is kNumberAlreadyPassed when refused,
// else left as it is.
NumbersError Raise(const std::u16string& header, ULONGLONG number, bool refuseAtOrBelow) {
    const NumbersLock lock;
    if (lock.error() != ERROR_SUCCESS) {
        return lock.error();
    }
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMarkKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    std::optional<ULONGLONG> stored;
    // Read again under the lock, since another station may have raised the mark after the caller
    // last saw it.
    error = Read(key, header, &stored);
    if (error == ERROR_SUCCESS && stored && *stored >= number) {
        if (refuseAtOrBelow) {
            // Goes on to CommitNumbersKey as a failure, which drops the group, closes the key and
            // hands this code back.
            error = kNumberAlreadyPassed;
        } else {
            RegCloseKey(key);
            return ERROR_SUCCESS;
        }
    }
    if (error == ERROR_SUCCESS) {
        BYTE data[8];
        PutNumber(data, number);
        error = RegSetValueExW(key, ValueName(header).c_str(), 0, REG_QWORD, data, sizeof data);
    }
    return CommitNumbersKey(key, error);
}

}  // namespace

NumbersError RaisePassedMark(const std::u16string& header, ULONGLONG number) {
    return Raise(header, number, true);
}

NumbersError KeepPassedMarkAtLeast(const std::u16string& header, ULONGLONG number) {
    return Raise(header, number, false);
}

BatchNumbers TakeBatchNumbers(const std::u16string& station, const std::u16string& header,
                              ULONGLONG counter, ULONGLONG count) {
    using Stage = BatchNumbers::Stage;
    BatchNumbers taken;
    auto failedAt = [&taken](Stage stage) {
        // Set on success as well, so failed means something only while error is set.
        taken.failed = stage;
        return taken.error != ERROR_SUCCESS;
    };
    const NumbersLock lock;
    taken.error = lock.error();
    if (failedAt(Stage::kLock)) {
        return taken;
    }
    // The lock is already held here and stays held until the return, so neither the mark nor the
    // ranges can change before this batch's range is committed.
    taken.mark = ReadPassedMark(header);
    taken.error = taken.mark.error;
    if (failedAt(Stage::kPassedMark)) {
        return taken;
    }
    HKEY key = nullptr;
    taken.error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHeldKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    if (failedAt(Stage::kWrite)) {  // the key this batch's range goes under
        return taken;
    }
    std::vector<HeldRange> ranges;
    taken.error = ReadRanges(key, &ranges);
    const std::string mine = platform::NarrowBytes(station);
    const std::string narrowHeader = platform::NarrowBytes(header);
    for (const HeldRange& range : ranges) {
        if (!range.whole) {
            // One unreadable range stops the whole take: its numbers are unknown, so no start
            // could be shown to lie above them.
            taken.error = static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
        } else if (range.station != mine && SameHeader(range.header, narrowHeader)) {
            taken.heldByOthers = std::max(taken.heldByOthers.value_or(0), range.last);
        }
    }
    // A copy, so that taken.mark still reports the real passed mark. With mark 0x10, another
    // station's range ending at 0x2F and counter 0x05, a batch of 8 gets 0x30 to 0x37.
    PassedMark below = taken.mark;
    if (taken.heldByOthers) {
        below.any = true;
        below.highest = std::max(below.highest, *taken.heldByOthers);
    }
    if (!failedAt(Stage::kHeldRanges)) {
        taken.first = below.FirstFree(counter, count);
        if (taken.first) {
            BYTE data[kRangeBytes];
            PutNumber(data, *taken.first);
            PutNumber(data + 8, *taken.first + count - 1);
            taken.error = RegSetValueExA(key, RangeName(station, header).c_str(), 0, REG_BINARY,
                                         data, sizeof data);
        }
        taken.error = CommitNumbersKey(key, taken.error);
        failedAt(Stage::kWrite);
    } else {
        CommitNumbersKey(key, taken.error);  // nothing was written: only closes the key
    }
    // If the commit failed, the range isn't held, so the caller must not see a first number it
    // could use.
    if (taken.error != ERROR_SUCCESS) {
        taken.first.reset();
    }
    return taken;
}

namespace {

// Runs change on the held ranges' key in one transaction under the numbers'
// mutex; with no key there is nothing held and nothing to change.
template <class Change>
NumbersError ChangeHeldRanges(Change change) {
    const NumbersLock lock;
    if (lock.error() != ERROR_SUCCESS) {
        return lock.error();
    }
    HKEY key = nullptr;
    const LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHeldKey, 0, KEY_ALL_ACCESS, &key);
    if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // change's error decides the outcome: success commits its deletions together, anything else
    // drops them all.
    return CommitNumbersKey(key, change(key));
}

}  // namespace

NumbersError ReturnBatchNumbers(const std::u16string& station, const std::u16string& header) {
    return ChangeHeldRanges([&](HKEY key) {
        const LONG error = RegDeleteValueA(key, RangeName(station, header).c_str());
        // Giving back a range that isn't there counts as done, so a second call does no harm.
        return error == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ERROR_SUCCESS : error;
    });
}

NumbersError ForgetBatchNumbers() {
    return ChangeHeldRanges([](HKEY key) {
        // Names are collected before anything is deleted, because a deletion during the
        // enumeration would shift the indexes and skip values.
        std::vector<HeldRange> ranges;
        LONG error = ReadRanges(key, &ranges);
        for (size_t i = 0; error == ERROR_SUCCESS && i < ranges.size(); ++i) {
            error = RegDeleteValueA(key, ranges[i].name.c_str());
        }
        return error;
    });
}

std::string SerialText(const std::u16string& header, ULONGLONG number) {
    char text[64];
    // Pads with zeros to nine digits, in capitals: header "SN" and number 255 give "SN0000000FF".
    std::snprintf(text, sizeof text, "%s%09llX", platform::NarrowBytes(header).c_str(),
                  static_cast<unsigned long long>(number));
    return text;
}

}  // namespace station
