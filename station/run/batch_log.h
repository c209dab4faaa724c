// The batch's lines of the dated log, the record of which serial numbers
// passed. A line that cannot be written is lost, never silently: the batch
// keeps the file's name, and the run tells the operator once, after the
// batch's verdict lines. The ports' verdicts stand.
#pragma once

#include <string>

namespace station {

// Appends line to the dated log under prefix; false when it was not
// written whole, with the file named in *lostFile unless it already names
// one.
bool WriteBatchLogLine(const std::u16string& prefix, const std::string& line,
                       std::string* lostFile);

// The operator's box for a batch whose lines did not all reach file.
std::u16string LogLostText(const std::string& file);

}  // namespace station
