// Firmware files: the raw and Intel HEX readers and installing a file's
// firmware into an image.
#include <cstring>
#include <memory>

#include "config_image/ceep.h"
#include "file_io.h"
#include "image_layout.h"
#include "intel_hex.h"

using namespace config_image;

namespace {

// A raw firmware file carries the image part of an .eep file before it.
constexpr DWORD kRawHead = kImageBytes;

}  // namespace

BYTE* ReadMainCode(const WCHAR* path, int hex, DWORD* length, std::string& message) {
    FileHandle file(OpenForReading(path));
    if (!file || *length > kRomSize) {
        message = "File open failed";
        return nullptr;
    }
    std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[kRomSize]);
    if (!image) {
        message = "access error";
        return nullptr;
    }
    std::memset(image.get(), 0xFF, kRomSize);
    if (hex) {
        if (!Hex2Bin(file.get(), image.get(), length, message)) {
            return nullptr;
        }
        return image.release();
    }
    DWORD size = 0, got = 0;
    if (!FileSize(file.get(), &size)) {
        message = "File read open fail";
        return nullptr;
    }
    if (size > *length) {
        message = "File too large";
        return nullptr;
    }
    if (!ReadUpTo(file.get(), image.get(), size, &got)) {
        message = "File read open fail";
        return nullptr;
    }
    if (got < size) {
        message = "File read length fail";
        return nullptr;
    }
    *length = got;
    return image.release();
}

int CEEP::LoadFirmware(const WCHAR* path, std::string& message) {
    ClearFirmware();
    std::u16string_view name = WidePath(path);
    if (name.size() < 4) {
        return 0;
    }
    const bool raw =
        HasExtension(name, ".bin") || HasExtension(name, ".eep") || HasExtension(name, ".SDT");

    DWORD size = 0;
    {
        FileHandle file(OpenForReading(path));
        if (!file || !FileSize(file.get(), &size)) {
            return 0;
        }
    }
    std::unique_ptr<BYTE[]> image(ReadMainCode(path, raw ? 0 : 1, &size, message));
    if (!image) {
        return 0;
    }
    const DWORD n = size;  // raw: the whole file, head included; HEX: highest end address
    if (raw && n < kRawHead) {
        message = "File too short";
        return 0;
    }
    if (n > static_cast<DWORD>(kLargeArea)) {
        return 0;
    }

    // Unlike an install by length, a file that fills the small area
    // exactly gets the large one.
    const int area = n < static_cast<DWORD>(kSmallArea) ? kSmallArea : kLargeArea;
    BYTE* buffer = NewFirmwareArea(area, n <= static_cast<DWORD>(kZeroedFrom));
    if (buffer == nullptr) {
        message = "access error";
        return 0;
    }
    if (raw) {
        std::memcpy(buffer, image.get() + kRawHead, n - kRawHead);
    } else {
        std::memcpy(buffer, image.get(), n);
    }
    InstallFirmwareArea(buffer, area);
    return 1;
}

int CEEP::LoadFirmware(const char* path, std::string& message) {
    std::u16string wide;
    if (!WidenPath(path, &wide)) {
        ClearFirmware();
        message = "File open failed";
        return 0;
    }
    return LoadFirmware(wide.c_str(), message);
}
