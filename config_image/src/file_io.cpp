// File helpers over the platform's Win32-shaped calls.
#include "file_io.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"
#include "win32/error.h"
#include "win32/file.h"

namespace config_image {

// Wraps handles, reads, writes and path conversion so that callers get plain success or failure
// results. Paths are length-checked before use, and transfers loop until complete because one call
// may move fewer bytes than asked. ReplaceFileWith builds on these: it probes the target, fills a
// temporary file, closes it and renames it over the target.
FileHandle::operator bool() const {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
}

void FileHandle::Close() {
    if (*this) {
        CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
}

HANDLE OpenForReading(const WCHAR* path) {
    if (WidePath(path).empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A short file is still a success, so callers compare *got with size: asking for 16 bytes of a
// 10-byte file returns true with *got at 10.
bool ReadUpTo(HANDLE file, void* buffer, DWORD size, DWORD* got) {
    *got = 0;
    BYTE* at = static_cast<BYTE*>(buffer);
    while (*got < size) {
        DWORD n = 0;
        if (!ReadFile(file, at + *got, size - *got, &n, nullptr)) {
            return false;
        }
        if (n == 0) {
            break;
        }
        *got += n;
    }
    return true;
}

bool FileSize(HANDLE file, DWORD* size) {
    LARGE_INTEGER whole{};
    if (!GetFileSizeEx(file, &whole) || whole.QuadPart > 0xFFFFFFFFll) {
        return false;
    }
    *size = static_cast<DWORD>(whole.QuadPart);
    return true;
}

bool WidenPath(const char* narrow, std::u16string* wide) {
    if (narrow == nullptr) {
        return false;
    }
    std::string_view text(narrow);
    if (text.size() > kMaxPathCharacters) {
        return false;
    }
    *wide = platform::WideFromHostPath(text);
    return true;
}

std::u16string_view WidePath(const WCHAR* path) {
    if (path == nullptr) {
        return {};
    }
    // Scanning one character past the limit tells a path of exactly 32767 characters from text
    // with no terminator in range. The returned view borrows the caller's text.
    size_t n = platform::WideLengthBounded(path, kMaxWidePath + 1);
    return n > kMaxWidePath ? std::u16string_view() : std::u16string_view(path, n);
}

bool HasExtension(std::u16string_view path, std::string_view extension) {
    std::string narrow = platform::NarrowBytes(path);
    std::string_view name = std::string_view(narrow).substr(platform::FileNameOffset(narrow));
    // The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the extension.
    return name.size() >= extension.size() &&
           name.substr(name.size() - extension.size()) == extension;
}

namespace {

bool WriteAll(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit count, so larger content goes out in pieces of at most 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
        // A write of zero bytes counts as failure, otherwise the loop would never end.
        if (!WriteFile(file, content.data(), chunk, &n, nullptr) || n == 0) {
            return false;
        }
        content.remove_prefix(n);
    }
    return true;
}

}  // namespace

int ReplaceFileWith(std::u16string_view path, std::string_view content) {
    if (path.empty()) {
        return -42;
    }
    const std::string target = platform::HostPathFromWide(path);
    {
        // A file held open elsewhere without write sharing, or a folder, is
        // refused before anything is written.
        FileHandle existing(
            CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // Read at once, before another call can replace it; it only matters when the open failed.
        // The probe handle shares nothing, so this scope must close it before the rename.
        DWORD error = GetLastError();
        if (!existing && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return -42;
        }
    }
    const std::string temporary = target + ".tmp~";
    FileHandle file(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return -42;
    }
    // Flushed before the rename, so the target's name does not pass to content still in cache.
    bool written = WriteAll(file.get(), content) && FlushFileBuffers(file.get());
    // The handle shares nothing, so it must be closed before the temporary file can be deleted or
    // renamed.
    file.Close();
    if (!written) {
        DeleteFileA(temporary.c_str());
        return 0;
    }
    if (!MoveFileExA(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        return -42;
    }
    return 1;
}

}  // namespace config_image
