// What the per-port workers share: progress messages and log fragments.
#include "run/workers.h"

#include <cstdarg>

#include "platform/text.h"
#include "run/status_ids.h"
#include "win32/message.h"

namespace station {

// Leads from a port's record back to the run that started it and builds the port's log text. The
// record's untyped owner is cast back to a PortContext, whose sink takes the progress. A
// LogFragment gathers text on its own and touches the record only at a commit, so a fragment over
// the limit can be swapped for a short line first.
const PortContext& Owner(const CEEP& record) {
    return *static_cast<const PortContext*>(record.owner);
}

void SendProgress(const CEEP& record, UINT statusId, int percent) {
    Owner(record).sink.ShowProgress(record, statusId, percent);
}

void LogFragment::AppendF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    va_list copy;
    // The measuring pass uses up the list it walks, so it gets a copy and args stays fresh for a
    // second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else if (length > 0) {
        // Room for the terminating NUL, cut off again below: 600 characters take 601 bytes, then
        // shrink to 600.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    text_ += platform::WidenBytes(text);
}

void LogFragment::Commit(CEEP& record) {
    if (text_.size() > kMaxFragment) {
        text_ = u"Buffer underrun\r\n";
        throw StepFailed{IDS_LOG_BUF_ERROR};
    }
    CommitAsIs(record);
}

void LogFragment::CommitAsIs(CEEP& record) const {
    AppendLogText(record, text_);
}

std::string StatusText(UINT statusId) {
    return platform::NarrowBytes(std::u16string(StationString(statusId)));
}

}  // namespace station
