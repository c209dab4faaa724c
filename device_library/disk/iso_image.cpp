// The ISO image writer: the whole file in memory, padded to whole sectors,
// then written from sector 0 with the vendor sector commands, or with
// WRITE(10) on a bridge that does not know the security-status command.
#include "disk/iso_image.h"

#include <new>
#include <vector>

#include "disk/partition.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/file.h"

namespace zorvex {

namespace {

// Closes the file on every path.
struct FileCloser {
    HANDLE file;
    ~FileCloser() { CloseHandle(file); }
};

}  // namespace

int WriteIsoImage(const DeviceRecord& record, const WCHAR* path, HWND progress, UINT message) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return kZorvexCannotOpen;
    }
    FileCloser closer{file};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
        uint64_t(size.QuadPart) > uint64_t{GetIsoImageLimit(record)} * kSectorBytes) {
        return kZorvexSizeDoesNotFit;
    }
    auto bytes = static_cast<DWORD>(size.QuadPart);
    // A tail short of a whole sector goes out padded with zeros: the
    // sector commands move whole sectors only.
    std::vector<BYTE> image;
    try {
        image.assign((bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
    } catch (const std::bad_alloc&) {
        return kZorvexNoRoom;
    }
    DWORD read = 0;
    if (bytes && (!ReadFile(file, image.data(), bytes, &read, nullptr) || read < bytes)) {
        return kZorvexFileShort;
    }
    SenseData sense;
    auto writer = WriteSectorsVendorHelper;
    if (!VendorSecurityStatus(record, nullptr, nullptr, &sense)) {
        if (!sense.UnknownOpcode()) {
            return kZorvexSectorUnverified;
        }
        writer = WriteSectorsScsiHelper;
    }
    return writer(record, 0, image.data(), static_cast<DWORD>(image.size()), progress, message) ==
                   kZorvexOk
               ? kZorvexOk
               : kZorvexSectorUnverified;
}

}  // namespace zorvex
