// The passed scans of barcode mode in the registry.
#include "run/passed_scans.h"

#include <cstdio>

#include "platform/registry_control.h"
#include "platform/text.h"
#include "run/serial_mark.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/time.h"

namespace station {
namespace {

constexpr size_t kDigits = 9;
constexpr size_t kLongestHeader = 10;  // the generator keeps at most ten characters
constexpr DWORD kDateBytes = 64;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The date a device passed with scan, read through key: ERROR_SUCCESS with
// *date empty when none did.
LONG ReadPass(HKEY key, const std::string& scan, std::string* date) {
    char data[kDateBytes] = {};
    // One byte is held back so that data stays zero-terminated even when the stored string has no
    // terminator. A value longer than 63 bytes comes back as an error, not as a cut date.
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const LONG error =
        RegQueryValueExA(key, scan.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    date->clear();
    if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Data of another type is reported as corrupt, so it is taken neither for a date nor for a
    // scan that never passed.
    if (type != REG_SZ) {
        return static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    }
    *date = data;
    // A value that holds no date still says that the scan passed.
    if (date->empty()) {
        *date = "an unknown date";
    }
    return ERROR_SUCCESS;
}

std::string Now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute);
    return text;
}

}  // namespace

// The last nine characters are the number and whatever precedes them is the header, which may be
// empty and is not checked. "AB00000001F" splits at 2 into header "AB" and number 0x1F, which is
// 31. Lengths outside 9 to 19 are refused.
std::optional<CounterForm> InCounterForm(const std::string& scan) {
    if (scan.size() < kDigits || scan.size() > kDigits + kLongestHeader) {
        return std::nullopt;
    }
    const size_t split = scan.size() - kDigits;
    for (size_t i = split; i < scan.size(); ++i) {
        if (!IsHexDigit(scan[i])) {
            return std::nullopt;
        }
    }
    CounterForm form;
    form.header = platform::WidenBytes(scan.substr(0, split));
    // Cannot throw: all nine characters were checked as hexadecimal digits, and nine of them need
    // only 36 bits.
    form.number = std::stoull(scan.substr(split), nullptr, 16);
    return form;
}

// Joins two sources: the scan's own value and, for a scan in the counter's form, its header's
// mark. It takes no NumbersLock itself, so another station may record the scan afterwards;
// RecordPassedScan therefore reads the value again under the lock.
ScanMemory LookUpScan(const std::string& scan) {
    ScanMemory memory;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPassedScansKey, 0, KEY_READ, &key);
    if (opened == ERROR_SUCCESS) {
        memory.error = ReadPass(key, scan, &memory.passedOn);
        // A missing key is no error: no scan has been recorded yet, and the mark below is still
        // consulted.
        RegCloseKey(key);
    } else if (opened != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        memory.error = opened;
    }
    if (memory.error != ERROR_SUCCESS) {
        return memory;
    }
    if (const std::optional<CounterForm> form = InCounterForm(scan)) {
        const PassedMark mark = ReadPassedMark(form->header);
        memory.error = mark.error;
        // With a mark of 0x20, a scan numbered 0x1F or 0x20 gets the mark reported, while 0x21
        // leaves markAtOrAbove empty.
        if (mark.any && mark.highest >= form->number) {
            memory.markAtOrAbove = mark.highest;
        }
    }
    return memory;
}

NumbersError RecordPassedScan(const ScanTaken& scan) {
    // Held until the function returns, so that no other holder of the mutex can record the same
    // scan between the check and the writes.
    const NumbersLock lock;
    if (lock.error() != ERROR_SUCCESS) {
        return lock.error();
    }
    HKEY key = nullptr;
    NumbersError error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPassedScansKey, 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    std::string stored;
    error = ReadPass(key, scan.text, &stored);
    // Agreement covers one particular pass: if the stored date has changed since the operator
    // agreed, another device passed meanwhile and this one is refused.
    if (error == ERROR_SUCCESS && !stored.empty() && stored != scan.reusedPassOn) {
        error = kNumberAlreadyPassed;
    }
    // The mark before the scan: whatever moment the station is killed at,
    // a scan the memory holds never lies above its header's mark.
    if (const std::optional<CounterForm> form = InCounterForm(scan.text);
        error == ERROR_SUCCESS && form) {
        error = KeepPassedMarkAtLeast(form->header, form->number);
    }
    const std::string date = Now();
    // The scan's own value goes first and the key's default value second, both with the same date;
    // the first error skips the rest.
    for (const std::string& name : {scan.text, std::string(kAnyScanPassed)}) {
        if (error == ERROR_SUCCESS) {
            error = RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(date.c_str()),
                                   static_cast<DWORD>(date.size() + 1));
        }
    }
    // Failures after the key was opened come through here too, since this function does not close
    // the key itself.
    return CommitNumbersKey(key, error);
}

}  // namespace station
