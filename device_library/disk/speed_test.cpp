// The raw and file timing loops.
#include "disk/speed_test.h"

#include <algorithm>
#include <string>

#include "chip/progress.h"
#include "platform/clock.h"
#include "transport/commands.h"
#include "win32/file.h"
#include "win32/time.h"
#include "win32/volume.h"

namespace zorvex {

namespace {

// Seconds one transfer took by the performance counter, read just around it.
template <typename Transfer>
bool Timed(double* seconds, Transfer transfer) {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    // The time is added whether or not the transfer succeeds, and it accumulates, so the caller
    // starts the sum at zero.
    bool ok = transfer();
    QueryPerformanceCounter(&after);
    // A frequency of zero would make the division below meaningless, so nothing is added then.
    if (frequency.QuadPart > 0) {
        // The ticks are scaled to milliseconds first and brought back to seconds below: 25,000
        // ticks at 10,000,000 per second give 2.5 ms, or 0.0025 s.
        int64_t scaled = (after.QuadPart - before.QuadPart) * 1000;
        *seconds += static_cast<double>(scaled) / static_cast<double>(frequency.QuadPart) / 1000.0;
    }
    return ok;
}

double Rate(uint64_t bytes, double seconds) {
    // The shift drops any part of a megabyte: 1,572,864 bytes count as 1, and less than 1,048,576
    // count as 0.
    return platform::RatePerSecond(static_cast<double>(bytes >> 20), seconds);
}

int RawLoop(const DeviceRecord& record, uint64_t startSector, BYTE* buffer, uint64_t bytes,
            double* rate, HWND window, UINT message, BYTE lun, bool write,
            bool* anyAcknowledged = nullptr) {
    // The whole run is checked up front, so no command is sent for a run whose later sectors would
    // not fit.
    if (!SectorRangeFits(startSector, bytes)) {
        return kZorvexTransferFailed;
    }
    // Reads report with the write code too. A loop goes on past a failed
    // command, so it never posts a failure report.
    Progress progress(record, window, message, kProgressWriting, kProgressWriteFailed);
    // The first argument is the number of full 64 KiB commands, 16 for 1 MiB; a shorter tail is
    // not counted.
    if (!progress.Begin(static_cast<uint32_t>(bytes >> 16), bytes)) {
        return kZorvexBadArgument;
    }
    double seconds = 0;
    bool allSent = true;
    for (uint64_t offset = 0; offset < bytes; offset += kRawTransfer) {
        // The last command carries only what is left: 98,304 bytes go as 65,536 and then 32,768.
        DWORD size = static_cast<DWORD>(std::min<uint64_t>(kRawTransfer, bytes - offset));
        // Each full command moves the address on by 128 sectors of 512 bytes.
        uint64_t lba = startSector + offset / 512;
        BYTE* at = buffer + offset;
        bool sent = Timed(&seconds, [&] {
            return write ? ScsiWrite10(record, lba, at, size, lun) != 0
                         : ScsiRead10(record, lba, at, size, lun) != 0;
        });
        // One failure makes the result stick at false while the loop carries on.
        allSent = allSent && sent;
        // This lets a caller whose run failed still learn that some command was accepted.
        if (sent && anyAcknowledged) {
            *anyAcknowledged = true;
        }
        progress.Step(offset);
    }
    *rate = Rate(bytes, seconds);
    // The rate has been stored even when this returns a failure, and it counts all the bytes asked
    // for.
    return allSent ? 0 : kZorvexTransferFailed;
}

int FileLoop(const DeviceRecord& record, const char* path, BYTE* buffer, uint64_t bytes,
             double* rate, HWND window, UINT message, bool write) {
    // A std::string must not be built from a null pointer, so a null path becomes an empty one.
    std::string root(path ? path : "");
    // "D:\dir\a.bin" becomes "D:"; a path without a backslash is kept whole.
    root = root.substr(0, root.find('\\'));
    // Exactly enough space is still refused, and so is a failed query, which reports 0. The test
    // applies to reads as well.
    if (GetDiskFreeBytes(root.c_str()) <= bytes) {
        return kZorvexNoFreeSpace;
    }
    Progress progress(record, window, message, kProgressWriting, kProgressWriteFailed);
    if (!progress.Begin(static_cast<uint32_t>(bytes >> 25), bytes)) {
        return kZorvexBadArgument;
    }
    // Unbuffered access needs the buffer address and each transfer size aligned to the volume's
    // sector size, which is up to the caller.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING;
    // Writing replaces an existing file, while reading needs one to be there. The share mode of 0
    // keeps other opens out until the handle is closed.
    HANDLE file = write
                      ? CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    flags | FILE_FLAG_WRITE_THROUGH, nullptr)
                      : CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return kZorvexCannotOpen;
    }
    double seconds = 0;
    bool allMoved = true;
    for (uint64_t offset = 0; offset < bytes; offset += kFileTransfer) {
        DWORD size = static_cast<DWORD>(std::min<uint64_t>(kFileTransfer, bytes - offset));
        BYTE* at = buffer + offset;
        bool moved = Timed(&seconds, [&] {
            DWORD done = 0;
            BOOL ok = write ? WriteFile(file, at, size, &done, nullptr)
                            : ReadFile(file, at, size, &done, nullptr);
            // A short transfer counts as a failure, for example when the file ends before the
            // requested bytes.
            return ok && done == size;
        });
        allMoved = allMoved && moved;
        progress.Step(offset);
    }
    // The close is outside the timed part, but its failure still fails the test.
    bool closed = CloseHandle(file) != 0;
    *rate = Rate(bytes, seconds);
    return allMoved && closed ? 0 : kZorvexTransferFailed;
}

}  // namespace

int WriteSpeedTestHelper(const DeviceRecord& record, DWORD startSector, const BYTE* buffer,
                         uint64_t bytes, double* rate, HWND window, UINT message, BYTE lun,
                         bool* anyAcknowledged) {
    // The cast only fits the shared loop's signature; with write set to true the buffer goes to
    // ScsiWrite10 alone.
    return RawLoop(record, startSector, const_cast<BYTE*>(buffer), bytes, rate, window, message,
                   lun, true, anyAcknowledged);
}

int ReadSpeedTestHelper(const DeviceRecord& record, DWORD startSector, BYTE* buffer, uint64_t bytes,
                        double* rate, HWND window, UINT message, BYTE lun) {
    return RawLoop(record, startSector, buffer, bytes, rate, window, message, lun, false);
}

int FileWriteSpeedTestHelper(const DeviceRecord& record, const char* path, const BYTE* buffer,
                             uint64_t bytes, double* rate, HWND window, UINT message) {
    return FileLoop(record, path, const_cast<BYTE*>(buffer), bytes, rate, window, message, true);
}

int FileReadSpeedTestHelper(const DeviceRecord& record, const char* path, BYTE* buffer,
                            uint64_t bytes, double* rate, HWND window, UINT message) {
    return FileLoop(record, path, buffer, bytes, rate, window, message, false);
}

uint64_t GetDiskFreeBytes(const char* root) {
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters)) {
        return 0;
    }
    // Widening the first factor keeps the product in 64 bits: 8 sectors of 512 bytes times
    // 4,000,000 clusters is 16,384,000,000, too large for a DWORD.
    return uint64_t{sectorsPerCluster} * bytesPerSector * freeClusters;
}

}  // namespace zorvex
