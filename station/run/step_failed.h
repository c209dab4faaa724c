// How a step of the production run or of a port's worker fails: it throws
// the status id the port (or the run) ends with, and the worker's or the
// run's one catch turns it into the record's status and the log line.
#pragma once

#include "win32/types.h"

namespace station {

struct StepFailed {
    UINT statusId;
};

}  // namespace station
