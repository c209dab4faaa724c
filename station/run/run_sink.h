// What the production run shows and asks while it goes on, apart from the
// window that does it: the main window implements this, so the run's
// phases name what they need, not which widget does it. Every call may come
// from the run's thread or a port's worker; an implementation moves to its
// own thread as it needs.
#pragma once

#include <string>

#include "win32/types.h"

class CEEP;

namespace station {

// The list's columns, in order.
enum ListColumn { kColHubPort, kColSerial, kColStatus, kColPort, kColResult, kColumnCount };

class RunSink {
public:
    virtual ~RunSink() = default;

    // Writes text into the list's cell of row (hub port - 1) and column
    // (a ListColumn).
    virtual void ShowCell(int row, int column, const std::u16string& text) = 0;
    // Asks the operator to act and confirm; true when the operator answers OK.
    virtual bool AskOperator(const std::string& text) = 0;
    // Has the operator check pin of port's device; true when it behaved.
    virtual bool CheckPin(const CEEP& port, int pin) = 0;
    // A port's status id and percent; returns once it is shown.
    virtual void ShowProgress(const CEEP& port, UINT statusId, int percent) = 0;
    // Stops the operator with an error of the run (a serial number that
    // cannot be given or kept) until the operator has read it.
    virtual void ShowError(const std::u16string& text) = 0;
    // The batch has ended, every port passed or not; the sink frees it.
    // stopped is empty after a verdict, else why the run was stopped
    // before it (StoppedText), for the banner.
    virtual void EndRun(bool allPassed, const std::u16string& stopped) = 0;
};

}  // namespace station
