// The table of built-in modules: LoadLibraryA, GetProcAddress and
// FreeLibrary over modules registered in-process, with switches that make
// a module or an entry point absent.
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/modules.h"
#include "state.h"
#include "win32/error.h"

namespace platform {
namespace {

// Keeps one process-wide map of modules, filled with built-in ones on first use and extended by
// registration. Loading looks a module up by normalized name, counts a reference and hands out the
// address of its map node as the handle; entry-point lookup and release turn that handle back into
// the node and refuse it once the count is zero. The switches for absence change only what lookups
// report, so a module's entries survive being hidden. Calls that touch the table hold its single
// lock, except that the load hook runs after the lock is released.
struct Module {
    std::string name;
    std::map<std::string, FARPROC> entries;
    std::set<std::string> absentEntries;
    bool absent = false;
    int references = 0;
    std::function<void()> onLoad;
};

struct ModuleTable {
    std::mutex lock;
    std::map<std::string, Module> modules;  // key: upper case, without ".DLL"
};

// Lets callers spell a module with any case and with or without the extension: "setupapi.dll"
// becomes "SETUPAPI.DLL", and cutting the last 4 of its 12 characters leaves "SETUPAPI". A name
// that is just ".dll" is not longer than 4, so it keeps its text rather than turning into an empty
// key. A directory in front of the name is not stripped.
std::string Key(std::string name) {
    name = machine::Upper(std::move(name));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DLL") == 0) {
        name.resize(name.size() - 4);
    }
    return name;
}

// Call with the table's lock held, or before anyone else can reach it.
void Add(ModuleTable& t, const std::string& name, std::vector<ModuleEntry> entries) {
    // Registering a known name again reuses its node, so handles already given out stay valid.
    // Only the name and entries are replaced; the reference count, the absence switches and the
    // load hook carry over.
    Module& m = t.modules[Key(name)];
    m.name = name;
    m.entries.clear();
    for (auto& [entry, function] : entries) {
        m.entries[entry] = function;
    }
}

ModuleTable& Table() {
    // The platform's own modules come with the table, not at load: most
    // processes never load a module.
    static ModuleTable* table = [] {
        // The table is filled before the static pointer is set, so Add needs no lock here, and it
        // is never deleted, so calls made during process exit still find it.
        auto* t = new ModuleTable;
        for (auto& [name, entries] : machine::RemovalModules()) {
            Add(*t, name, std::move(entries));
        }
        return t;
    }();
    return *table;
}

// The module a handle names, or null. Handles are the table's own nodes,
// which never move.
Module* FromHandle(ModuleTable& t, HMODULE handle) {
    // The handle is only compared with node addresses and never dereferenced, so a stale or
    // made-up value ends in null.
    for (auto& [key, module] : t.modules) {
        if (&module == handle) {
            return &module;
        }
    }
    return nullptr;
}

}  // namespace

void RegisterModule(const std::string& name, std::vector<ModuleEntry> entries) {
    ModuleTable& t = Table();
    std::lock_guard guard(t.lock);
    Add(t, name, std::move(entries));
}

void SetModuleAbsent(const std::string& name, bool absent) {
    ModuleTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.modules.find(Key(name));
    // Only registered modules can be switched; an unknown name is ignored and leaves no record for
    // a later registration.
    if (it != t.modules.end()) {
        it->second.absent = absent;
    }
}

void SetEntryPointAbsent(const std::string& module, const std::string& entry, bool absent) {
    ModuleTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.modules.find(Key(module));
    if (it == t.modules.end()) {
        return;
    }
    if (absent) {
        // The entry need not exist yet: the name stays in the set and also hides an entry
        // registered later, until it is erased or everything is reset.
        it->second.absentEntries.insert(entry);
    } else {
        it->second.absentEntries.erase(entry);
    }
}

void ResetModuleAbsence() {
    ModuleTable& t = Table();
    std::lock_guard guard(t.lock);
    for (auto& [key, module] : t.modules) {
        module.absent = false;
        module.absentEntries.clear();
    }
}

int ModuleReferences(const std::string& name) {
    ModuleTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.modules.find(Key(name));
    return it == t.modules.end() ? 0 : it->second.references;
}

void SetModuleLoadHook(const std::string& name, std::function<void()> hook) {
    ModuleTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.modules.find(Key(name));
    if (it != t.modules.end()) {
        it->second.onLoad = std::move(hook);
    }
}

}  // namespace platform

HMODULE LoadLibraryA(LPCSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::ModuleTable& t = platform::Table();
    std::function<void()> onLoad;
    HMODULE module = nullptr;
    {
        std::lock_guard guard(t.lock);
        auto it = t.modules.find(platform::Key(name));
        if (it == t.modules.end() || it->second.absent) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // Only the step from 0 to 1 picks up the hook. Two loads run it once, but after two
        // matching frees the next load runs it again.
        if (++it->second.references == 1) {
            onLoad = it->second.onLoad;
        }
        module = &it->second;
    }
    // The hook was copied under the lock and is called without it, because a hook that loads a
    // module or looks up an entry point would otherwise lock the same non-recursive mutex twice.
    if (onLoad) {
        onLoad();
    }
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    platform::ModuleTable& t = platform::Table();
    std::lock_guard guard(t.lock);
    platform::Module* m = platform::FromHandle(t, module);
    if (m == nullptr || m->references == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A null name maps to end(), so the test below stops at its first half and never builds a
    // string from null for the absence check.
    auto it = name ? m->entries.find(name) : m->entries.end();
    if (it == m->entries.end() || m->absentEntries.count(name)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

BOOL FreeLibrary(HMODULE module) {
    platform::ModuleTable& t = platform::Table();
    std::lock_guard guard(t.lock);
    platform::Module* m = platform::FromHandle(t, module);
    if (m == nullptr || m->references == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The node stays in the table at zero references. The handle is then rejected until another
    // load of the same module, which returns the same address.
    --m->references;
    return TRUE;
}
