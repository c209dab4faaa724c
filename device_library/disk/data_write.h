// The data-writing threads: a caller's buffer written into the bridge in
// 64 KiB chunks, each read back and compared, with progress and the end
// posted to the caller's window. The thread owns the buffer (freed with
// free) from its start, keeps the table generation its record came from so
// the device handle stays open, and holds the device's mutex around each
// chunk's write, read-back and compare.
#pragma once

#include <memory>

#include "core/device_table.h"
#include "core/thread_list.h"
#include "win32/thread.h"
#include "win32/types.h"

namespace zorvex {

struct DataWriteContext {
    Generation generation;  // keeps the record's handles alive while the thread runs
    DeviceRecord record;
    HWND window = nullptr;  // null: nothing is posted
    UINT message = 0;
    BYTE* data = nullptr;  // malloc'd by the caller; the thread frees it
    DWORD bytes = 0;
    DWORD startSector = 0;
};

// The threads' routines: vendor sector commands (E6h/E5h) or WRITE(10) and
// READ(10). Each posts (1, percent) per chunk, then (2, 0), or (2, -3) on a
// failure or when the library stops.
DWORD CdRomDataWriteThread(LPVOID context);
DWORD AtaDataWriteThread(LPVOID context);

// Starts the thread on the context; false when it could not start (the
// context and the buffer stay the caller's).
bool StartDataWrite(std::unique_ptr<DataWriteContext>& context, LPTHREAD_START_ROUTINE routine);
// The library's stop, once its start is marked stopped: every data-writing
// thread of a stopped start ends before its next chunk (one in a command
// ends at the command's time-out), and no writer starts until the next
// successful start allows them. Waits at most `wait` ms for those threads
// to end; returns what is left of it.
DWORD StopDataWrites(DWORD wait);
// The unload: every writer, whatever its start, ends, and none starts.
void StopEveryDataWrite();
// Writers start under `start` from now on.
void AllowDataWrites(std::shared_ptr<StartMark> start);

}  // namespace zorvex
