// A device's image as a whole and its string descriptors: the update from
// an image file with a serial number of the caller's, the file's own ids
// and descriptors, the descriptors read and replaced one at a time, and the
// bridge firmware's version as text.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/frame.h"
#include "api/letter_form.h"
#include "chip/config_memory.h"
#include "config_image/ceep.h"
#include "config_image/dated_log.h"
#include "device_library/zorvex.h"
#include "zorvex/wire.h"

using namespace zorvex;

namespace {

// Moves a bridge's configuration image between an image file, the device and the caller's text
// buffers, using CEEP to find and change the fields. Reading a descriptor loads the image from the
// device and extracts one text; writing one loads the image, changes the text and writes
// everything back. The full update starts from a file instead and goes through unlock, erase,
// write, verify and lock in that order. Callers pass wide text while CEEP takes 8-bit text, so
// Narrow and Widen stand at that border. The firmware version comes from the device record,
// without reading the image.
constexpr int kImage = wire::kImageSize;
constexpr int kMarker = wire::kImageMarker;
constexpr int kMarkerLength = wire::kImageMarkerLength;
constexpr size_t kLongestSerial = 33;
constexpr int kLongestText = 128;    // descriptor texts, and buffer bytes of the reads
constexpr DWORD kAnyModel = 0x6D13;  // LoadEEP accepts every model it knows
// Larger than any room the file reader passes, which is at most kLongestSerial, so a full text
// still ends in a zero here.
constexpr int kTextBuffer = 260;
const WCHAR kLogPrefix[] = u"Quantrel_Log-";

// Stops one past the limit, so that callers can tell a text that is too long from one that just
// fits: with limit 33, a text of 40 characters gives 34, and one of 33 gives 33. Null counts as
// empty and gives 0.
size_t WideLength(const WCHAR* text, size_t limit) {
    size_t n = 0;
    while (text && n <= limit && text[n]) {
        ++n;
    }
    return n;
}

// Wide to 8-bit text: ends before the first character above 0xFF.
std::string Narrow(const WCHAR* text, size_t length) {
    // The cut shortens the text without an error: "AB", then U+0100, then "C" gives "AB". The
    // length validated by the callers is that of the wide text, so the result can be shorter.
    std::string out;
    for (size_t i = 0; i < length && text[i] && text[i] <= 0xFF; ++i) {
        out.push_back(static_cast<char>(text[i]));
    }
    return out;
}

// 8-bit to wide text, byte by byte; no terminating zero.
void Widen(const char* text, size_t count, WCHAR* out) {
    for (size_t i = 0; i < count; ++i) {
        // The cast stops a signed char from extending its sign: byte 0xE9 must become 0x00E9, not
        // 0xFFE9.
        out[i] = static_cast<unsigned char>(text[i]);
    }
}

// The three descriptors the pairs handle.
enum class Descriptor { Serial, Product, Vendor };

// Zero means failure here, the reverse of the helpers that return an error code. The room is
// counted in 8-bit characters.
int GetDescriptor(CEEP& image, Descriptor which, char* buffer, int room) {
    switch (which) {
        case Descriptor::Serial:
            return image.GetSerialNumber(buffer, room);
        case Descriptor::Product:
            return image.GetProductDescriptor(buffer, room);
        case Descriptor::Vendor:
            return image.GetVendorDescriptor(buffer, room);
    }
    return 0;
}

// Also returns zero on failure. The text changes only in the CEEP object; the device sees it once
// the caller writes the image.
int SetDescriptor(CEEP& image, Descriptor which, const std::string& text) {
    int length = static_cast<int>(text.size());
    switch (which) {
        case Descriptor::Serial:
            return image.SetSerialNumber(text.c_str(), length);
        case Descriptor::Product:
            return image.SetProductDescriptor(text.c_str(), length);
        case Descriptor::Vendor:
            return image.SetVendorDescriptor(text.c_str(), length);
    }
    return 0;
}

// A single read with no progress window; a nonzero result is the error. Good enough for showing a
// text, but WriteDescriptor uses the believed read instead.
int ReadImageBytes(const DeviceRecord& record, BYTE* bytes) {
    return ReadEepromHelper(record, bytes, 0, kImage, nullptr, 0);
}

// Here size counts bytes of the wide buffer, not characters. Only the characters found are stored,
// with no terminating zero, so the caller should clear the buffer first.
int ReadDescriptor(int index, Descriptor which, WCHAR* buffer, int size) {
    if (size < 1 || size > kLongestText) {
        return kZorvexBadLength;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        // Checked inside the frame, so a missing device or a wrong bus type is reported ahead of a
        // null buffer.
        if (!buffer) {
            return kZorvexBadArgument;
        }
        BYTE scratch[kImage] = {};
        if (int failed = ReadImageBytes(record, scratch)) {
            return failed;
        }
        CEEP image;
        image.SetConfigData(scratch, kImage);
        char text[kImage] = {};
        // Two bytes for each wide character: size 20 gives room for 10, and an odd size loses its
        // last byte.
        int room = size / 2;
        if (!GetDescriptor(image, which, text, room)) {
            return kZorvexBadArgument;
        }
        Widen(text, strnlen(text, room), buffer);
        return 0;
    });
}

// The image is written back whole: its other bytes come from reads that
// agree, never from one read alone.
int WriteDescriptor(int index, Descriptor which, const WCHAR* text) {
    // Null and empty texts both give length 0 and so kZorvexBadLength, as does a text above 128
    // characters.
    size_t length = WideLength(text, kLongestText);
    if (length < 1 || length > kLongestText) {
        return kZorvexBadLength;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        BYTE scratch[kImage] = {};
        if (int failed = ReadBelievedHelper(record, scratch, 0, kImage, nullptr, 0)) {
            return failed;
        }
        CEEP image;
        // CEEP must hold the device's present image before the descriptor is set, since the whole
        // image is written back and every other field comes from here.
        image.SetConfigData(scratch, kImage);
        if (!SetDescriptor(image, which, Narrow(text, length))) {
            return kZorvexBadArgument;  // nothing was written
        }
        // Brings the changed image back into scratch; without this the write would put the old
        // bytes back.
        image.GetConfigData(scratch, kImage);
        return WriteEepromHelper(record, scratch, 0, kImage, nullptr, 0);
    });
}

// Loads, writes, verifies and locks; the first failing step's code.
int Update(const DeviceRecord& record, const WCHAR* eepPath, const std::string& serial,
           HWND progress, UINT message) {
    // The file is loaded and the serial set before the device is touched, so a bad file or serial
    // leaves the device as it was.
    CEEP image;
    if (int failed = image.LoadEEP(eepPath, kAnyModel)) {
        return failed;
    }
    if (!image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()))) {
        return kZorvexBadArgument;
    }
    // Both conditions are needed: without firmware, only the image itself is written and the
    // marker step below is skipped.
    bool firmware = image.IsFwExist() && image.GetFirmwareSize() > 0;
    // The image and firmware form one range from address 0. Firmware of 1000 bytes gives kImage +
    // 1000, summed in 64 bits so that the range check sees the true length.
    uint64_t length = kImage + (firmware ? uint64_t(image.GetFirmwareSize()) : 0);
    // Found only at the write, a firmware too large for the memory would
    // leave the device erased.
    if (!DirectRangeFits(record, 0, length)) {
        return kZorvexWriteFailed;
    }
    int locked = 0;
    // The lock state must be known before the erase, so a failed check ends the update here.
    if (ChipLockCheckHelper(record, &locked)) {
        return kZorvexLockUnread;
    }
    // The unlock command is sent only to a chip that reports itself locked.
    if (locked && ChipLockHelper(record, 0)) {
        return kZorvexUnlockFailed;
    }
    if (EraseChipHelper(record, progress, message)) {
        return kZorvexEraseFailed;
    }
    std::vector<BYTE> block(image.config, image.config + kImage);
    if (firmware) {
        // The marker is held back as 0xFF in the first pass and written only after all other bytes
        // have read back equal. An update that breaks off earlier therefore leaves no valid marker
        // in front of incomplete firmware.
        std::fill_n(block.begin() + kMarker, kMarkerLength, 0xFF);
        block.insert(block.end(), image.GetFirmwarePtr(),
                     image.GetFirmwarePtr() + image.GetFirmwareSize());
    }
    std::vector<BYTE> back(block.size());
    if (WriteDirectHelper(record, block.data(), 0, static_cast<DWORD>(length), progress, message)) {
        return kZorvexWriteFailed;
    }
    if (ReadDirectHelper(record, back.data(), 0, static_cast<DWORD>(length), progress, message)) {
        return kZorvexReadFailed;
    }
    // The comparison covers image and firmware together, with the marker still expected as 0xFF.
    if (back != block) {
        return kZorvexReadBackDiffers;
    }
    // The second pass writes the real marker alone, then checks the whole image area against the
    // file's image with the new serial. The firmware was verified above and is not read again.
    if (firmware) {
        if (WriteDirectHelper(record, image.config + kMarker, kMarker, kMarkerLength, progress,
                              message)) {
            return kZorvexWriteFailed;
        }
        if (ReadDirectHelper(record, back.data(), 0, kImage, progress, message)) {
            return kZorvexReadFailed;
        }
        if (!std::equal(back.begin(), back.begin() + kImage, image.config)) {
            return kZorvexReadBackDiffers;
        }
    }
    // The chip ends up locked even if it was found unlocked. A failure here shares its code with
    // the unlock step, so that code alone does not tell whether the image was written.
    if (ChipLockHelper(record, 1)) {
        return kZorvexUnlockFailed;
    }
    return 0;
}

// The line is made first and logged as text: a % in a serial number is
// written as it is, never read as a format.
// The form's "%s" is the serial, its "%+05d" (if any) the result.
std::u16string Fill(std::u16string_view form, const WCHAR* serial, int result) {
    // A result of -4 becomes "-0004": the width of 5 includes the sign. Sixteen characters hold
    // any 32-bit int.
    char code[16];
    std::snprintf(code, sizeof code, "%+05d", result);
    // Serial "A1" with result -4 gives "A1 configure fail error code -0004". The form must contain
    // "%s", and anything before it would be dropped; both forms in use begin with it.
    std::u16string line(serial);
    line += form.substr(form.find(u"%s") + 2);
    // The search starts behind the serial, so a serial that itself contains "%+05d" stays as it
    // is. The 5 replaced below is the length of that marker.
    size_t number = line.find(u"%+05d", std::char_traits<WCHAR>::length(serial));
    if (number != std::u16string::npos) {
        line.replace(number, 5, std::u16string(code, code + std::strlen(code)));
    }
    return line;
}

void LogUpdate(const WCHAR* serial, int result) {
    std::u16string line = result == 0
                              ? Fill(u"%s configure success\r\n", serial, result)
                              : Fill(u"%s configure fail error code %+05d\r\n", serial, result);
    WriteLogWCS(kLogPrefix, u"%s", line.c_str());
}

// The version word's text: its four bytes as characters when the third
// is above 0x12, else eight hexadecimal digits.
std::string VersionText(DWORD version) {
    // The highest byte comes first, so the text reads in the order of the hexadecimal digits.
    const char bytes[4] = {static_cast<char>(version >> 24), static_cast<char>(version >> 16),
                           static_cast<char>(version >> 8), static_cast<char>(version)};
    // 0x31323334 has 0x33 as its third byte and gives "1234"; 0x01020304 has 0x03 there and gives
    // "01020304". The cast makes bytes from 0x80 up count as large, not negative. In the character
    // form, a zero byte ends the text early.
    if (static_cast<unsigned char>(bytes[2]) > 0x12) {
        return std::string(bytes, strnlen(bytes, 4));
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(version));
    return hex;
}

// Adds the first-device test in front of the plain letter form; the letter is not looked up when
// the test fails.
template <auto IndexForm, typename... Args>
int ByLetterOfNamedTable(char letter, Args... args) {
    return FirstDeviceHasLetter() ? ByLetter<IndexForm>(letter, args...) : kZorvexBadArgument;
}

}  // namespace

// Serials of 1 to 33 wide characters are accepted. The log line is written only when Update has
// run, so refusals by these checks or by the frame leave no entry.
int ZorvexUpdateEepPhysical(int index, const WCHAR* eepPath, const WCHAR* serialNumber,
                            HWND progress, UINT message) {
    size_t serialLength = WideLength(serialNumber, kLongestSerial);
    if (!eepPath || !eepPath[0] || serialLength == 0 || serialLength > kLongestSerial) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        int result = Update(record, eepPath, Narrow(serialNumber, serialLength), progress, message);
        LogUpdate(serialNumber, result);
        return result;
    });
}

int ZorvexUpdateEep(char letter, const WCHAR* eepPath, const WCHAR* serialNumber, HWND progress,
                    UINT message) {
    return ByLetter<ZorvexUpdateEepPhysical>(letter, eepPath, serialNumber, progress, message);
}

// Works on the file alone: no device, frame or started library is needed. The three lengths count
// characters, unlike the byte sizes of the device readers.
int ZorvexGetEepInfoWchar(const WCHAR* eepPath, WORD* vid, WORD* pid, WORD* rev,
                          WORD* firmwareChecksum, WCHAR* vendor, int vendorLength, WCHAR* product,
                          int productLength, WCHAR* serialNumber, int serialNumberLength) {
    // The cast refuses negative lengths in the same test: -1 becomes 4294967295, far above 33.
    // Zero passes.
    auto tooLong = [](int length) { return static_cast<unsigned>(length) > kLongestSerial; };
    if (!eepPath || !eepPath[0] || tooLong(vendorLength) || tooLong(productLength) ||
        tooLong(serialNumberLength)) {
        return kZorvexBadArgument;
    }
    if (!vid || !pid || !rev || !firmwareChecksum || !vendor || !product || !serialNumber) {
        return kZorvexBadArgument;
    }
    *vid = *pid = *rev = 0;
    // Emptied, a text of no room would take a character all the same.
    for (auto [text, length] : {std::pair{vendor, vendorLength}, std::pair{product, productLength},
                                std::pair{serialNumber, serialNumberLength}}) {
        if (length > 0) {
            text[0] = 0;
        }
    }
    CEEP image;
    if (int failed = image.LoadEEP(eepPath, kAnyModel)) {
        return failed;
    }
    *vid = image.GetVID();
    *pid = image.GetPID();
    *rev = image.GetREV();
    *firmwareChecksum = image.GetFwCheckSum();
    // The texts are filled in this order, so a failure on the product leaves the ids and the
    // vendor text already written.
    struct {
        Descriptor which;
        WCHAR* out;
        int length;
    } texts[] = {{Descriptor::Vendor, vendor, vendorLength},
                 {Descriptor::Product, product, productLength},
                 {Descriptor::Serial, serialNumber, serialNumberLength}};
    for (const auto& text : texts) {
        char buffer[kTextBuffer] = {};
        if (!GetDescriptor(image, text.which, buffer, text.length)) {
            return kZorvexBadArgument;
        }
        size_t count = strnlen(buffer, text.length);
        Widen(buffer, count, text.out);
        // The zero is added only when there is room: with length 8, a text of 5 characters ends in
        // a zero at index 5, while one of 8 fills the buffer and has none.
        if (count < static_cast<size_t>(text.length)) {
            text.out[count] = 0;
        }
    }
    return 0;
}

int ZorvexReadEepSnWcharPhysical(int index, WCHAR* buffer, int size) {
    return ReadDescriptor(index, Descriptor::Serial, buffer, size);
}
int ZorvexReadEepProductDescriptorWcharPhysical(int index, WCHAR* buffer, int size) {
    return ReadDescriptor(index, Descriptor::Product, buffer, size);
}
int ZorvexReadEepVendorDescriptorWcharPhysical(int index, WCHAR* buffer, int size) {
    return ReadDescriptor(index, Descriptor::Vendor, buffer, size);
}
int ZorvexWriteEepSnWcharPhysical(int index, const WCHAR* text) {
    return WriteDescriptor(index, Descriptor::Serial, text);
}
int ZorvexWriteEepProductDescriptorWcharPhysical(int index, const WCHAR* text) {
    return WriteDescriptor(index, Descriptor::Product, text);
}
int ZorvexWriteEepVendorDescriptorWcharPhysical(int index, const WCHAR* text) {
    return WriteDescriptor(index, Descriptor::Vendor, text);
}

int ZorvexReadEepFirmWareVersionWcharPhysical(int index, WCHAR* buffer, int size) {
    if (size < 1 || size > kLongestText) {
        return kZorvexBadLength;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        // Uses the version already in the record copy, so nothing is sent to the device for it.
        std::string text = VersionText(record.firmwareVersion);
        // Size is in bytes, two for each character: the eight-digit form needs 16, so 15 gives
        // kZorvexBadLength. A text is stored whole or not at all, and without a terminating zero.
        if (!buffer || static_cast<size_t>(size) < 2 * text.size()) {
            return buffer ? kZorvexBadLength : kZorvexBadArgument;
        }
        Widen(text.data(), text.size(), buffer);
        return 0;
    });
}

int ZorvexReadEepSnWchar(char letter, WCHAR* buffer, int size) {
    return ByLetterOfNamedTable<ZorvexReadEepSnWcharPhysical>(letter, buffer, size);
}
int ZorvexReadEepProductDescriptorWchar(char letter, WCHAR* buffer, int size) {
    return ByLetterOfNamedTable<ZorvexReadEepProductDescriptorWcharPhysical>(letter, buffer, size);
}
int ZorvexReadEepVendorDescriptorWchar(char letter, WCHAR* buffer, int size) {
    return ByLetterOfNamedTable<ZorvexReadEepVendorDescriptorWcharPhysical>(letter, buffer, size);
}
// Goes straight to the plain letter form, so unlike the other descriptor letter exports it does
// not depend on the first device having a letter.
int ZorvexWriteEepSnWchar(char letter, const WCHAR* text) {
    return ByLetter<ZorvexWriteEepSnWcharPhysical>(letter, text);
}
int ZorvexWriteEepProductDescriptorWchar(char letter, const WCHAR* text) {
    return ByLetterOfNamedTable<ZorvexWriteEepProductDescriptorWcharPhysical>(letter, text);
}
int ZorvexWriteEepVendorDescriptorWchar(char letter, const WCHAR* text) {
    return ByLetterOfNamedTable<ZorvexWriteEepVendorDescriptorWcharPhysical>(letter, text);
}
int ZorvexReadEepFirmWareVersionWchar(char letter, WCHAR* buffer, int size) {
    return ByLetterOfNamedTable<ZorvexReadEepFirmWareVersionWcharPhysical>(letter, buffer, size);
}
