// File helpers over the platform's Win32-shaped calls, shared by the image
// and firmware readers and writers.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace config_image {

// Closes its handle on every path out of a scope.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    explicit operator bool() const;
    HANDLE get() const { return handle_; }
    void Close();

private:
    HANDLE handle_;
};

// The classic Windows path limit: 259 characters and the terminating zero.
constexpr size_t kMaxPathCharacters = 259;
// The longest wide path a caller may hand us (the Windows limit of
// extended paths); longer text is not taken for a path.
constexpr size_t kMaxWidePath = 32767;

// Opens an existing file for reading, shared for reading.
HANDLE OpenForReading(const WCHAR* path);
// Reads until size bytes are in or the file ends; false when a read fails.
bool ReadUpTo(HANDLE file, void* buffer, DWORD size, DWORD* got);
// The file's size, or false when it cannot be had or exceeds 4 GiB.
bool FileSize(HANDLE file, DWORD* size);

// The wide form of a narrow path, which reaches the file system with its
// bytes unchanged; false for null or a path of more than 259 characters
// (a cut path would name another file).
bool WidenPath(const char* narrow, std::u16string* wide);
// The zero-terminated wide path as a view; empty for null or unterminated
// text.
std::u16string_view WidePath(const WCHAR* path);
// Whether the file name (the part after the last '\\' or '/') ends in
// extension, compared case-sensitively.
bool HasExtension(std::u16string_view path, std::string_view extension);

// Replaces path by a file of exactly content, never leaving a half-written
// file where a good one was: an existing file that may not be written is
// refused first, then the content goes to a temporary file beside it that
// is renamed over path. 1, 0 (a write failed) or -42 (not created).
int ReplaceFileWith(std::u16string_view path, std::string_view content);

}  // namespace config_image
