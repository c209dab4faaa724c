// The progress reports of the library's long operations: the configuration
// memory, the serial flash and the disk routines. No window: no reports. Message 0: the window is a
// progress-bar control and gets the PBM_ messages (PBM_SETRANGE32 for a
// range past 16 bits). Any other message: it is posted with wParam =
// MAKELONG(code, device index) and lParam = MAKELONG(percent, 0), or
// MAKELONG(percent, result code) once when a step fails. Everything is
// posted, never sent, so a worker may drive a window another thread owns.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

// Step codes of the reports.
enum ProgressCode : WORD {
    kProgressReading = 0,
    kProgressWriting = 1,
    kProgressErasing = 4,
    kProgressSectorErasing = 5,
    kProgressReadFailed = 11,
    kProgressCleaningFailed = 11,  // the secure-area cleaning's failure, with its result
    kProgressWriteFailed = 12,
    kProgressEraseFailed = 15,
    kProgressSectorEraseFailed = 16,
    kProgressWritingSectors = 24,
    kProgressWritingSectorsFailed = 25,
    // The format's own codes; it reports in the posted form only.
    kProgressFormatFull = 30,
    kProgressFormatFullFailed = 31,
    kProgressFormatQuick = 32,
    kProgressFormatQuickFailed = 33,
};

class Progress {
public:
    Progress(const DeviceRecord& record, HWND window, UINT message, WORD code, WORD failCode);

    // Before the first chunk: `steps` chunk reports will follow; percents
    // are taken of `whole`. For the posted form it first finds the
    // device's index in the table: false, with nothing posted, when its
    // handle is no longer there.
    bool Begin(uint32_t steps, uint64_t whole);
    // Percents from here on are taken of `whole` (an operation of parts).
    void Rebase(uint64_t whole);
    // After a chunk that succeeded; `at` is where the chunk began.
    void Step(uint64_t at);
    // Once, when the chunk beginning at `at` failed with `result`.
    void Fail(uint64_t at, int result);

private:
    WORD Percent(uint64_t at) const;
    void Post(WORD code, WORD percent, WORD high) const;

    const DeviceRecord& record_;
    HWND window_;
    UINT message_;
    WORD code_;
    WORD failCode_;
    DWORD index_ = 0;
    uint64_t whole_ = 0;
};

}  // namespace zorvex
