/*
 * Appends to the record's fixed-size, zero-terminated log text, silently cutting what exceeds the
 * remaining room and keeping one element for the terminator.
 */
#include "run/port_log.h"

#include <algorithm>
#include <string_view>

namespace station {

void AppendLogText(CEEP& record, const std::u16string& text) {
    std::u16string_view held(record.logText);
    const size_t room = CEEP::kLogTextLength - 1 - held.size();
    const size_t count = std::min(room, text.size());
    text.copy(record.logText + held.size(), count);
    record.logText[held.size() + count] = 0;
}

}  // namespace station
