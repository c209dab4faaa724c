// Reading and writing the station's settings as one table.
#include "setup/station_settings.h"

#include <cstdio>
#include <limits>
#include <string>

#include "ui/profile.h"

namespace station {
namespace {

// Moves the station's settings between a StationSettings and the profile. Two tables tie value
// names to struct members, one for single integers and one for the per-pin arrays, and reading and
// writing loop over the same tables, so a row added to one is both loaded and stored. A renamed
// row would no longer find the value stored under its old name.
struct Setting {
    const char16_t* name;
    int StationSettings::*member;
    int defaultValue;
    int low = std::numeric_limits<int>::min();  // a stored value outside reads as the default
    int high = std::numeric_limits<int>::max();
};

// The value names are the registry's; "Enable I/O test" has its blanks
// and slash.
constexpr Setting kSettings[] = {
    {u"MinReadU20", &StationSettings::minReadU20, 16},
    {u"MinWriteU20", &StationSettings::minWriteU20, 16},
    {u"MinReadU30", &StationSettings::minReadU30, 32},
    {u"MinWriteU30", &StationSettings::minWriteU30, 32},
    {u"ForceUSB20Test", &StationSettings::forceUsb20Test, 0},
    {u"SPIProtectedMode", &StationSettings::spiProtectedMode, 0},
    {u"EnableBarCode", &StationSettings::enableBarCode, 0},
    {u"EnableReadWriteTest", &StationSettings::enableReadWriteTest, 0},
    {u"PartitionFormatDisk", &StationSettings::partitionFormatDisk, 0},
    {u"TestFileLength", &StationSettings::testFileLength, 64, kMinTestFileLength,
     kMaxTestFileLength},
    {u"Enable I/O test", &StationSettings::enableIoTest, 0},
    {u"EnableFWUpdate", &StationSettings::enableFwUpdate, 0},
};

struct PinSetting {
    const char* format;
    std::array<int, kPinCount> PinTable::*values;
};

constexpr PinSetting kPinSettings[] = {
    {"TestEnable%02d", &PinTable::testEnable},
    {"TestType%02d", &PinTable::testType},
    {"DefaultVoltage%02d", &PinTable::defaultVoltage},
};

// With "TestType%02d" and pin 7 this gives u"TestType07". Copying char by char into UTF-16 is
// right only while the names stay ASCII.
std::u16string PinName(const char* format, int pin) {
    char name[32];
    std::snprintf(name, sizeof name, format, pin);
    return std::u16string(name, name + std::char_traits<char>::length(name));
}

}  // namespace

StationSettings ReadStationSettings() {
    StationSettings settings;
    for (const Setting& s : kSettings) {
        const int value =
            static_cast<int>(ui::GetProfileInt(kSettingsSection, s.name, s.defaultValue));
        // An outside value becomes the default, not the nearest bound: a bad test length reads as
        // 64. Rows without bounds accept the whole int range.
        settings.*s.member = value >= s.low && value <= s.high ? value : s.defaultValue;
    }
    for (const PinSetting& p : kPinSettings) {
        // Pin values get no range check, and a missing one reads as 0.
        for (int pin = 0; pin < kPinCount; ++pin) {
            (settings.pins.*p.values)[pin] =
                static_cast<int>(ui::GetProfileInt(kSettingsSection, PinName(p.format, pin), 0));
        }
    }
    return settings;
}

bool WriteStationSettings(const StationSettings& settings) {
    bool written = true;
    for (const Setting& s : kSettings) {
        // The &= still makes the call after an earlier failure, where && would skip it.
        written &= ui::WriteProfileInt(kSettingsSection, s.name, settings.*s.member);
    }
    for (const PinSetting& p : kPinSettings) {
        for (int pin = 0; pin < kPinCount; ++pin) {
            written &= ui::WriteProfileInt(kSettingsSection, PinName(p.format, pin),
                                           (settings.pins.*p.values)[pin]);
        }
    }
    return written;
}

}  // namespace station
