// The dated log writers: PREFIXyyyymmdd.log, opened, appended to and closed
// on every call, shared so other writers and readers may hold it open.
#include "config_image/dated_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "wide_format.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/time.h"

using namespace config_image;

namespace {

constexpr size_t kLongestLine = 65535;          // WriteLogWCS and WriteLogMBS
constexpr size_t kLongestTextLog = 0x0FFFFFFF;  // WriteLogTCS

std::string Today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm day{};
    day.tm_year = now.wYear - 1900;
    day.tm_mon = now.wMonth - 1;
    day.tm_mday = now.wDay;
    char date[16];
    return std::string(date, std::strftime(date, sizeof date, "%Y%m%d", &day));
}

// The log is a text-mode file: every line feed is stored as "\r\n", so a
// line that already ends in "\r\n" gets "\r\r\n".
template <class Char>
std::basic_string<Char> AsText(std::basic_string_view<Char> message) {
    std::basic_string<Char> text;
    text.reserve(message.size() + message.size() / 16);
    for (Char c : message) {
        if (c == Char('\n')) {
            text.push_back(Char('\r'));
        }
        text.push_back(c);
    }
    return text;
}

// Appends bytes at the file's end; a new file first gets head. True when
// all of them were written.
bool Append(const std::string& hostName, std::string_view bytes, std::string_view head) {
    FileHandle file(CreateFileA(hostName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    DWORD size = 0;
    if (!FileSize(file.get(), &size)) {
        return false;
    }
    std::string out;
    if (size == 0) {
        out = head;
    }
    out += bytes;
    DWORD written = 0;
    return SetFilePointer(file.get(), 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
           WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
           written == out.size();
}

// The log file's name, or empty when it does not fit the classic path limit.
std::string LogName(std::string_view folder, std::string_view prefix) {
    std::string name = std::string(folder) + "\\" + std::string(prefix) + Today() + ".log";
    return name.size() <= kMaxPathCharacters ? name : std::string();
}

std::string CurrentFolder() {
    char folder[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
    return n > 0 && n < sizeof folder ? std::string(folder, n) : std::string();
}

// The folder of the running program, where WriteLogMBS writes; empty when
// its path cannot be had.
std::string ProgramFolder() {
    char program[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n == 0 || n >= sizeof program) {
        return {};
    }
    std::string_view path(program, n);
    size_t cut = platform::FileNameOffset(path);
    return std::string(path.substr(0, cut > 0 ? cut - 1 : 0));
}

bool WriteNarrowLog(const std::string& folder, const char* prefix, size_t longest,
                    const char* format, va_list args) {
    if (folder.empty() || prefix == nullptr || format == nullptr) {
        return false;
    }
    std::string name = LogName(folder, prefix);
    if (name.empty()) {
        return false;
    }
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        return false;
    }
    std::string message(std::min<size_t>(needed, longest) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, args);
    message.pop_back();
    return Append(name, AsText<char>(message), {});
}

}  // namespace

bool WriteLogWCS(const WCHAR* prefix, const WCHAR* format, ...) {
    if (prefix == nullptr || format == nullptr) {
        return false;
    }
    // The name is built wide (the prefix is wide text) and opened as the
    // host path of that wide name: the current folder's bytes come back
    // unchanged.
    std::u16string name = platform::WideFromHostPath(CurrentFolder());
    if (name.empty()) {
        return false;
    }
    name += u"\\";
    name += WidePath(prefix);
    name += platform::WidenBytes(Today() + ".log");
    if (name.size() > kMaxPathCharacters) {
        return false;
    }

    va_list args;
    va_start(args, format);
    std::u16string message = FormatWide(format, args, kLongestLine);
    va_end(args);

    std::u16string text = AsText<char16_t>(message);
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return Append(platform::HostPathFromWide(name), bytes, "\xFF\xFE");
}

bool WriteLogMBS(const char* prefix, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool written = WriteNarrowLog(ProgramFolder(), prefix, kLongestLine, format, args);
    va_end(args);
    return written;
}

bool WriteLogTCS(const char* prefix, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool written = WriteNarrowLog(CurrentFolder(), prefix, kLongestTextLog, format, args);
    va_end(args);
    return written;
}

std::string LogFileMBS(const char* prefix) {
    const std::string folder = ProgramFolder();
    const std::string name =
        folder.empty() || prefix == nullptr ? std::string() : LogName(folder, prefix);
    return name.empty() ? name : platform::HostPath(name);
}
