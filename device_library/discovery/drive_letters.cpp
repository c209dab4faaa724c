// Drive letters on Windows NT: the mount table, disk signatures of the
// layout, and the signature of the master boot record. Nothing is cached;
// each call reads the drives and the registry afresh.
#include "discovery/drive_letters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "discovery/devnode.h"
#include "discovery/interface_steps.h"
#include "transport/service_client.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/guid.h"
#include "win32/ioctl.h"
#include "win32/registry.h"
#include "win32/setupapi.h"
#include "win32/volume.h"

namespace zorvex {

namespace {

constexpr DWORD kValueLimit = 512;
constexpr char kMountTable[] = "SYSTEM\\MountedDevices";

DWORD PresentDrives() {
    return GetLogicalDrives();
}

bool IsFixedDrive(char lower) {
    char root[4];
    snprintf(root, sizeof root, "%c:\\", lower);
    return GetDriveTypeA(root) == DRIVE_FIXED;
}

// Reads the mount-table value of a letter; false when the table cannot be
// opened (*tableOpen false) or the value is missing or too long.
bool ReadMountValue(char letter, uint8_t* data, DWORD* size, bool* tableOpen) {
    HKEY key = nullptr;
    *tableOpen = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMountTable, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (!*tableOpen) {
        return false;
    }
    char name[32];
    snprintf(name, sizeof name, "\\DosDevices\\%c:", letter);
    std::memset(data, 0, kValueLimit);
    *size = kValueLimit;
    DWORD type = 0;
    bool read = RegQueryValueExA(key, name, nullptr, &type, data, size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read;
}

// Hands the mount-table value of each present drive, A to Z, to
// visit(letter, data, size) until visit returns true; a letter without a
// value is passed over. False when the table could not be opened, which
// ends the walk at that letter.
template <typename Visit>
bool VisitMountValues(Visit visit) {
    DWORD drives = PresentDrives();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!(drives & (1u << (letter - 'A')))) {
            continue;
        }
        uint8_t data[kValueLimit];
        DWORD size = 0;
        bool tableOpen = false;
        if (!ReadMountValue(letter, data, &size, &tableOpen)) {
            if (!tableOpen) {
                return false;
            }
            continue;
        }
        if (visit(letter, data, size)) {
            break;
        }
    }
    return true;
}

// "ParentIdPrefix" of the device's node key, or empty.
void ReadParentIdPrefix(const char* pathId, char* prefix) {
    std::memset(prefix, 0, kValueLimit);
    char keyName[kIdLength + 40];
    snprintf(keyName, sizeof keyName, "SYSTEM\\CurrentControlSet\\Enum\\%s", pathId);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD size = kValueLimit - 1;  // always leaves the terminating zero
    DWORD type = 0;
    if (RegQueryValueExA(key, "ParentIdPrefix", nullptr, &type, reinterpret_cast<BYTE*>(prefix),
                         &size) != ERROR_SUCCESS) {
        std::memset(prefix, 0, kValueLimit);
    }
    RegCloseKey(key);
}

// The disk signature of the storage interface at path; 0 when it cannot be
// opened or read.
uint32_t InterfaceSignature(const char* path) {
    HANDLE disk = ServiceCreateFile(path);
    if (disk == INVALID_HANDLE_VALUE) {
        return 0;
    }
    uint32_t signature = GetDiskSignature(disk);
    ServiceCloseHandle(disk);
    return signature;
}

// The disk and CD-ROM interfaces present on the machine that carry the
// signature, counted up to two; the first one's path into firstPath when
// given.
int SignatureCarriers(uint32_t signature, char* firstPath = nullptr) {
    int carriers = 0;
    for (const GUID* cls : {&GUID_DEVINTERFACE_DISK, &GUID_DEVINTERFACE_CDROM}) {
        HDEVINFO list =
            SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (list == INVALID_HANDLE_VALUE) {
            continue;
        }
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD member = 0;
             carriers < 2 && SetupDiEnumDeviceInterfaces(list, nullptr, cls, member, &data);
             ++member) {
            char path[kIdLength] = {};
            if (ReadInterfacePath(list, &data, path) && InterfaceSignature(path) == signature) {
                if (carriers++ == 0 && firstPath) {
                    std::memcpy(firstPath, path, kIdLength);
                }
            }
        }
        SetupDiDestroyDeviceInfoList(list);
    }
    return carriers;
}

// True when more than one disk or CD-ROM interface present on the machine
// carries the signature: the device asking is one of them, whichever
// enumeration found it, and every other is a claimant of the same letters,
// whether a record is kept for it or not.
bool SignatureShared(uint32_t signature) {
    return SignatureCarriers(signature) > 1;
}

// A mount-table value's text, UTF-16 to narrow byte for byte (a signature
// value is no text).
void NarrowMountValue(const uint8_t* data, DWORD size, char (&narrow)[kValueLimit]) {
    std::memset(narrow, 0, sizeof narrow);
    for (DWORD i = 0; i + 1 < size && i / 2 < kValueLimit - 1; i += 2) {
        uint16_t unit = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) {
            break;
        }
        narrow[i / 2] = unit > 0xFF ? '?' : static_cast<char>(unit);
    }
}

// From a node up to the device it belongs to: a USB or 1394 unit's device
// node, or an IDE or SCSI-bus disk itself (a volume or unit climbs to
// them). Empty when the walk finds neither.
std::string DeviceAbove(char (&id)[kIdLength]) {
    constexpr int kLevels = 4;  // volume, unit, device, and a spare
    for (int level = 0; level < kLevels && DevNodeAction(6, id); ++level) {
        if (StartsWithNoCase(id, "USBSTOR\\") || StartsWithNoCase(id, "SBP2\\")) {
            return DevNodeAction(1, id) ? id : "";
        }
        if (StartsWithNoCase(id, "IDE\\") || StartsWithNoCase(id, "SCSI\\")) {
            return id;
        }
        if (!DevNodeAction(1, id)) {
            break;
        }
    }
    return "";
}

// Adds a letter at the end of the list unless the list is full.
void AddLetter(char* list, size_t room, char letter) {
    size_t n = strnlen(list, room);
    if (n + 1 < room) {
        list[n] = letter;
        list[n + 1] = 0;
    }
}

}  // namespace

bool ContainsNoCase(const char* text, const char* part) {
    if (!text || !part) {
        return false;
    }
    size_t n = std::strlen(part);
    for (const char* at = text; *at; ++at) {
        if (strncasecmp(at, part, n) == 0) {
            return true;
        }
    }
    return n == 0;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return text && prefix && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

void DeriveIdentityText(const char* path, char* out, size_t size) {
    std::memset(out, 0, size);
    size_t length = strnlen(path, size - 1);
    if (length <= 4) {
        return;
    }
    std::string text(path + 4, length - 4);
    if (size_t hash = text.rfind('#'); hash != std::string::npos) {
        text.resize(hash);
    }
    for (char& c : text) {
        if (c == '#') {
            c = '\\';
        }
    }
    size_t first = text.find('\\');
    size_t last = text.rfind('\\');
    if (first != std::string::npos) {
        for (size_t i = first + 1; i < last; ++i) {
            if (text[i] == '\\') {
                text[i] = '/';
            }
        }
    }
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

uint32_t GetDiskSignature(HANDLE device) {
    uint8_t layout[1536] = {};
    DWORD returned = 0;
    if (!ServiceDeviceIoControl(device, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout,
                                sizeof layout, &returned) ||
        returned < offsetof(DRIVE_LAYOUT_INFORMATION_EX, Signature) + 4) {
        return 0;
    }
    uint32_t signature = 0;
    std::memcpy(&signature, layout + offsetof(DRIVE_LAYOUT_INFORMATION_EX, Signature), 4);
    return signature;
}

char FindLettersBySignature(HANDLE device, char* list, size_t room, bool* shared) {
    if (shared) {
        *shared = false;
    }
    uint32_t signature = GetDiskSignature(device);
    if (signature == 0) {
        return '0';  // a zero signature matches nothing
    }
    DWORD drives = PresentDrives();
    for (char lower = 'a'; lower <= 'z'; ++lower) {
        if (!(drives & (1u << (lower - 'a'))) || !IsFixedDrive(lower)) {
            continue;
        }
        char path[8];
        snprintf(path, sizeof path, "\\\\.\\%c:", lower);
        HANDLE drive = ServiceCreateFile(path);
        if (drive == INVALID_HANDLE_VALUE) {
            continue;
        }
        uint32_t other = GetDiskSignature(drive);
        ServiceCloseHandle(drive);
        if (other == signature) {
            AddLetter(list, room, static_cast<char>(std::toupper(lower)));
        }
    }
    if (list[0] && SignatureShared(signature)) {
        std::memset(list, 0, strnlen(list, room));
        if (shared) {
            *shared = true;
        }
    }
    return list[0];
}

char FindLetterByMountedDevice(const char* pathId) {
    if (!pathId || !*pathId) {
        return '0';
    }
    char found = '0';
    VisitMountValues([&](char letter, const uint8_t* data, DWORD size) {
        char narrow[kValueLimit];
        NarrowMountValue(data, size, narrow);
        char compare[kValueLimit];
        DeriveIdentityText(narrow, compare, sizeof compare);
        bool matches = ContainsNoCase(compare, pathId);
        if (!matches &&
            (ContainsNoCase(compare, "ven_quantrel") || ContainsNoCase(compare, "Ven_AUTO-RUN") ||
             ContainsNoCase(compare, "RemovableMedia"))) {
            char prefix[kValueLimit];
            ReadParentIdPrefix(pathId, prefix);
            matches = prefix[0] && ContainsNoCase(compare, prefix);
        }
        if (matches) {
            found = letter;
        }
        return matches;
    });
    return found;
}

std::string MountedDeviceIdentity(char letter) {
    uint8_t data[kValueLimit];
    DWORD size = 0;
    bool tableOpen = false;
    if (!ReadMountValue(letter, data, &size, &tableOpen)) {
        return "";
    }
    char id[kIdLength] = {};
    if (size == sizeof(uint32_t) + sizeof(uint64_t)) {
        // By signature: the device is known only when one disk carries it.
        uint32_t signature = 0;
        std::memcpy(&signature, data, sizeof signature);
        char path[kIdLength] = {};
        if (signature == 0 || SignatureCarriers(signature, path) != 1) {
            return "";
        }
        DeriveIdentityText(path, id, sizeof id);
    } else {
        char narrow[kValueLimit];
        NarrowMountValue(data, size, narrow);
        DeriveIdentityText(narrow, id, sizeof id);
    }
    return id[0] ? DeviceAbove(id) : "";
}

int FindLettersByMbrSignature(DeviceRecord& record) {
    uint8_t sector[512] = {};
    DWORD read = 0;
    if (SetFilePointer(record.deviceHandle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(record.deviceHandle, sector, sizeof sector, &read, nullptr) ||
        read != sizeof sector) {
        return kZorvexFailed;
    }
    uint32_t signature = 0;
    std::memcpy(&signature, sector + 440, 4);
    if (signature == 0) {
        return 0;  // a zero signature matches nothing
    }
    bool tableOpen = VisitMountValues([&](char letter, const uint8_t* data, DWORD size) {
        uint32_t value = 0;
        std::memcpy(&value, data, 4);
        // Only the 12-byte signature form names a disk by signature.
        if (size == 12 && value == signature) {
            AddLetter(record.driveLetters, sizeof record.driveLetters, letter);
        }
        return false;
    });
    if (record.driveLetters[0] && SignatureShared(signature)) {
        std::memset(record.driveLetters, 0, sizeof record.driveLetters);
    }
    return tableOpen ? 0 : kZorvexFailed;
}

}  // namespace zorvex
