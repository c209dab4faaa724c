// The production run's per-port workers, and what they share: progress
// through the run's sink and the port's log fragment. A worker's only
// argument is its port's record; it writes only that record. A failing step throws StepFailed with
// its status id, which the worker catches at its end.
#pragma once

#include <string>

#include "config_image/ceep.h"
#include "run/port_log.h"
#include "run/production_run.h"
#include "run/step_failed.h"
#include "win32/types.h"

namespace station {

DWORD ConfigurePortThread(LPVOID record);
DWORD ReadWriteTestUsb3Thread(LPVOID record);
DWORD ReadWriteTestUsb2Thread(LPVOID record);

// What record's worker finds of the run that started it.
const PortContext& Owner(const CEEP& record);

// Sends status id at percent for record's row and waits until the list
// shows it.
void SendProgress(const CEEP& record, UINT statusId, int percent);

// A worker's log fragment: at most kMaxFragment characters reach the
// port's log text.
class LogFragment {
public:
    static constexpr size_t kMaxFragment = 1024;

    void Append(const std::u16string& text) { text_ += text; }
    // printf-style, narrow format; "%s" takes narrow text.
    void AppendF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Moves the fragment into record's log text; a fragment over the limit
    // becomes "Buffer underrun\r\n" and throws StepFailed{IDS_LOG_BUF_ERROR} (the catch
    // then appends that text).
    void Commit(CEEP& record);
    // Appends the fragment as it is (the catch handler's way).
    void CommitAsIs(CEEP& record) const;

private:
    std::u16string text_;
};

// The narrow text of a status id, for the log formats.
std::string StatusText(UINT statusId);

}  // namespace station
