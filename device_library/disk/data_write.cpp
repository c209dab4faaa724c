// The data-writing threads and the list the library's stop waits on.
#include "disk/data_write.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/thread_list.h"
#include "transport/commands.h"
#include "transport/device_turn.h"
#include "win32/file.h"
#include "win32/message.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace zorvex {

namespace {

constexpr DWORD kChunk = 0x10000;
// Milliseconds for each device in the table; WriteChunk multiplies it by the device count.
constexpr DWORD kMutexWaitPerDevice = 5000;
constexpr WPARAM kProgressPost = 1;
constexpr WPARAM kEndPost = 2;

using WriteCommand = int (*)(const DeviceRecord&, uint64_t, const BYTE*, DWORD);
using ReadCommand = int (*)(const DeviceRecord&, uint64_t, BYTE*, DWORD);

// Built at the first call and shared by the start, stop and allow functions below, so a stop
// reaches the threads that StartDataWrite began.
ThreadList& Threads() {
    static ThreadList threads;
    return threads;
}

int ScsiWriteChunk(const DeviceRecord& record, uint64_t lba, const BYTE* data, DWORD length) {
    return ScsiWrite10(record, lba, data, length, 0);
}
int ScsiReadChunk(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD length) {
    return ScsiRead10(record, lba, buffer, length, 0);
}

void Post(const DataWriteContext& c, WPARAM wParam, LPARAM lParam) {
    if (c.window) {
        PostMessageA(c.window, c.message, wParam, lParam);
    }
}

// One chunk under the device's mutex, so no other call's command comes
// between its write and its read-back.
bool WriteChunk(const DataWriteContext& c, uint64_t lba, const BYTE* chunk, DWORD length,
                BYTE* readBack, WriteCommand write, ReadCommand read) {
    // Three devices give 15000 ms; the floor of 1 keeps a full 5000 ms when the count is 0.
    DWORD wait = std::max<uint32_t>(Table().Count(c.generation), 1) * kMutexWaitPerDevice;
    DeviceTurn turn(c.record, wait, DeviceTurn::Abandoned::Had);
    if (!turn.Had() || !StillCurrent(c.generation)) {
        return false;  // the device may have another index now: no chunk goes out
    }
    // The order matters: the read-back is sent only after a write that succeeded, and the compare
    // runs only on a buffer the read has filled.
    return write(c.record, lba, chunk, length) && read(c.record, lba, readBack, length) &&
           std::memcmp(chunk, readBack, length) == 0;
}

DWORD Run(LPVOID parameter, WriteCommand write, ReadCommand read) {
    // Takes over the context StartDataWrite released, so it is deleted on return; the data buffer
    // came from malloc and needs its own free below.
    std::unique_ptr<DataWriteContext> c(static_cast<DataWriteContext*>(parameter));
    std::vector<BYTE> chunk(kChunk);
    std::vector<BYTE> readBack(kChunk);
    bool good = true;
    uint64_t sector = c->startSector;
    // With 0 bytes the body never runs: no division by zero in the percentage, and the end is
    // posted as a success.
    for (DWORD done = 0; good && done < c->bytes;) {
        // 163840 bytes go out as 65536, 65536 and 32768; the sector moves on by 128, 128 and 64,
        // and the posts read 40, 80 and 100.
        DWORD length = std::min(kChunk, c->bytes - done);
        std::memcpy(chunk.data(), c->data + done, length);
        good = !Threads().Stopping() &&
               WriteChunk(*c, sector, chunk.data(), length, readBack.data(), write, read);
        if (good) {
            done += length;
            sector += length / 512;
            // Widened to 64 bits first: done * 100 would overflow a DWORD from about 43 million
            // bytes on.
            Post(*c, kProgressPost, static_cast<LPARAM>(uint64_t{done} * 100 / c->bytes));
        }
    }
    Post(*c, kEndPost, good ? 0 : kZorvexFailed);
    std::free(c->data);
    return good ? 0 : 1;
}

}  // namespace

DWORD CdRomDataWriteThread(LPVOID context) {
    return Run(context, VendorWriteSectors, VendorReadSectors);
}

DWORD AtaDataWriteThread(LPVOID context) {
    return Run(context, ScsiWriteChunk, ScsiReadChunk);
}

bool StartDataWrite(std::unique_ptr<DataWriteContext>& context, LPTHREAD_START_ROUTINE routine) {
    // The pointer stays owned here until the start has succeeded. By the time of the release the
    // thread may already have deleted the context, so nothing may read through it after this call.
    if (!Threads().Start(routine, context.get())) {
        return false;
    }
    context.release();
    return true;
}

DWORD StopDataWrites(DWORD wait) {
    return Threads().StopAll(wait);
}

void StopEveryDataWrite() {
    Threads().StopEvery();
}

void AllowDataWrites(std::shared_ptr<StartMark> start) {
    Threads().Allow(std::move(start));
}

}  // namespace zorvex
