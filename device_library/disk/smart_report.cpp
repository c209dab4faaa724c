// Reading SMART sectors as the ATA command set lays them out: 30 entries
// of 12 bytes from byte 2, the self-test fields after them.
#include "disk/smart_report.h"

#include <cstring>
#include <initializer_list>

namespace zorvex {

namespace {

// This count bounds the walks over the sector and also the rows written to the report, so
// smartAttributes needs at least this many rows.
constexpr int kEntries = 30;
constexpr int kEntrySize = 12;
constexpr int kFirstEntry = 2;

const BYTE* Entry(const BYTE* sector, int i) {
    // The index is not checked, so callers stay within 0 to 29. Entry 1 starts at byte 14, and
    // entry 29 covers bytes 350 to 361, just short of the self-test fields.
    return sector + kFirstEntry + kEntrySize * i;
}

// The first entry with this id, or null.
const BYTE* Find(const BYTE* sector, BYTE id) {
    // An unused slot does not end the search, so an entry behind a gap is still found.
    for (int i = 0; i < kEntries; ++i) {
        if (Entry(sector, i)[0] == id) {
            return Entry(sector, i);
        }
    }
    return nullptr;
}

struct NamedAttribute {
    int id;
    const char* name;
};

// The names as the library has always given them, near-duplicates included.
constexpr NamedAttribute kNames[] = {
    {1, "Raw Read Error Rate"},
    {2, "Throughput Performance"},
    {3, "SpinUp Time"},
    {4, "Start Stop Count"},
    {5, "Reallocated Sector Count"},
    {6, "Read Channel Margin"},
    {7, "Seek Error Rate"},
    {8, "Seek Time Performance"},
    {9, "Power On Hours"},
    {10, "Spin Retry Count"},
    {11, "Calibration Retry Count"},
    {12, "Power Cycle Count"},
    {13, "Read Soft_Error Rate"},
    {183, "SATA Downshift Error Count"},
    {184, "End to End error"},
    {185, "Head Stability"},
    {186, "Induced Op-Vibration Detection"},
    {187, "Reported Uncorrectable Errors"},
    {188, "Command Timeout"},
    {189, "High Fly Writes"},
    {190, "Temperature"},
    {191, "G-Sense Error Rate"},
    {192, "PowerOff Retract Count"},
    {193, "Load Cycle Count"},
    {194, "Temperature_Celsius"},
    {195, "Hardware ECC Recovered"},
    {196, "Reallocated Event Count"},
    {197, "Current Pending Sector"},
    {198, "Offline Uncorrectable"},
    {199, "UDMA CRC Error Count"},
    {200, "Multi Zone Error Rate"},
    {201, "Soft Read Error Rate"},
    {202, "Run Out Cancel"},
    {203, "Soft ECC Correction"},
    {204, "Data Address Mark errors"},
    {205, "Thermal Asperity Rate (TAR)"},
    {206, "Flying Height"},
    {207, "Spin High Current"},
    {208, "Spin Buzz"},
    {209, "Offline Seek Performance"},
    {220, "Disk Shift"},
    {221, "G-Sense_Error_Rate"},
    {222, "Loaded_Hours"},
    {223, "Load Retry_Count"},
    {224, "Load Friction"},
    {225, "Load Cycle Count"},
    {226, "Load In Time"},
    {227, "Torq-amp Count"},
    {228, "Power Off Retract Count"},
    {230, "Head Amplitude"},
    {231, "Temperature Celsius"},
    {240, "Head Flying Hours"},
    {241, "Total LBAs Written"},
    {242, "Total LBAs Read"},
    {250, "Read Error Retry Rate"},
};
// Adding or dropping a name stops the build until this count is changed with it.
static_assert(sizeof kNames / sizeof kNames[0] == 55);

}  // namespace

void ParseSmartAttributes(const BYTE* data, DiskLogicalInfo* report) {
    // Rows keep the sector's order, and empty slots are copied too. Column 3 is left alone here
    // because ParseSmartThresholds fills it.
    for (int i = 0; i < kEntries; ++i) {
        const BYTE* e = Entry(data, i);
        report->smartAttributes[i][0] = e[0];
        report->smartAttributes[i][1] = e[3];
        report->smartAttributes[i][2] = e[4];
    }
    report->temperature = 0;
    // The list order is the priority. If 190 has a raw byte of 0 and 194 has 36, the result is 36
    // and 231 is then ignored.
    for (BYTE id : {BYTE{190}, BYTE{194}, BYTE{231}}) {
        const BYTE* e = Find(data, id);
        if (report->temperature == 0 && e) {
            report->temperature = e[5];
        }
    }
    const BYTE* two = Find(data, 2);
    // A missing attribute 2 gives 0, which the caller cannot tell from a stored value of 0.
    report->attribute2Value = two ? two[3] : 0;
    report->shortSelfTestTime = data[372];
    report->extendedSelfTestTime = data[373];
    // The low byte comes first: 2Ch at 364 and 01h at 365 give 012Ch, or 300.
    report->offlineCollectionTime = static_cast<WORD>(data[364] | data[365] << 8);
    report->selfTestStatus = data[363];
}

void ParseSmartThresholds(const BYTE* thresholds, DiskLogicalInfo* report) {
    // Matching uses the ids already in the report, so ParseSmartAttributes has to run first on the
    // same report.
    for (auto& attribute : report->smartAttributes) {
        for (int j = 0; j < kEntries; ++j) {
            if (Entry(thresholds, j)[0] == attribute[0]) {
                // There is no break, so a later duplicate overwrites an earlier one. A row without
                // a match keeps what column 3 held.
                attribute[3] = Entry(thresholds, j)[1];
            }
        }
    }
}

// The result is never null and points to a string literal, so the caller must not free it.
const char* SmartAttributeName(int id) {
    for (const NamedAttribute& named : kNames) {
        if (named.id == id) {
            return named.name;
        }
    }
    return "Unknow";
}

}  // namespace zorvex
