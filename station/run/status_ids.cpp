// The station program's string table: prompt, caption and menu texts, and
// the status texts of a port (ids 125 to 242), which name its states and
// errors wherever the id travels (record, message, thrown failure), with
// what a failure's log line carries.
#include "run/status_ids.h"

#include <algorithm>
#include <iterator>

namespace station {
namespace {

// Maps a numeric id to its text and to flags that say how a failure with that id is logged. The
// table is constant and is the only data here; StationString and LogsFailureDetail both look an id
// up through Find, while StationTexts hands out the whole table. There is no set-up step and no
// changing state, so the lookups can be made from several port workers at once without a lock.
// Each flag needs a bit of its own, because LogsFailureDetail tests its flag with a mask.
enum Property : unsigned {
    kNone = 0,
    // A worker's failure whose log line adds its detail: the last result and
    // tries of a configure step, or the rates of a read/write test.
    kLogsDetail = 1,
};

// Texts as the station has always shown them, misspellings included: logs
// and operators' notes quote them.
// One line per text, as the table reads.
// clang-format off
const StationText kRows[] = {
        {115, u"About TavrixMFG(&A)..."},
        {116, u"About %1"},
        {117, u"&Settings"},
        {118, u"OK"},
        {119, u"Cancel"},
        {120, u"Please plug in an unconfigured device via USB cable..."},
        {121, u"Attention"},
        {122, u"Please unplug this device..."},
        {123, u"Please unplug this device, and plug in another one..."},
        {124, u"Clear EEPROM successfully"},
        {125, u"Start Configure chip"},
        {126, u"Start Read/Write test"},
        {127, u"Writting configure & FW..."},
        {128, u"Reading FW..."},
        {129, u"USB 3.0 Read/Write test Success"},
        {130, u"USB 2.0 Read/Write test Success"},
        {131, u"USB 3.0 Read/Write test Fail"},
        {132, u"USB 2.0 Read/Write test Fail"},
        {133, u"Check I/O Correct"},
        {134, u"Check I/O Error"},
        {135, u"LogBufError"},
        {136, u"Error port speed"},
        {137, u"USB 3.0 port error"},
        {138, u"USB 2.0 port error"},
        {139, u"Verify FW..."},
        {140, u"Writting configure..."},
        {141, u"Reading configure..."},
        {142, u"Verify configure..."},
        {143, u"Erasing chip..."},
        {144, u"Configure Success"},
        {145, u"Configure Fail", kLogsDetail},
        {146, u"Getting chip information"},
        {147, u"Write test...\r\n"},
        {148, u"Read test...\r\n"},
        {149, u"Delete testing files\t"},
        {150, u"Read/Write test Success"},
        {151, u"Read/Write test Fail"},
        {152, u"Found device to config"},
        {153, u"Prepare directory"},
        {154, u"Programming & Verify chip"},
        {155, u"Device soft reset..."},
        {156, u"Search device reload..."},
        {157, u"Setting USB port force 2.0"},
        {158, u"Set disk partition..."},
        {159, u"Set disk partition fail", kLogsDetail},
        {160, u"Set disk partition success"},
        {161, u"Format disk..."},
        {162, u"Format disk success"},
        {163, u"Format disk fail"},
        {164, u"Failed to generate.\r\n"},
        {165, u"Cannot found device"},
        {166, u"Device not found"},
        {167, u"EEPROM type not supported"},
        {168, u"ICP_CYCLE_WRITE failed"},
        {169, u"ICP_CYCLE_READ failed"},
        {170, u"Read parameter error"},
        {171, u"ICP_SWITCH ON failed"},
        {172, u"ICP_SWITCH OFF failed"},
        {173, u"Write configure & FW error!!!", kLogsDetail},
        {174, u"Read FW error!!!", kLogsDetail},
        {175, u"Verify FW error!!!", kLogsDetail},
        {176, u"Write configure error!!!", kLogsDetail},
        {177, u"Read configure error!!!", kLogsDetail},
        {178, u"Verify configure error!!!", kLogsDetail},
        {179, u"Get chip information error", kLogsDetail},
        {180, u"Erase chip error!!!", kLogsDetail},
        {181, u"Backup parameter data error"},
        {182, u"Could not erase FLASH"},
        {183, u"Programming FLASH failed\nOffset=0x%X, Length=%d"},
        {184, u"Read FLASH failed\nOffset=0x%X, Length=%d"},
        {185, u"Main code verification failure"},
        {186, u"Parameter data verification failure"},
        {187, u"I2C CMD_WREN failed"},
        {188, u"I2C CMD_AUTH failed"},
        {189, u"I2C CMD_PWR_DOWN failed"},
        {190, u"Firmware Version is not correct to update. Please contact to your manufacturer"},
        {191, u"Fail to Get Firmware Version"},
        {192, u"Can't Find the device!\nPlease Check the device."},
        {193, u"Incorrect EEPROM data!"},
        {194, u"Incorrect firmware checksum!\r\nDevice will run ROM Code \"), _T(\"Firmware checksum empty"},
        {195, u"EEPROM read failure!"},
        {196, u"Device no partition!!!"},
        {197, u"Read/Write test delete file fail"},
        {198, u"Write test low speed", kLogsDetail},
        {199, u"ODD Read/Write test no disk"},
        {200, u"Read/Write test unknow device type"},
        {201, u"Read test low speed", kLogsDetail},
        {202, u"Read/Write test  verify file fail", kLogsDetail},
        {203, u"Device soft reset fail!!!"},
        {204, u"Search device reload fail!!!"},
        {205, u"Setting USB port force 2.0 fail!!!"},
        {206, u"Write ISO file error!!!"},
        {207, u"Clean secure disk error!!!"},
        {208, u"Clean password error!!!"},
        {209, u"Set private size error"},
        {240, u"Serial number does not fit the image"},
        {241, u"Serial number not recorded"},
        {242, u"Serial number already passed"},
};
// clang-format on

const StationText* Find(UINT id) {
    // Searches from the front and stops at the first match, so a repeated id would hide the later
    // row. The rows need no particular order and may leave gaps, such as the one between 209 and
    // 240.
    const auto row =
        std::find_if(std::begin(kRows), std::end(kRows),
                     [id](const StationText& candidate) { return candidate.id == id; });
    // The end position is not a row and must not be read, so an unknown id becomes null here and
    // both callers test for it.
    return row == std::end(kRows) ? nullptr : row;
}

}  // namespace

// The span refers to the table itself without copying it, and stays valid for the whole run
// because the table is static. It includes prompts and menu texts as well as port statuses, so a
// caller that wants one kind has to select by id.
std::span<const StationText> StationTexts() {
    return kRows;
}

// Returns the text as the table holds it, with placeholders unfilled: 116 still contains %1, and
// 183 still contains 0x%X and %d. A caller that shows such a text has to put the values in itself.
std::u16string_view StationString(UINT id) {
    const StationText* row = Find(id);
    // An unknown id gives an empty view instead of an error, so a wrong id shows up as blank text.
    return row == nullptr ? std::u16string_view() : row->text;
}

// Decides for RunTest whether a caught failure adds its result and rates to the log; on false
// those lines are skipped, but the fragment is still committed and the status still sent. The
// answer comes from the row, not from the wording: 201, "Read test low speed", gives true, while
// 131, "USB 3.0 Read/Write test Fail", gives false. A new failure status that should log its
// numbers needs the flag in its row.
bool LogsFailureDetail(UINT statusId) {
    const StationText* row = Find(statusId);
    // The null test has to come first, since an id without a row has no properties to read; such
    // an id logs no detail. Masking the one bit keeps the answer right if a row carries further
    // flags.
    return row != nullptr && (row->properties & kLogsDetail) != 0;
}

}  // namespace station
