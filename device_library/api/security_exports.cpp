// The secure partition's exports: the status byte, the password (check,
// change, clear, and the Kesnar forms with slots), the public size, the
// combined capacity, and the disk's capacity and geometry. Passwords go to
// the bridge as given and are never logged.
#include <cstring>
#include <vector>

#include "api/frame.h"
#include "api/letter_form.h"
#include "core/device_table.h"
#include "device_library/zorvex.h"
#include "disk/partition.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

using namespace zorvex;

namespace {

// Limits count characters without the terminator, as strlen does: the standard exports take 8
// characters and refuse 9.
constexpr size_t kStandardPasswordLength = 8;
constexpr size_t kKesnarPasswordLength = wire::kMaxPasswordLength;

// The length byte and the characters of each password in turn.
std::vector<BYTE> Payload(std::initializer_list<const char*> passwords) {
    // "abc" and "12" give seven bytes: 3, the three letters, 2, the two digits. No terminator is
    // added, and an empty password is a lone 0 byte. Null must be refused beforehand, because
    // strlen reads the pointer.
    std::vector<BYTE> out;
    for (const char* password : passwords) {
        size_t n = std::strlen(password);
        // The length has one byte here, so callers bound it with TooLong first; above 255 only the
        // low eight bits would be kept.
        out.push_back(static_cast<BYTE>(n));
        out.insert(out.end(), password, password + n);
    }
    return out;
}

// Checking, changing and clearing share this one command. A check passes set as false, a change or
// a clear as true; the caller builds the payload and picks both selector bytes to suit.
int SendPassword(const DeviceRecord& record, bool set, const std::vector<BYTE>& payload, BYTE a,
                 BYTE b) {
    return VendorPassword(record, set ? 1 : 0, payload.data(), static_cast<DWORD>(payload.size()),
                          a, b)
               ? kZorvexOk
               : kZorvexFailed;
}

// The result is an error code, but callers also test it as a truth value, which relies on
// kZorvexOk being zero. Null is refused as well as too long; an empty password passes.
int TooLong(const char* password, size_t most) {
    return !password || std::strlen(password) > most ? kZorvexBadArgument : kZorvexOk;
}

// Hands out the whole status byte; the standard export narrows it afterwards. Either pointer may
// be null, and neither target is written when the command fails.
int Status(int index, BYTE* state, DWORD* flag) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        BYTE value = 0;
        int open = 0;
        if (!VendorSecurityStatus(record, &value, &open)) {
            return kZorvexFailed;
        }
        if (state) {
            *state = value;
        }
        if (flag) {
            *flag = static_cast<DWORD>(open);
        }
        return kZorvexOk;
    });
}

// The pointer is written without a null test, so both callers refuse null first. It is written
// even when the command fails, so only the result tells whether the number counts. Each caller
// passes the code it wants for a failed command.
int Capacity(int index, ULONGLONG* sizes, int failure) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        uint64_t value = 0;
        int sent = VendorCombinedCapacity(record, &value);
        *sizes = value;
        return sent ? kZorvexOk : failure;
    });
}

// The Kesnar exports' slot number, 1..5.
bool SlotInRange(int number) {
    return number >= 1 && number <= wire::kPasswordSlots;
}

}  // namespace

int ZorvexGetSecurityStatusPhysical(int index, DWORD* state, DWORD* flag) {
    // Status fills a byte while the caller's state is a DWORD, hence the local. Only bit 0 is
    // passed on: a status of 3 gives 1, and 2 gives 0.
    BYTE value = 0;
    int result = Status(index, &value, flag);
    // The standard export tells only whether slot 1 holds a password.
    if (result == kZorvexOk && state) {
        *state = value & 1;
    }
    return result;
}

int ZorvexGetSecurityStatus(char letter, DWORD* state, DWORD* flag) {
    return ByLetter<ZorvexGetSecurityStatusPhysical>(letter, state, flag);
}

int ZorvexCheckPasswordPhysical(int index, const char* password) {
    // The work relies on the check handed over before it, since Payload can't take a null
    // password.
    return RunPerDevice(
        index, BusCheck::UsbOnly, [&] { return TooLong(password, kStandardPasswordLength); },
        [&](const DeviceRecord& record) {
            return SendPassword(record, false, Payload({password}), wire::kStandardSlot, 0);
        });
}

int ZorvexCheckPassword(char letter, const char* password) {
    return ByLetter<ZorvexCheckPasswordPhysical>(letter, password);
}

int ZorvexChangePasswordPhysical(int index, const char* oldPassword, const char* newPassword) {
    return RunPerDevice(
        index, BusCheck::UsbOnly,
        [&] {
            // The old password is judged first, and its error is the one returned when both are
            // bad.
            int old = TooLong(oldPassword, kStandardPasswordLength);
            return old ? old : TooLong(newPassword, kStandardPasswordLength);
        },
        [&](const DeviceRecord& record) {
            // The old password goes first in the payload, then the new one. Both selectors are the
            // same slot, as the standard form has no slot argument.
            return SendPassword(record, true, Payload({oldPassword, newPassword}),
                                wire::kStandardSlot, wire::kStandardSlot);
        });
}

int ZorvexChangePassword(char letter, const char* oldPassword, const char* newPassword) {
    return ByLetter<ZorvexChangePasswordPhysical>(letter, oldPassword, newPassword);
}

int ZorvexClearPasswordPhysical(int index) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        // Clearing is a set command with its own pair of selectors and a fixed-size block of zeros
        // in place of length-prefixed passwords. The old password is not asked for.
        return SendPassword(record, true, std::vector<BYTE>(wire::kClearPayloadSize, 0),
                            wire::kClearSelectorA, wire::kClearSelectorB);
    });
}

int ZorvexClearPassword(char letter) {
    return ByLetter<ZorvexClearPasswordPhysical>(letter);
}

int ZorvexSetPartitionDiskSizePhysical(int index, DWORD publicSectors) {
    // Zero is refused before any device is looked at.
    if (publicSectors == 0) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        return VendorSetPartitionSize(record, publicSectors) ? kZorvexOk : kZorvexFailed;
    });
}

int ZorvexSetPartitionDiskSize(char letter, DWORD publicSectors) {
    return ByLetter<ZorvexSetPartitionDiskSizePhysical>(letter, publicSectors);
}

int ZorvexGetDiskCombineCapacityVendorPhysical(int index, ULONGLONG* sizes) {
    if (!sizes) {
        // Capacity writes through the pointer unconditionally, so null has to stop here.
        return kZorvexBadArgument;
    }
    return Capacity(index, sizes, kZorvexNoCapacity);
}

int ZorvexGetDiskCombineCapacityVendor(char letter, ULONGLONG* sizes) {
    return ByLetter<ZorvexGetDiskCombineCapacityVendorPhysical>(letter, sizes);
}

int ZorvexGetDiskCapacitySCSIPhysical(int index, ULONGLONG* bytes, DWORD* lastLba,
                                      DWORD* blockLength) {
    if (!bytes) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        uint64_t value = 0;
        // The last two pointers go on as the caller gave them; only the byte count passes through
        // a local. That count is stored even after a failed command, so callers must look at the
        // result first.
        int sent = VendorQueryCommand(record, &value, lastLba, blockLength);
        *bytes = value;
        return sent ? kZorvexOk : kZorvexFailed;
    });
}

int ZorvexGetDiskCapacitySCSI(char letter, ULONGLONG* bytes, DWORD* lastLba, DWORD* blockLength) {
    return ByLetter<ZorvexGetDiskCapacitySCSIPhysical>(letter, bytes, lastLba, blockLength);
}

int ZorvexGetDiskGeometryPhysical(int index, ULONGLONG* diskBytes, ULONGLONG* cylinders,
                                  DWORD* tracksPerCylinder, DWORD* sectorsPerTrack,
                                  DWORD* bytesPerSector, DWORD* mediaType) {
    if (!diskBytes) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        uint64_t bytes = 0;
        uint64_t count = 0;
        // Locals take the size and the cylinder count, which lets cylinders be null. Both are
        // copied out whatever the helper returns; the other four pointers are handed to it
        // directly.
        int result = GetDiskGeometryHelper(record, &bytes, &count, tracksPerCylinder,
                                           sectorsPerTrack, bytesPerSector, mediaType);
        *diskBytes = bytes;
        if (cylinders) {
            *cylinders = count;
        }
        return result;
    });
}

int ZorvexGetDiskGeometry(char letter, ULONGLONG* diskBytes, ULONGLONG* cylinders,
                          DWORD* tracksPerCylinder, DWORD* sectorsPerTrack, DWORD* bytesPerSector,
                          DWORD* mediaType) {
    return ByLetter<ZorvexGetDiskGeometryPhysical>(letter, diskBytes, cylinders, tracksPerCylinder,
                                                   sectorsPerTrack, bytesPerSector, mediaType);
}

int ZorvexKesnarGetSecurityStatus(char letter, BYTE* state, DWORD* flag) {
    // The caller gets the status byte unmasked, unlike the standard export, which keeps bit 0
    // alone.
    return Status(FindDeviceByLetter(letter), state, flag);
}

int ZorvexKesnarCheckPassword(char letter, int zeroSelector, int number, const char* password) {
    // With zeroSelector set, number is not used and so not checked: selector 1 with number 9 is
    // accepted and sends slot 0, while selector 0 with number 9 is refused.
    if ((!zeroSelector && !SlotInRange(number)) || TooLong(password, kKesnarPasswordLength)) {
        return kZorvexBadArgument;
    }
    BYTE slot = zeroSelector ? 0 : static_cast<BYTE>(number);
    return RunPerDevice(FindDeviceByLetter(letter), BusCheck::UsbOnly,
                        [&](const DeviceRecord& record) {
                            return SendPassword(record, false, Payload({password}), slot, 0);
                        });
}

int ZorvexKesnarChangePassword(char letter, int zeroSelector, int number, const char* oldPassword,
                               const char* newPassword) {
    // Here number is checked even with zeroSelector set, because it is still sent as the second
    // selector.
    if (!SlotInRange(number) || TooLong(oldPassword, kKesnarPasswordLength) ||
        TooLong(newPassword, kKesnarPasswordLength)) {
        return kZorvexBadArgument;
    }
    // zeroSelector replaces the first selector only: with number 2 the pair sent is 0 and 2,
    // otherwise 2 and 2.
    BYTE slot = zeroSelector ? 0 : static_cast<BYTE>(number);
    return RunPerDevice(FindDeviceByLetter(letter), BusCheck::UsbOnly,
                        [&](const DeviceRecord& record) {
                            return SendPassword(record, true, Payload({oldPassword, newPassword}),
                                                slot, static_cast<BYTE>(number));
                        });
}

int ZorvexKesnarSetPartitionDiskSize(char letter, DWORD publicSectors, int, int number) {
    // The slot number is only checked for range; it does not reach the command, and the unnamed
    // argument is ignored.
    if (!SlotInRange(number)) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(
        FindDeviceByLetter(letter), BusCheck::UsbOnly, [&](const DeviceRecord& record) {
            // The sector count is passed on as given, zero included, where the standard form
            // returns early.
            return VendorSetPartitionSize(record, publicSectors) ? kZorvexOk : kZorvexFailed;
        });
}

int ZorvexKesnarGetDiskCombineCapacityVendor(char letter, ULONGLONG* sizes, int, int number) {
    // As with the size export above, number is checked but not sent, so slots 1 and 5 ask the same
    // question.
    if (!sizes || !SlotInRange(number)) {
        return kZorvexBadArgument;
    }
    // A failed command gives the general failure code here, not the standard form's
    // kZorvexNoCapacity.
    return Capacity(FindDeviceByLetter(letter), sizes, kZorvexFailed);
}
