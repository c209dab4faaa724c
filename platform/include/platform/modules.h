// The table of built-in modules behind LoadLibraryA/GetProcAddress. Parts
// of the platform and the emulator register their modules here; tests make
// a module or one of its entry points absent to reach the fall-back paths.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "win32/library.h"

namespace platform {

using ModuleEntry = std::pair<std::string, FARPROC>;

// Adds a module, or replaces the entry points of one of the same name.
void RegisterModule(const std::string& name, std::vector<ModuleEntry> entries);
// An absent module fails LoadLibraryA; an absent entry point GetProcAddress.
void SetModuleAbsent(const std::string& name, bool absent);
void SetEntryPointAbsent(const std::string& module, const std::string& entry, bool absent);
// Every module and entry point present again.
void ResetModuleAbsence();
// How many LoadLibraryA references to the module are held (0 when none or
// unknown), so a module can tell a call made while nobody holds it.
int ModuleReferences(const std::string& name);
// Runs `hook` at each step of the module's references from 0 to 1, on the
// loading thread before LoadLibraryA returns (outside the table's lock), so
// a module can take what it keeps while it stays loaded; an empty hook
// removes it. A module that is not registered gets none.
void SetModuleLoadHook(const std::string& name, std::function<void()> hook);

// Casts an entry point of any type to FARPROC for RegisterModule.
template <class F>
FARPROC Entry(F* function) {
    // Through void (*)(), which the compiler takes as a generic function type.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace platform
