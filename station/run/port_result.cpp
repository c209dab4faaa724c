/*
 * Turns a status id into the text shown for a port: read/write outcomes are formatted with the
 * rates held in the record, and other ids get their text from the string table.
 */
#include "run/port_result.h"

#include <cstdio>

#include "platform/text.h"
#include "run/status_ids.h"

namespace station {

std::u16string PortResultText(const CEEP& port, UINT statusId) {
    char text[160];
    switch (statusId) {
        case IDS_USB30_RW_SUCCESS:
        case IDS_USB20_RW_SUCCESS:
            // The bus version here follows from the status id, while the failure text prints the
            // record's own usbSpeed. A rate of 85.5 shows as 85.50.
            std::snprintf(text, sizeof text, "USB%d.0:OK->Write:%4.2f MB/S->Read:%4.2f MB/S",
                          statusId == IDS_USB30_RW_SUCCESS ? 3 : 2, port.writeSpeed,
                          port.readSpeed);
            return platform::WidenBytes(text);
        case IDS_USB30_RW_FAIL:
        case IDS_USB20_RW_FAIL:
        case IDS_WRITE_LOW_SPEED:
        case IDS_READ_LOW_SPEED:
            std::snprintf(text, sizeof text,
                          "USB R/W test:NG->Write:%4.2f MB/S->Read:%4.2f MB/S->Bus type:%d.0",
                          port.writeSpeed, port.readSpeed, port.usbSpeed);
            return platform::WidenBytes(text);
        default:
            return std::u16string(StationString(statusId));
    }
}

}  // namespace station
