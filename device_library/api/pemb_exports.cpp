// The Pemb family: the SATA interrupt, the soft reset, and a few bytes of
// the bridge controller's XDATA and OTP memories. Lengths and addresses
// are checked after the bus type and before the device's mutex.
#include "api/frame.h"
#include "api/letter_form.h"
#include "device_library/zorvex.h"
#include "transport/commands.h"

using namespace zorvex;

namespace {

// The memory exports wrap their bridge command in a lambda and run it through MemoryFrame, which
// refuses a bad device, range or buffer, in that order, before RunPerDevice runs the command. The
// interrupt and reset exports need no such checks and go straight to RunPerDevice. Letter forms
// hand their arguments unchanged to the index forms through ByLetter. A range passes with a start
// address below 10000h and a length of 0, 2 or 16, so a length of 4 is turned down.
bool RangeFits(DWORD address, int length) {
    return address < 0x10000 && (length == 0 || length == 2 || length == 16);
}

// The frame of the memory exports: the index and bus type first, then the
// range, then the device's mutex; a failed command gives `failure`.
template <typename Call>
int MemoryFrame(int index, DWORD address, int length, const void* bytes, int failure, Call call) {
    // RunPerDevice gets the same index and bus check again below. Doing it here first settles
    // which error wins: a bad index with a length of 5 reports the index, not kZorvexPembBadRange.
    if (int refused = CheckPerDevice(index, BusCheck::UsbOnly)) {
        return refused;
    }
    if (!RangeFits(address, length)) {
        return kZorvexPembBadRange;
    }
    // A length of 0 is allowed with a null pointer, and the command is still run with that length.
    if (length && !bytes) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        // The bridge commands answer nonzero for success while the exports return 0 for it, so the
        // sense is turned round here.
        return call(record) ? 0 : failure;
    });
}

}  // namespace

int ZorvexPembEnableSataInterruptPhysical(int index) {
    return RunPerDevice(index, BusCheck::UsbOnly, [](const DeviceRecord& record) -> int {
        return PembEnableSataInterrupt(record) ? 0 : kZorvexSataInterruptFailed;
    });
}

int ZorvexPembEnableSataInterrupt(char letter) {
    return ByLetter<ZorvexPembEnableSataInterruptPhysical>(letter);
}

int ZorvexPembDeviceSoftResetPhysical(int index) {
    return RunPerDevice(index, BusCheck::UsbOnly, [](const DeviceRecord& record) -> int {
        return PembSoftReset(record) ? 0 : kZorvexPembResetFailed;
    });
}

int ZorvexPembDeviceSoftReset(char letter) {
    return ByLetter<ZorvexPembDeviceSoftResetPhysical>(letter);
}

// The lambda borrows the arguments by reference, which holds because it is run before MemoryFrame
// returns. The buffer must have room for length bytes.
int ZorvexPembXdataReadPhysical(int index, DWORD address, int length, BYTE* buffer) {
    return MemoryFrame(index, address, length, buffer, kZorvexPembReadFailed,
                       [&](const DeviceRecord& record) -> int {
                           return PembXdataRead(record, address, length, buffer);
                       });
}

int ZorvexPembXdataRead(char letter, DWORD address, int length, BYTE* buffer) {
    return ByLetter<ZorvexPembXdataReadPhysical>(letter, address, length, buffer);
}

// The range is checked before the command is run, so a write with a refused address or length
// never reaches the bridge.
int ZorvexPembXdataWritePhysical(int index, DWORD address, int length, const BYTE* data) {
    return MemoryFrame(index, address, length, data, kZorvexPembWriteFailed,
                       [&](const DeviceRecord& record) -> int {
                           return PembXdataWrite(record, address, length, data);
                       });
}

int ZorvexPembXdataWrite(char letter, DWORD address, int length, const BYTE* data) {
    return ByLetter<ZorvexPembXdataWritePhysical>(letter, address, length, data);
}

int ZorvexPembOtpReadPhysical(int index, int p1, int p2, int p3, DWORD address, int length,
                              BYTE* buffer) {
    return MemoryFrame(index, address, length, buffer, kZorvexPembReadFailed,
                       [&](const DeviceRecord& record) -> int {
                           // The three int parameters are cut to their low byte without a check:
                           // 257 arrives as 1.
                           return PembOtpRead(record, static_cast<BYTE>(p1), static_cast<BYTE>(p2),
                                              static_cast<BYTE>(p3), address, length, buffer);
                       });
}

int ZorvexPembOtpRead(char letter, int p1, int p2, int p3, DWORD address, int length,
                      BYTE* buffer) {
    return ByLetter<ZorvexPembOtpReadPhysical>(letter, p1, p2, p3, address, length, buffer);
}

int ZorvexPembOtpWritePhysical(int index, int p1, int p2, int p3, DWORD address, int length,
                               const BYTE* data) {
    return MemoryFrame(index, address, length, data, kZorvexPembWriteFailed,
                       [&](const DeviceRecord& record) -> int {
                           // The same cut to the low byte applies as in the read, so values
                           // outside 0 to 255 wrap instead of being refused.
                           return PembOtpWrite(record, static_cast<BYTE>(p1), static_cast<BYTE>(p2),
                                               static_cast<BYTE>(p3), address, length, data);
                       });
}

int ZorvexPembOtpWrite(char letter, int p1, int p2, int p3, DWORD address, int length,
                       const BYTE* data) {
    return ByLetter<ZorvexPembOtpWritePhysical>(letter, p1, p2, p3, address, length, data);
}
