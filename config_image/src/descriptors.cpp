// The USB string-descriptor chain inside the image and the firmware image
// that goes with it (install, release, checksum).
#include <algorithm>
#include <cstring>

#include "config_image/ceep.h"
#include "image_layout.h"

using namespace config_image;

namespace {

// Edits string descriptors packed back to back in config and owns the heap buffer holding the
// firmware. Setter and getter both find a descriptor by walking the length bytes from the chain's
// start, so resizing one moves those behind it. Installing firmware swaps the buffer in first,
// then records marker, checksum and length in the image.
constexpr BYTE kStringDescriptor = 3;

// Walks the chain from the language descriptor (position 0) to position.
bool FindDescriptor(const BYTE* config, int position, int* offset, int* length) {
    if (position < 0) {
        return false;
    }
    int at = kChainStart;
    for (int p = 0;; ++p) {
        // The first byte of a descriptor is its whole length, so a value under 3 ends the chain.
        // With lengths 4 and 12, position 2 lies at kChainStart + 16.
        if (at > 255 || config[at] < 3) {
            return false;
        }
        if (p == position) {
            break;
        }
        at += config[at];
    }
    *offset = at;
    *length = config[at];
    return true;
}

}  // namespace

// Only replaces a descriptor that is already in the chain. Every refusal comes before the first
// write, leaving config unchanged.
int CEEP::SetEString(int position, const char* text, unsigned short length) {
    int off = 0, old = 0;
    if (!FindDescriptor(config, position, &off, &old)) {
        return 0;
    }
    if (off + old > kChainEnd) {
        return 0;
    }
    if (text == nullptr && length > 0) {
        return 0;
    }
    const int grown = 2 + 2 * length;
    if (off + grown > kChainEnd) {
        return 0;
    }
    const int shift = grown - old;
    // Each later descriptor must still end inside the chain area after moving by shift. Growing
    // from 10 to 14 bytes gives shift 4, so a follower ending 2 bytes before kChainEnd is refused.
    for (int at = off + old; at < kChainEnd && config[at] >= 3; at += config[at]) {
        if (at + shift + config[at] > kChainEnd) {
            return 0;
        }
    }

    BYTE rest[kChainEnd];
    const int restLength = kChainEnd - (off + old);
    std::memcpy(rest, config + off + old, restLength);

    config[off] = static_cast<BYTE>(grown);
    config[off + 1] = kStringDescriptor;
    bool ended = false;
    for (int i = 0; i < length; ++i) {
        // Once a zero is met, text is not read further and the remaining characters are stored as
        // zeros, so length may exceed the string.
        ended = ended || text[i] == '\0';
        WORD c = ended ? 0 : static_cast<BYTE>(text[i]);
        Put16(config + off + 2 + 2 * i, c);
    }
    const int behind = off + grown;
    // Growth cuts the tail's end, which the loop above showed to lie behind the last descriptor;
    // shrinking leaves a gap there that is zeroed.
    const int kept = std::min(restLength, kChainEnd - behind);
    std::memcpy(config + behind, rest, kept);
    std::memset(config + behind + kept, 0, kChainEnd - behind - kept);
    return 1;
}

int CEEP::GetEString(int position, char* buffer, unsigned short size) {
    int off = 0, len = 0;
    if (!FindDescriptor(config, position, &off, &len)) {
        return 0;
    }
    if (off + len > kConfigBytes || buffer == nullptr) {
        return 0;
    }
    const int characters = (len - 2) / 2;
    // A 12-byte descriptor holds 5 characters and needs size 5 or more; at exactly 5, a full text
    // gets no terminating zero.
    if (2 * size < len - 2) {
        return 0;
    }
    std::memset(buffer, 0, size);
    for (int i = 0; i < characters; ++i) {
        WORD c = Get16(config + off + 2 + 2 * i);
        if (c == 0 || c > 0xFF) {
            break;  // what the narrow locale cannot show ends the text
        }
        buffer[i] = static_cast<char>(c);
    }
    return 1;
}

int CEEP::SetVendorDescriptor(const char* text, int length) {
    return SetField(kFieldVendorText, const_cast<char*>(text), static_cast<unsigned short>(length));
}
int CEEP::GetVendorDescriptor(char* buffer, int size) {
    return GetField(kFieldVendorText, buffer, static_cast<unsigned short>(size));
}
int CEEP::SetProductDescriptor(const char* text, int length) {
    return SetField(kFieldProductText, const_cast<char*>(text),
                    static_cast<unsigned short>(length));
}
int CEEP::GetProductDescriptor(char* buffer, int size) {
    return GetField(kFieldProductText, buffer, static_cast<unsigned short>(size));
}
int CEEP::SetSerialNumber(const char* text, int length) {
    return SetField(kFieldSerialNumber, const_cast<char*>(text),
                    static_cast<unsigned short>(length));
}
int CEEP::GetSerialNumber(char* buffer, int size) {
    return GetField(kFieldSerialNumber, buffer, static_cast<unsigned short>(size));
}

int CEEP::SetFirmware(const BYTE* data, int length) {
    if (data == nullptr || length > kLargeArea) {
        return 0;
    }
    const int area = AreaForInstall(length);
    BYTE* buffer = NewFirmwareArea(area, length <= kZeroedFrom);
    if (buffer == nullptr) {
        return 0;  // the firmware held before stays
    }
    if (length > 0) {
        std::memcpy(buffer, data, length);
    }
    InstallFirmwareArea(buffer, area);
    return 1;
}

// Takes ownership of buffer, which must come from new[], hold area bytes and not be the one
// already held, as that is freed first. Checksum and stored length cover the whole area.
void CEEP::InstallFirmwareArea(BYTE* buffer, int area) {
    TakeFirmware(buffer, area);
    BYTE marker = kMarkerPresent;
    WORD sum = zorvex::wire::FirmwareChecksum(buffer, area);
    DWORD stored = area;
    SetField(kFieldFirmwareMarker, &marker, 1);
    SetField(kFieldFirmwareChecksum, &sum, 2);
    SetField(kFieldFirmwareLength, &stored, 4);
}

void CEEP::ClearFirmware() {
    ReleaseFirmware();
    std::memset(config + kFirmwareMarker, 0xFF, 4);
    DWORD none = 0;
    SetField(kFieldFirmwareLength, &none, 4);
}

WORD CEEP::GetFwCheckSum() {
    WORD sum = 0xFFFF;
    GetField(kFieldFirmwareChecksum, &sum, 2);
    return sum;
}

// Pointer and held size are reset together, so a repeated release does nothing.
void CEEP::ReleaseFirmware() {
    delete[] firmware;
    firmware = nullptr;
    firmwareHeld_ = 0;
}

void CEEP::TakeFirmware(BYTE* buffer, int held) {
    ReleaseFirmware();
    firmware = buffer;
    firmwareHeld_ = buffer ? held : 0;
}
