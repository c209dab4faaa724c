// Ids of the station program's string table, and the texts the production
// run needs of them, without Qt. The status ids (125 to 242) travel as
// plain ints: in a port record's status field, in the high word of wParam
// of "ConfigureMessage", and in the failure a step throws.
#pragma once

#include <span>
#include <string_view>

#include "win32/types.h"

namespace station {

enum StringId : UINT {
    IDS_ABOUTBOX = 115,       // system-menu entry of the start-up dialog
    IDS_ABOUT_CAPTION = 116,  // "About %1"
    IDS_SETTINGS = 117,       // system-menu entry of the start-up dialog
    IDS_OK = 118,
    IDS_CANCEL = 119,
    IDS_PLUG_IN = 120,    // the prompt window while the station waits
    IDS_ATTENTION = 121,  // the prompt window's caption
    IDS_UNPLUG = 122,     // the prompt window with the result banner

    // Per-port states and errors.
    IDS_START_CONFIGURE = 125,  // every port's first status
    IDS_START_RW_TEST = 126,
    IDS_WRITING_CONFIG_FW = 127,
    IDS_READING_FW = 128,
    IDS_USB30_RW_SUCCESS = 129,
    IDS_USB20_RW_SUCCESS = 130,
    IDS_USB30_RW_FAIL = 131,
    IDS_USB20_RW_FAIL = 132,
    IDS_CHECK_IO_CORRECT = 133,
    IDS_CHECK_IO_ERROR = 134,
    IDS_LOG_BUF_ERROR = 135,
    IDS_ERROR_PORT_SPEED = 136,
    IDS_USB30_PORT_ERROR = 137,
    IDS_USB20_PORT_ERROR = 138,
    IDS_VERIFY_FW = 139,
    IDS_WRITING_CONFIG = 140,
    IDS_READING_CONFIG = 141,
    IDS_VERIFY_CONFIG = 142,
    IDS_ERASING_CHIP = 143,
    IDS_CONFIGURE_SUCCESS = 144,
    IDS_CONFIGURE_FAIL = 145,
    IDS_GETTING_CHIP_INFO = 146,
    IDS_FOUND_DEVICE = 152,
    IDS_PROGRAMMING_VERIFY = 154,
    IDS_SEARCH_RELOAD = 156,
    IDS_SET_PARTITION = 158,
    IDS_SET_PARTITION_FAIL = 159,
    IDS_SET_PARTITION_SUCCESS = 160,
    IDS_FAILED_TO_GENERATE = 164,
    IDS_DEVICE_NOT_FOUND = 166,
    IDS_WRITE_CONFIG_FW_ERROR = 173,
    IDS_READ_FW_ERROR = 174,
    IDS_VERIFY_FW_ERROR = 175,
    IDS_WRITE_CONFIG_ERROR = 176,
    IDS_READ_CONFIG_ERROR = 177,
    IDS_VERIFY_CONFIG_ERROR = 178,
    IDS_CHIP_INFO_ERROR = 179,
    IDS_ERASE_CHIP_ERROR = 180,
    IDS_ERASE_FLASH_FAILED = 182,
    IDS_PROGRAM_FLASH_FAILED = 183,  // "%X" offset, "%d" length
    IDS_READ_FLASH_FAILED = 184,     // "%X" offset, "%d" length
    IDS_MAIN_CODE_VERIFY_FAILED = 185,
    IDS_CANT_FIND_DEVICE = 192,
    IDS_INCORRECT_EEPROM = 193,
    IDS_INCORRECT_FW_CHECKSUM = 194,
    IDS_EEPROM_READ_FAILURE = 195,
    IDS_WRITE_LOW_SPEED = 198,
    IDS_READ_LOW_SPEED = 201,
    IDS_RW_VERIFY_FAIL = 202,
    IDS_SEARCH_RELOAD_FAIL = 204,
    IDS_WRITE_ISO_ERROR = 206,
    IDS_CLEAN_SECURE_DISK_ERROR = 207,
    IDS_CLEAN_PASSWORD_ERROR = 208,
    IDS_SET_PRIVATE_SIZE_ERROR = 209,
    // A port whose serial number cannot be given or kept: it writes nothing
    // or does not pass.
    IDS_SERIAL_DOES_NOT_FIT = 240,
    IDS_SERIAL_NOT_RECORDED = 241,
    IDS_SERIAL_ALREADY_PASSED = 242,
};

struct StationText {
    UINT id;
    std::u16string_view text;
    unsigned properties = 0;
};

// Every text of the station's table, for the windows to register.
std::span<const StationText> StationTexts();

// The text of id; empty when the table has none (so an unknown status
// leaves a cell empty).
std::u16string_view StationString(UINT id);

// Whether a worker that fails with statusId adds the failure's detail (the
// step's last result and tries, or the test's rates) to the port's log.
bool LogsFailureDetail(UINT statusId);

}  // namespace station
