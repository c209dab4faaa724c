// Image files: reading .eep and .sdt files, writing .eep files, their .txt
// hex dump and .bin files, and the texts of the image's result codes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config_image/ceep.h"
#include "file_io.h"
#include "image_layout.h"

using namespace config_image;

namespace {

constexpr int kCannotOpen = -42;
constexpr int kTooShort = -33;
constexpr int kNotOurs = -111;
constexpr int kBadChecksum = -113;
constexpr int kNoMemory = static_cast<int>(0xE6010002u);

constexpr int kEepHead = kFirmwareLength;  // the length word is read apart
constexpr int kSdtBytes = kConfigBytes + 1;
constexpr DWORD kSdtVersion = 0x30;

// The .txt dump: rows of 16 bytes, each row led by its offset.
std::string HexDump(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 3 + bytes.size() / 16 * 12 + 16);
    char cell[16];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(cell, sizeof cell, "%08Xh: ", static_cast<unsigned>(i));
            text += cell;
        }
        const char* form = i % 16 == 15 ? "%02X\r\n" : "%02X ";
        std::snprintf(cell, sizeof cell, form, static_cast<unsigned char>(bytes[i]));
        text += cell;
    }
    return text;
}

WORD StoredChecksum(const BYTE* config) {
    return static_cast<WORD>((config[kChecksumHigh] << 8) | config[kChecksumLow]);
}

}  // namespace

int CEEP::LoadEEP(const WCHAR* path, DWORD /*expectedModel: any accepted model is read*/) {
    std::memset(config, 0, sizeof config);
    const bool sdt = HasExtension(WidePath(path), ".sdt");
    FileHandle file(OpenForReading(path));
    if (!file) {
        return kCannotOpen;
    }

    const DWORD head = sdt ? kSdtBytes : kEepHead;
    DWORD got = 0;
    if (!ReadUpTo(file.get(), config, head, &got)) {
        return kTooShort;
    }
    // The engineering writer stores .sdt files of the 256 bytes alone; they
    // carry no model index and read as index 0.
    const bool bareSdt = sdt && got == kConfigBytes;
    if (got < head && !bareSdt) {
        return kTooShort;
    }

    if (Get16(config + kSignature) != kMakerVendorId) {
        return kNotOurs;
    }
    DWORD model = sdt ? ModelOfSdtIndex(config[kChipId]) : Get16(config + kChipId);
    const DWORD version = sdt ? kSdtVersion : Get32(config + kChipVersion);
    if (model == 0) {
        model = kDefaultModel;
    }
    if (!IsAcceptedModel(model)) {
        return kNotOurs;
    }

    std::unique_ptr<BYTE[]> loaded;
    uint32_t length = 0;
    int area = 0;
    BYTE word[4];
    if (!sdt && ReadUpTo(file.get(), word, 4, &got) && got == 4) {
        length = Get32(word);
    }
    if (length != 0) {
        if (length > kLargeArea) {
            return kNotOurs;
        }
        area = AreaForStoredLength(length);
        loaded.reset(NewFirmwareArea(area, false));
        if (!loaded) {
            return kNoMemory;
        }
        if (!ReadUpTo(file.get(), loaded.get(), length, &got) || got < length) {
            return kNotOurs;
        }
        if (zorvex::wire::FirmwareChecksum(loaded.get(), area) != StoredChecksum(config)) {
            return kBadChecksum;
        }
        Put32(config + kFirmwareLength, length);
    }
    file.Close();

    TakeFirmware(loaded.release(), area);
    firmwareSize = static_cast<int>(length);
    if (firmware == nullptr) {
        std::memset(config + kFirmwareMarker, 0, zorvex::wire::kImageMarkerLength);
    }
    chipModel = model;
    fwVer = version;
    return 0;
}

int CEEP::Load(const WCHAR* path, DWORD expectedModel) {
    return LoadEEP(path, expectedModel);
}

int CEEP::LoadEEP(const char* path, DWORD expectedModel) {
    std::u16string wide;
    if (!WidenPath(path, &wide)) {
        std::memset(config, 0, sizeof config);
        return kCannotOpen;
    }
    return LoadEEP(wide.c_str(), expectedModel);
}

int CEEP::SaveEepFile(const WCHAR* path) {
    std::u16string_view name = WidePath(path);
    const bool eep = HasExtension(name, ".eep");
    if (!eep && !HasExtension(name, ".txt")) {
        return 0;
    }
    return WriteImageFile(path, !eep, kImageBytes);
}

int CEEP::SaveBinFile(const WCHAR* path) {
    if (!HasExtension(WidePath(path), ".bin")) {
        return 0;
    }
    return WriteImageFile(path, false, kConfigBytes);
}

// Writes the image's first headSize bytes and the firmware behind them, raw
// or as a dump. The .eep writer (full head) records the firmware's version.
int CEEP::WriteImageFile(const WCHAR* path, bool dump, int headSize) {
    const bool withFirmware = IsFwExist() && firmwareSize > 0;
    const int firmwareBytes = withFirmware ? firmwareSize : 0;
    if (headSize == kImageBytes) {
        DWORD version = 0;
        if (withFirmware) {
            version = FindFirmwareVersion(firmware, std::min(firmwareBytes, firmwareHeld_));
        }
        SetField(kFieldChipVersion, &version, 4);
    }
    if (withFirmware) {
        // firmwareSize is only what the image says; the checksum covers the
        // whole size class, and neither may reach past the buffer held.
        const int area = AreaForStoredLength(static_cast<uint32_t>(firmwareBytes));
        if (area > firmwareHeld_ || firmwareBytes > firmwareHeld_) {
            return 0;
        }
        firmwareSize = area;
        if (zorvex::wire::FirmwareChecksum(firmware, area) != StoredChecksum(config)) {
            return 0;
        }
    }
    std::string bytes(reinterpret_cast<const char*>(config), headSize);
    bytes.append(reinterpret_cast<const char*>(firmware ? firmware : config), firmwareBytes);
    return ReplaceFileWith(WidePath(path), dump ? HexDump(bytes) : bytes);
}

std::string CEEP::GetErrMsg(int code) const {
    switch (code) {
        case 0:
            return "No error";
        case -1:
        case kCannotOpen:
            return "Can't open the file";
        case -2:
        case kTooShort:
            return "File size incorrect";
        case -3:
        case kNotOurs:
            return "File format incorrect";
        case -4:
        case kNoMemory:
            return "Out of memory";
        case -5:
        case kBadChecksum:
            return "Firmware check sum incorrect";
        case -6:
            return "Firmware version dismatch";
        case -7:
            return "Firmware file not loaded";
        case -8:
            return "Incorrect chip model";
        default:
            return "Unknown error";
    }
}
