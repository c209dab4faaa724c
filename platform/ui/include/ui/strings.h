// String tables by id, one per module (the program, a library), standing
// in for the string resources of Windows modules. A module registers its
// table once, usually from a static object of its own.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "win32/types.h"

namespace ui {

// The program's own module name, for LoadString without a module.
constexpr std::string_view kProgramModule = "program";

struct StringEntry {
    UINT id;
    std::u16string_view text;
};

// Adds entries to module's table; an id given again takes the new text.
void RegisterStrings(std::string_view module, std::initializer_list<StringEntry> entries);

// The text of id in module's table, or nothing when it has none.
std::optional<std::u16string> LoadString(std::string_view module, UINT id);
inline std::optional<std::u16string> LoadString(UINT id) {
    return LoadString(kProgramModule, id);
}

// Registers a table when the module is loaded:
//   static const ui::StringTable kStrings(ui::kProgramModule, {{115, u"..."}, ...});
struct StringTable {
    StringTable(std::string_view module, std::initializer_list<StringEntry> entries) {
        RegisterStrings(module, entries);
    }
};

// The framework's "%1" placement: every %1 in format becomes argument.
std::u16string FormatString1(std::u16string_view format, std::u16string_view argument);

// Windows libraries switch the framework to their own resources around work
// that runs their dialogs. Here every module's resources are reachable by
// name, so the switch does nothing; it marks where the switch stands.
class ResourceSwitch {
public:
    explicit ResourceSwitch(std::string_view /*module*/) {}
    ResourceSwitch(const ResourceSwitch&) = delete;
    ResourceSwitch& operator=(const ResourceSwitch&) = delete;
};

}  // namespace ui
