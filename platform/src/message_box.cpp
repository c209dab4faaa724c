// MessageBox: the request goes to the installed handler, or to standard
// error when there is none.
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/paths.h"
#include "platform/text.h"
#include "win32/module.h"

namespace platform {
namespace {

struct Boxes {
    std::mutex lock;
    MessageBoxHandler handler;
    std::u16string applicationName;
};

Boxes& State() {
    static Boxes* boxes = new Boxes;  // outlives static destructors
    return *boxes;
}

std::u16string ProgramStem() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that did not fit is returned with length equal to the buffer size. It is dropped
    // whole, because its cut end could pass for the program's name.
    std::string_view name(path, length < sizeof path ? length : 0);
    name.remove_prefix(FileNameOffset(name));
    constexpr std::string_view kExe = ".exe";
    // "/opt/Tool.EXE" gives "Tool". A file called just ".exe" keeps its name, since nothing would
    // be left of it.
    if (name.size() > kExe.size()) {
        std::string tail(name.substr(name.size() - kExe.size()));
        for (char& c : tail) {
            // Lowers ASCII letters only, so the comparison does not depend on the locale.
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        if (tail == kExe) {
            name.remove_suffix(kExe.size());
        }
    }
    return WidenBytes(name);
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard guard(State().lock);
    // The swap leaves the previous handler in the parameter, so the caller can put it back later.
    std::swap(State().handler, handler);
    return handler;
}

// Picks the answer that agrees to the least. Icon and default-button bits are masked off first,
// and types without a case of their own give IDCANCEL.
int CautiousAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return IDNO;
        default:
            return IDCANCEL;
    }
}

std::u16string ApplicationName() {
    {
        std::lock_guard guard(State().lock);
        if (!State().applicationName.empty()) {
            return State().applicationName;
        }
    }
    return ProgramStem();
}

void SetApplicationName(std::u16string name) {
    std::lock_guard guard(State().lock);
    State().applicationName = std::move(name);
}

}  // namespace platform

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    platform::MessageBoxRequest request;
    request.owner = owner;
    request.text = text ? std::u16string(text) : std::u16string();
    // Only a null caption takes the application's name; an empty one stays empty.
    request.caption = caption ? std::u16string(caption) : platform::ApplicationName();
    request.type = type;
    platform::MessageBoxHandler handler;
    {
        std::lock_guard guard(platform::State().lock);
        // Copied so that the handler runs without the lock and may show another box or replace
        // itself.
        handler = platform::State().handler;
    }
    if (handler) {
        return handler(request);
    }
    std::fprintf(stderr, "[%s] %s\n", platform::NarrowBytes(request.caption).c_str(),
                 platform::NarrowBytes(request.text).c_str());
    return platform::CautiousAnswer(type);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::u16string wideText = platform::WidenBytes(text ? text : "");
    std::u16string wideCaption = platform::WidenBytes(caption ? caption : "");
    // A null caption is passed on as null, not as the empty string made above, so that MessageBoxW
    // still puts in the application's name.
    return MessageBoxW(owner, wideText.c_str(), caption ? wideCaption.c_str() : nullptr, type);
}
