// The batch's lines of the dated log.
#include "run/batch_log.h"

#include "config_image/dated_log.h"
#include "platform/text.h"

namespace station {

bool WriteBatchLogLine(const std::u16string& prefix, const std::string& line,
                       std::string* lostFile) {
    const std::string narrowPrefix = platform::NarrowBytes(prefix);
    if (WriteLogMBS(narrowPrefix.c_str(), "%s", line.c_str())) {
        return true;
    }
    if (lostFile->empty()) {
        *lostFile = LogFileMBS(narrowPrefix.c_str());
    }
    if (lostFile->empty()) {  // no name could be made for it: the operator still hears
        *lostFile = narrowPrefix + "yyyymmdd.log";
    }
    return false;
}

std::u16string LogLostText(const std::string& file) {
    return platform::WidenBytes(
        "Lines of this batch could not be written to the log file " + file +
        ": they are missing from the record of the devices that passed. The results on the "
        "screen stand.\r\nThe log is written in the program's folder: free space on its disk, "
        "or make the folder writable, before the next batch.");
}

}  // namespace station
