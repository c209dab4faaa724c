// Discovery on Windows 9x: the ASPI bus scan, the walk of the registry's
// device tree by name, and the mapping of a drive to the ASPI unit that
// serves it. Records made here carry an ASPI address and no handle.
#include "discovery/enum_9x.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/library_state.h"
#include "discovery/drive_letters.h"
#include "discovery/interface_steps.h"
#include "discovery/table_routines.h"
#include "transport/aspi.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/ioctl.h"
#include "win32/registry.h"
#include "win32/volume.h"
#include "win32/vwin32.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

// Adds records to the device table from two directions. EnumAspiDevices probes bus addresses and
// keeps the units that answer the chip information read. EnumConfigManagerDrives and
// AddDriveByLetter9x start from registry nodes, read a disk's target, unit and letters, and pass
// them to MapDriveToAspiDevice, which searches for the host adapter, the one part of the address
// the registry values do not supply. After a successful mapping these two must call
// OpenLastDeviceMutex before anything else is appended, because it works on the newest record.
// Node keys are passed as text and replaced in place while climbing or descending, with an empty
// string meaning no such node.
constexpr const char* kEnumKey = "Config Manager\\Enum";
// Stands in for the target count when an adapter's inquiry reports zero.
constexpr int kTargetsWhenUnsaid = 8;
// The bus scan tries units 0 and 1 of each target.
constexpr int kUnitsProbed = 2;
constexpr DWORD kDiskValueLength = 32;

// The block is cleared first, so fields not set here go out as zero and nothing is left from an
// earlier adapter when the caller reuses it.
bool HostAdapterInquiry(const AspiLayerCall& layer, BYTE hostAdapter, SRB_HAInquiry* inquiry) {
    *inquiry = {};
    inquiry->SRB_Cmd = SC_HA_INQUIRY;
    inquiry->SRB_HaId = hostAdapter;
    return layer.Send(inquiry) == SS_COMP;
}

bool DiskInfo(const AspiLayerCall& layer, BYTE hostAdapter, BYTE target, BYTE lun,
              SRB_GetDiskInfo* info) {
    *info = {};
    info->SRB_Cmd = SC_GET_DISK_INFO;
    info->SRB_HaId = hostAdapter;
    info->SRB_Target = target;
    info->SRB_Lun = lun;
    return layer.Send(info) == SS_COMP;
}

DeviceRecord AspiRecord(BYTE hostAdapter, BYTE target, BYTE lun) {
    DeviceRecord record{};
    record.commandRoute = CommandRoute::Aspi;
    record.aspiHostAdapter = hostAdapter;
    record.aspiTarget = target;
    record.aspiLun = lun;
    return record;
}

// A text value of at most `room` bytes with its terminating zero; a text
// that does not fit is a failed read.
bool ReadText(HKEY key, const char* name, char* out, DWORD room) {
    std::memset(out, 0, room);
    DWORD size = room;
    DWORD type = 0;
    // The length test catches a value stored without its terminating zero: 32 such bytes read into
    // a room of 32 succeed as a registry read, but strnlen returns 32 and the text is refused.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) !=
            ERROR_SUCCESS ||
        strnlen(out, room) >= room) {
        // Clearing again removes a partial or unterminated text, so callers that ignore the
        // result, such as GetConfigManagerHardwareKey, see an empty string.
        std::memset(out, 0, room);
        return false;
    }
    return true;
}

// On true the caller owns the key and must close it.
bool OpenNodeKey(const char* nodeKey, HKEY* key) {
    char path[kIdLength + 32];
    snprintf(path, sizeof path, "%s\\%s", kEnumKey, nodeKey);
    return RegOpenKeyExA(HKEY_DYN_DATA, path, 0, KEY_READ, key) == ERROR_SUCCESS;
}

// The SCSI target, unit and drive-letter text of a disk's hardware key.
struct DiskValues {
    int target = 0;
    int lun = 0;
    char letters[kDiskValueLength] = {};
};

// Succeeds only when target, unit and letters are all present and both numbers parse as decimal. A
// failure can leave some fields filled, so the values may be used only after true. letterRoom must
// not exceed kDiskValueLength, the size of the letters array.
bool ReadDiskValues(const char* hardwareKey, DWORD letterRoom, DiskValues* values) {
    char path[kIdLength + 8];
    snprintf(path, sizeof path, "Enum\\%s", hardwareKey);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    char target[kDiskValueLength];
    char lun[kDiskValueLength];
    bool ok = ReadText(key, "SCSITargetID", target, sizeof target) &&
              ReadText(key, "SCSILUN", lun, sizeof lun) &&
              ReadText(key, "CurrentDriveLetterAssignment", values->letters, letterRoom) &&
              sscanf(target, "%d", &values->target) == 1 && sscanf(lun, "%d", &values->lun) == 1;
    RegCloseKey(key);
    return ok;
}

bool DrivePresent(char letter) {
    // The range test must come before the shift: an empty letter text gives character 0, which
    // would make the shift count negative. For 'C' the drive mask is shifted by 2 and its lowest
    // bit tested.
    return letter >= 'A' && letter <= 'Z' && (GetLogicalDrives() >> (letter - 'A') & 1);
}

// The BIOS INT 13h unit of a drive through VWIN32; false when the request
// fails or reports a failure.
bool DriveInt13Unit(char letter, BYTE* unit) {
    HANDLE vwin32 =
        CreateFileA("\\\\.\\vwin32", 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (vwin32 == INVALID_HANDLE_VALUE) {
        return false;
    }
    DriveMapRequest request{};
    request.registers.reg_EAX = kDosIoctl;
    request.registers.reg_ECX = kGetDriveMapInfo;
    // DOS drive numbers start at 1 for A, so 'C' becomes 3.
    request.registers.reg_EBX = static_cast<DWORD>(letter - 'A' + 1);
    request.registers.reg_EDX = offsetof(DriveMapRequest, map);
    request.map.dmiAllocationLength = sizeof(DRIVE_MAP_INFO);
    DWORD returned = 0;
    // One buffer serves as input and output, so the registers and the drive map come back in the
    // same structure.
    BOOL ok = DeviceIoControl(vwin32, VWIN32_DIOC_DOS_IOCTL, &request, sizeof request, &request,
                              sizeof request, &returned, nullptr);
    CloseHandle(vwin32);
    // DeviceIoControl succeeding only means the request was delivered; DOS reports its own failure
    // through the carry flag, so both are tested before the unit is used.
    if (!ok || (request.registers.reg_Flags & kCarryFlag)) {
        return false;
    }
    *unit = request.map.dmiInt13Unit;
    return true;
}

bool IsPortDriver(const SRB_HAInquiry& inquiry) {
    // The identifier is a fixed-width field that may fill all its bytes, so it is copied into a
    // zeroed buffer one byte longer before the text search.
    char identifier[sizeof inquiry.HA_Identifier + 1] = {};
    std::memcpy(identifier, inquiry.HA_Identifier, sizeof inquiry.HA_Identifier);
    return ContainsNoCase(identifier, "IBUMSPDR") || ContainsNoCase(identifier, "PHUMSPDR");
}

bool AnswersWithParentKey(BYTE hostAdapter, BYTE target, BYTE lun, const char* parentKey) {
    // The size is the smallest that AspiVendorInquiry accepts.
    char answer[wire::kPortDriverInquirySize];
    if (!AspiVendorInquiry(hostAdapter, target, lun, reinterpret_cast<BYTE*>(answer),
                           sizeof answer)) {
        return false;
    }
    // The answer may fill the buffer without a terminating zero, hence the bounded length. Length
    // and bytes must both match, case included, so an answer that merely begins with the parent
    // key is refused.
    size_t length = strnlen(answer, sizeof answer);
    return length == std::strlen(parentKey) && std::memcmp(answer, parentKey, length) == 0;
}

// The records that the walk's node gives: its first two disks.
int NodeDrives(const char* instanceKey, const char* parentKey, const char* const diskKeys[2]) {
    for (int i = 0; i < 2; ++i) {
        DiskValues disk;
        if (!diskKeys[i][0] || !ReadDiskValues(diskKeys[i], sizeof disk.letters, &disk) ||
            !DrivePresent(disk.letters[0])) {
            // A missing key, unreadable values or an absent drive ends this node without an error,
            // and the walk goes on. A disk that merely fails to map is passed over instead, so the
            // second one still gets its turn.
            return 0;
        }
        if (!MapDriveToAspiDevice(disk.letters, instanceKey, parentKey, disk.target, disk.lun)) {
            continue;
        }
        // Only the record just appended gets a mutex here.
        if (!OpenLastDeviceMutex()) {
            // Being nonzero, this result passes through WalkNode and stops the whole walk.
            return kZorvexNoRoom;
        }
    }
    return 0;
}

// One node of the walk: 0 to go on, or the result that ends the walk.
int WalkNode(const char* nodeKey, const std::vector<std::string>& names) {
    char hardwareKey[kIdLength];
    GetConfigManagerHardwareKey(nodeKey, hardwareKey);
    if (!hardwareKey[0] || names.empty()) {
        return 0;
    }
    bool named = false;
    for (const std::string& name : names) {
        named = named || ContainsNoCase(hardwareKey, name.c_str());
    }
    if (!named) {
        return 0;
    }
    // The disks sit two levels below the named node: the first is the child of its first child,
    // the second the child of that first child's sibling. The first disk is required, the second
    // optional.
    char firstChild[kIdLength];
    CopyField(firstChild, nodeKey);
    GetConfigManagerChild(firstChild);
    if (!firstChild[0]) {
        return 0;
    }
    char secondChild[kIdLength];
    CopyField(secondChild, firstChild);
    GetConfigManagerSibling(secondChild);
    char grandchild[kIdLength];
    CopyField(grandchild, firstChild);
    GetConfigManagerChild(grandchild);
    if (!grandchild[0]) {
        return 0;
    }
    char diskKey1[kIdLength];
    char diskKey2[kIdLength] = {};
    GetConfigManagerHardwareKey(grandchild, diskKey1);
    if (!diskKey1[0]) {
        return 0;
    }
    if (secondChild[0]) {
        // secondChild held the sibling until here; this call replaces it with the sibling's own
        // child, the second disk's node.
        GetConfigManagerChild(secondChild);
        if (secondChild[0]) {
            GetConfigManagerHardwareKey(secondChild, diskKey2);
        }
    }
    // The climb starts from the first disk. One step up yields parentKey and a second step
    // instanceKey, and both disks are then mapped with this pair.
    char climb[kIdLength];
    CopyField(climb, grandchild);
    GetConfigManagerParent(climb);
    if (!climb[0]) {
        return 0;
    }
    char parentKey[kIdLength];
    GetConfigManagerHardwareKey(climb, parentKey);
    GetConfigManagerParent(climb);
    if (!climb[0]) {
        return 0;
    }
    char instanceKey[kIdLength];
    GetConfigManagerHardwareKey(climb, instanceKey);
    const char* const diskKeys[2] = {diskKey1, diskKey2};
    return NodeDrives(instanceKey, parentKey, diskKeys);
}

}  // namespace

void GetConfigManagerHardwareKey(const char* nodeKey, char* hardwareKey) {
    // The output is cleared before nodeKey is read, so the two must not be the same buffer. It
    // must hold kIdLength characters and stays empty when the key or its value cannot be read.
    std::memset(hardwareKey, 0, kIdLength);
    HKEY key = nullptr;
    if (!OpenNodeKey(nodeKey, &key)) {
        return;
    }
    ReadText(key, "HardWareKey", hardwareKey, kIdLength);
    RegCloseKey(key);
}

namespace {

void Related(char* nodeKey, const char* value) {
    HKEY key = nullptr;
    // The key has to be opened before the clearing below, because nodeKey is both the input and
    // the output.
    bool opened = OpenNodeKey(nodeKey, &key);
    std::memset(nodeKey, 0, kIdLength);
    if (!opened) {
        return;
    }
    DWORD node = 0;
    DWORD size = sizeof node;
    DWORD type = 0;
    // A relative is stored as a four-byte node number. A missing value, another size or zero
    // leaves nodeKey empty, which callers take as the end of that line.
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&node), &size) ==
            ERROR_SUCCESS &&
        size == sizeof node && node != 0) {
        // Eight upper-case hexadecimal digits with leading zeros form the subkey name that
        // OpenNodeKey expects: node 0xC1A2B3 becomes 00C1A2B3.
        snprintf(nodeKey, kIdLength, "%08X", node);
    }
    RegCloseKey(key);
}

}  // namespace

void GetConfigManagerSibling(char* nodeKey) {
    Related(nodeKey, "Sibling");
}

void GetConfigManagerChild(char* nodeKey) {
    Related(nodeKey, "Child");
}

void GetConfigManagerParent(char* nodeKey) {
    Related(nodeKey, "Parent");
}

int AspiVendorInquiry(BYTE hostAdapter, BYTE target, BYTE lun, BYTE* buffer, DWORD size) {
    if (State().platformIsNT || !buffer || size < wire::kPortDriverInquirySize) {
        return 0;
    }
    // Once the arguments are accepted the buffer is zeroed, so a failed command leaves no old
    // content in it.
    std::memset(buffer, 0, size);
    RequestBlock block(size);
    if (!block.Valid()) {
        return 0;
    }
    Command command;
    command.cdb[0] = wire::kPortDriverInquiry;
    // The vendor id goes into the command twice, high byte first, in bytes 1 and 2 and again in
    // bytes 3 and 4.
    PutBigEndian16(command.cdb + 1, wire::kVendorId);
    PutBigEndian16(command.cdb + 3, wire::kVendorId);
    command.cdbLength = wire::kPortDriverInquiryCdbLength;
    command.dataIn = true;
    command.transferLength = size;
    FillHeader(block, command);
    if (!AspiExecuteTimed(hostAdapter, target, lun, block.Request())) {
        return 0;
    }
    std::memcpy(buffer, block.Data(), size);
    return 1;
}

bool MapDriveToAspiDevice(const char* letters, const char* instanceKey, const char* parentKey,
                          int target, int lun) {
    BYTE unit = kNoInt13Unit;
    if (!letters || !DriveInt13Unit(letters[0], &unit)) {
        return false;
    }
    AspiLayerCall layer;
    if (!layer.Ready()) {
        return false;
    }
    DWORD support = layer.SupportInfo();
    int adapters = support & 0xFF;
    // The lowest byte of the support value is the adapter count and the next one the status:
    // 0x0102 means two adapters with status 1, which is SS_COMP.
    if ((support >> 8 & 0xFF) != SS_COMP || adapters == 0) {
        return false;
    }
    // Target and unit are already known, so each adapter is asked about that one address, and the
    // first that proves to serve the drive ends the search.
    for (int h = 0; h < adapters; ++h) {
        SRB_HAInquiry inquiry;
        SRB_GetDiskInfo info;
        BYTE ha = static_cast<BYTE>(h);
        BYTE t = static_cast<BYTE>(target);
        BYTE l = static_cast<BYTE>(lun);
        if (!HostAdapterInquiry(layer, ha, &inquiry) || !DiskInfo(layer, ha, t, l, &info)) {
            continue;
        }
        // Only a real unit binds a drive: two drives without one would
        // otherwise both match.
        bool byUnit = unit != kNoInt13Unit && info.SRB_Int13HDriveInfo == unit;
        // Without a unit match, the adapter must carry a port driver identifier and its device
        // must answer with parentKey. The identifier is tested first, so other adapters are never
        // sent the vendor command.
        if (!byUnit && !(IsPortDriver(inquiry) && AnswersWithParentKey(ha, t, l, parentKey))) {
            continue;
        }
        DeviceRecord record = AspiRecord(ha, t, l);
        record.firstLetter = letters[0];
        CopyField(record.driveLetters, letters);
        CopyField(record.pathId, parentKey);
        CopyField(record.instanceId, instanceKey ? instanceKey : "");
        // The duplicate count comes from the instance key only for a unit match below a USBSTOR or
        // SBP2 parent, and is 0 when the caller gave no such key. In the other cases the unit
        // number takes its place, so unit 1 found through the port driver gets 1.
        if (byUnit && (std::strstr(parentKey, "USBSTOR\\") || std::strstr(parentKey, "SBP2\\"))) {
            record.duplicateCount = instanceKey ? CountDuplicates(instanceKey) : 0;
        } else {
            record.duplicateCount = lun;
        }
        // A failed append returns false just as an unmatched drive does, and no further adapter is
        // tried.
        return Table().Append(record);
    }
    return false;
}

int EnumAspiDevices() {
    AspiLayerCall layer;
    if (!layer.Ready()) {
        return kZorvexNo9xLayer;
    }
    int adapters = layer.SupportInfo() & 0xFF;
    for (int h = 0; h < adapters; ++h) {
        SRB_HAInquiry inquiry;
        BYTE ha = static_cast<BYTE>(h);
        if (!HostAdapterInquiry(layer, ha, &inquiry)) {
            continue;
        }
        // An adapter reporting 16 is scanned over targets 0 to 15; one reporting 0 over 0 to 7.
        int targets = inquiry.HA_Unique[3] ? inquiry.HA_Unique[3] : kTargetsWhenUnsaid;
        for (int t = 0; t < targets; ++t) {
            for (int l = 0; l < kUnitsProbed; ++l) {
                SRB_GetDiskInfo info;
                BYTE tt = static_cast<BYTE>(t);
                BYTE ll = static_cast<BYTE>(l);
                if (!DiskInfo(layer, ha, tt, ll, &info)) {
                    continue;
                }
                DeviceRecord record = AspiRecord(ha, tt, ll);
                uint8_t chip[wire::kChipInfoSize] = {};
                // Answering the disk query is not enough to be listed: a unit whose chip
                // information cannot be read is skipped without ending the scan.
                if (ReadBelievedChipInfo(record, chip, 30) != kZorvexOk) {
                    continue;
                }
                TakeChipFields(record, chip);
                // A negative result ends the scan at once and is returned; records added before it
                // stay in the table.
                if (int added = AppendRecord(record); added < 0) {
                    return added;
                }
            }
        }
    }
    // This is the size of the whole table, including records that were there before the scan.
    return static_cast<int>(DeviceCount());
}

int EnumConfigManagerDrives(const std::vector<std::string>& names) {
    HKEY tree = nullptr;
    if (RegOpenKeyExA(HKEY_DYN_DATA, kEnumKey, 0, KEY_READ, &tree) != ERROR_SUCCESS) {
        return kZorvexFailed;
    }
    int result = 0;
    for (DWORD i = 0; result == 0; ++i) {
        char nodeKey[kIdLength] = {};
        // RegEnumKeyExA overwrites the size with the length of the name it returned, so it is set
        // to the full buffer again for every node.
        DWORD size = sizeof nodeKey;
        if (RegEnumKeyExA(tree, i, nodeKey, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        result = WalkNode(nodeKey, names);
    }
    RegCloseKey(tree);
    // A nonzero result from a node takes precedence over the record count.
    return result != 0 ? result : static_cast<int>(DeviceCount());
}

int AddDriveByLetter9x(char letter) {
    HKEY tree = nullptr;
    if (RegOpenKeyExA(HKEY_DYN_DATA, kEnumKey, 0, KEY_READ, &tree) != ERROR_SUCCESS) {
        return kZorvexFailed;
    }
    int result = 0;
    for (DWORD i = 0;; ++i) {
        char nodeKey[kIdLength] = {};
        DWORD size = sizeof nodeKey;
        if (RegEnumKeyExA(tree, i, nodeKey, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        char hardwareKey[kIdLength];
        GetConfigManagerHardwareKey(nodeKey, hardwareKey);
        DiskValues disk;
        // This search starts at the disk's own node rather than at a named ancestor. A letter text
        // must fit in 16 bytes with its terminating zero, or the node is passed over, and only its
        // first letter is compared, case included.
        if (!StartsWithNoCase(hardwareKey, "SCSI\\") || !ReadDiskValues(hardwareKey, 16, &disk) ||
            disk.letters[0] != letter) {
            continue;
        }
        char parent[kIdLength];
        CopyField(parent, nodeKey);
        GetConfigManagerParent(parent);
        char parentKey[kIdLength];
        GetConfigManagerHardwareKey(parent, parentKey);
        // With no instance key the record's instanceId stays empty. When the mapping fails the
        // result remains 0, so 0 alone does not tell the caller that a record was added.
        if (MapDriveToAspiDevice(disk.letters, nullptr, parentKey, disk.target, disk.lun)) {
            result = OpenLastDeviceMutex() ? 0 : kZorvexNoRoom;
        }
        // The first node that claims the letter settles the search, whether or not it could be
        // mapped.
        break;
    }
    RegCloseKey(tree);
    return result;
}

}  // namespace zorvex
