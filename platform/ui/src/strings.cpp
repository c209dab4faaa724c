// The string tables.
#include "ui/strings.h"

#include <map>
#include <mutex>

namespace ui {
namespace {

// Holds a string table per module behind one mutex. Registering merges entries into the module's
// table, and a lookup hands out a copy, so the text stays valid once the lock is released.
struct Tables {
    std::mutex lock;
    std::map<std::string, std::map<UINT, std::u16string>, std::less<>> byModule;
};

Tables& State() {
    static Tables* tables = new Tables;  // outlives static destructors
    return *tables;
}

}  // namespace

void RegisterStrings(std::string_view module, std::initializer_list<StringEntry> entries) {
    std::lock_guard guard(State().lock);
    auto& table = State().byModule[std::string(module)];
    for (const StringEntry& entry : entries) {
        // An id registered again takes the new text; the module's other ids stay.
        table[entry.id] = std::u16string(entry.text);
    }
}

std::optional<std::u16string> LoadString(std::string_view module, UINT id) {
    std::lock_guard guard(State().lock);
    auto table = State().byModule.find(module);
    if (table == State().byModule.end()) {
        return std::nullopt;
    }
    auto it = table->second.find(id);
    if (it == table->second.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::u16string FormatString1(std::u16string_view format, std::u16string_view argument) {
    std::u16string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // A percent sign at the end or before another character is copied as it stands. The
        // argument is not scanned again, so a "%1" inside it survives.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'1') {
            out += argument;
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

}  // namespace ui
