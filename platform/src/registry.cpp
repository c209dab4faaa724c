// The Win32 registry calls over the database and the volatile keys. An open
// key is a handle-table object that holds its group of writes until
// RegFlushKey or RegCloseKey commits it.
#include "win32/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/handles.h"
#include "platform/registry_control.h"
#include "platform/text.h"
#include "registry_store.h"
#include "win32/error.h"

namespace platform::registry {

// Serves the registry calls from three layers: the writes pending on the handle, the volatile
// values, then the database. The A and W entry points turn names into one narrow form and share
// Open, Query and Set; text from A callers is stored as 16-bit units and narrowed again when they
// read it. A call resolves its HKEY to a Target, and Change queues writes in the open key's group,
// under its lock, until Flush passes them to DbCommit. Until then another handle on the same key
// does not see them.
std::vector<BYTE> WideData(std::string_view narrow) {
    std::vector<BYTE> data;
    data.reserve(narrow.size() * 2);
    for (char16_t unit : WidenBytes(narrow)) {
        data.push_back(static_cast<BYTE>(unit & 0xFF));
        data.push_back(static_cast<BYTE>(unit >> 8));
    }
    return data;
}

std::string NarrowData(const std::vector<BYTE>& data) {
    std::string narrow;
    narrow.reserve(data.size() / 2);
    // Units are read low byte first, and an odd last byte is dropped. The bytes 41 00 AC 20 give
    // "A?", since 0x20AC does not fit in one char.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        unsigned unit = data[i] | (data[i + 1] << 8);
        narrow.push_back(unit <= 0xFF ? static_cast<char>(unit) : '?');
    }
    return narrow;
}

}  // namespace platform::registry

namespace {

using namespace platform::registry;

constexpr uint32_t kCurrentUser = 0x80000001u;
constexpr uint32_t kLocalMachine = 0x80000002u;
constexpr uint32_t kDynData = 0x80000006u;

// Open fills root, path and access before the handle exists and nothing changes them later, so
// they are read without the lock; the lock guards group alone.
struct OpenKey : platform::KernelObject {
    uint32_t root = 0;
    std::string path;
    REGSAM access = 0;
    std::mutex lock;
    // An entry without a value is a pending deletion.
    std::vector<Write> group;  // one entry per value name, in write order
};

// What a handle names: a predefined root (key null) or an open key.
struct Target {
    uint32_t root = 0;
    std::string path;
    // Resolve leaves this default for a predefined root, which therefore passes the access checks.
    REGSAM access = KEY_ALL_ACCESS;
    // Shared ownership keeps the key alive through a call even when another thread closes its
    // handle meanwhile.
    std::shared_ptr<OpenKey> key;
};

bool Resolve(HKEY handle, Target* target) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    // Predefined roots are recognised by value before the handle table is asked; they leave path
    // empty and key null.
    if (value == kCurrentUser || value == kLocalMachine || value == kDynData) {
        target->root = static_cast<uint32_t>(value);
        return true;
    }
    target->key = platform::FindHandleAs<OpenKey>(handle);
    if (!target->key) {
        return false;
    }
    target->root = target->key->root;
    target->path = target->key->path;
    target->access = target->key->access;
    return true;
}

// Resolves a handle for a call that needs the given access rights.
LONG ResolveFor(HKEY handle, const void* reserved, REGSAM needed, Target* target) {
    if (!Resolve(handle, target)) {
        return ERROR_INVALID_HANDLE;
    }
    if (reserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Every needed bit must be granted, not just one of them. A bad handle is reported ahead of a
    // reserved argument, and that ahead of missing rights.
    return (target->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// HKEY_DYN_DATA lives in memory only.
bool Persistent(uint32_t root) {
    return root != kDynData;
}

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string NameOf(LPCSTR name) {
    return name ? name : "";
}
std::string NameOf(LPCWSTR name) {
    return name ? platform::RegistryNameFromWide(
                      std::u16string_view(name, platform::WideLength(name)))
                : "";
}

LONG KeyExists(uint32_t root, const std::string& path, bool* exists) {
    *exists = VolatileKeyExists(root, path);
    // The database is asked only when the volatile keys do not have the path and the root is one
    // it stores.
    if (*exists || !Persistent(root)) {
        return ERROR_SUCCESS;
    }
    return DbKeyExists(root, path, exists);
}

LONG Open(HKEY parent, const std::string& sub, REGSAM access, bool create, PHKEY result,
          LPDWORD disposition) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    Target t;
    if (!Resolve(parent, &t)) {
        return ERROR_INVALID_HANDLE;
    }
    std::string path;
    if (!JoinPath(t.path, sub, &path)) {
        return ERROR_INVALID_PARAMETER;
    }
    bool exists = false;
    if (LONG error = KeyExists(t.root, path, &exists)) {
        return error;
    }
    if (!exists) {
        if (!create) {
            return ERROR_FILE_NOT_FOUND;
        }
        // The right to create is asked of the parent only when the key is missing, so
        // RegCreateKeyEx on an existing key succeeds without it. Nothing can be created under
        // HKEY_DYN_DATA.
        if (!(t.access & KEY_CREATE_SUB_KEY) || !Persistent(t.root)) {
            return ERROR_ACCESS_DENIED;
        }
        bool created = false;
        if (LONG error = DbCreateKey(t.root, path, &created)) {
            return error;
        }
    }
    if (disposition != nullptr) {
        *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    auto key = std::make_shared<OpenKey>();
    key->root = t.root;
    key->path = path;
    key->access = access;
    *result = static_cast<HKEY>(platform::AddHandle(std::move(key)));
    return ERROR_SUCCESS;
}

// The value as the handle sees it: its own group first, then the machine
// model's volatile value, then the database.
LONG Find(const Target& t, const std::string& name, std::optional<Value>* value) {
    // A pending deletion ends the search too: it returns ERROR_SUCCESS with *value empty, which
    // hides a value still in the database. Callers must therefore test *value as well as the
    // error.
    if (t.key) {
        std::lock_guard guard(t.key->lock);
        for (const Write& w : t.key->group) {
            if (SameName(w.name, name)) {
                *value = w.value;
                return ERROR_SUCCESS;
            }
        }
    }
    *value = VolatileValue(t.root, t.path, name);
    if (*value || !Persistent(t.root)) {
        return ERROR_SUCCESS;
    }
    return DbReadValue(t.root, t.path, name, value);
}

// Hands out a value's data by the two-step size rule of RegQueryValueEx.
LONG CopyOut(const Value& value, bool narrow, LPDWORD type, LPBYTE data, LPDWORD size) {
    // Sizes are counted after narrowing. The text "AB" with its null is stored in 6 bytes, but an
    // A caller is told 3.
    std::vector<BYTE> bytes = value.data;
    if (narrow && IsText(value.type)) {
        std::string text = NarrowData(value.data);
        bytes.assign(text.begin(), text.end());
    }
    if (type != nullptr) {
        *type = value.type;
    }
    if (size == nullptr) {
        return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    // The caller's room must be saved before *size is overwritten with the size needed. With room
    // for 2 bytes and 3 needed, the call returns ERROR_MORE_DATA, sets *size to 3 and copies
    // nothing.
    DWORD room = *size;
    *size = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (room < bytes.size()) {
        return ERROR_MORE_DATA;
    }
    if (!bytes.empty()) {
        std::memcpy(data, bytes.data(), bytes.size());
    }
    return ERROR_SUCCESS;
}

LONG Query(HKEY key, const std::string& name, LPDWORD reserved, bool narrow, LPDWORD type,
           LPBYTE data, LPDWORD size) {
    Target t;
    if (LONG error = ResolveFor(key, reserved, KEY_QUERY_VALUE, &t)) {
        return error;
    }
    std::optional<Value> value;
    if (LONG error = Find(t, name, &value)) {
        return error;
    }
    // Find does not treat a missing value as an error, so it becomes one here.
    if (!value) {
        return ERROR_FILE_NOT_FOUND;
    }
    return CopyOut(*value, narrow, type, data, size);
}

// Adds a write (or, with no value, a deletion) to the handle's group; on a
// predefined root, which holds no group, it commits at once.
LONG Change(const Target& t, Write write) {
    if (!(t.access & KEY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    if (!Persistent(t.root) || VolatileKeyIsOwned(t.root, t.path)) {
        return ERROR_ACCESS_DENIED;
    }
    // Tested before the group is touched, so a write that fails here leaves an earlier pending
    // write of the same name in place.
    if (LONG error = TakeWriteFault()) {
        return error;
    }
    if (!t.key) {
        return DbCommit(t.root, t.path, {std::move(write)});
    }
    std::lock_guard guard(t.key->lock);
    auto& group = t.key->group;
    // The older write of this name goes and the new one joins at the end: setting A, B, then A
    // again leaves B, A. Find relies on this when it stops at the first match.
    group.erase(std::remove_if(group.begin(), group.end(),
                               [&](const Write& w) { return SameName(w.name, write.name); }),
                group.end());
    group.push_back(std::move(write));
    return ERROR_SUCCESS;
}

LONG Set(HKEY key, const std::string& name, DWORD reserved, DWORD type, const BYTE* data,
         DWORD size, bool narrow) {
    Target t;
    if (!Resolve(key, &t)) {
        return ERROR_INVALID_HANDLE;
    }
    // Null data is accepted only with size 0, and the two integer types must come with exactly
    // their own size.
    if (reserved != 0 || (data == nullptr && size != 0) ||
        (type == REG_DWORD && size != sizeof(DWORD)) ||
        (type == REG_QWORD && size != sizeof(uint64_t))) {
        return ERROR_INVALID_PARAMETER;
    }
    Value value{type, std::vector<BYTE>(data, data + size)};
    if (narrow && IsText(type)) {
        value.data = WideData(std::string_view(reinterpret_cast<const char*>(data), size));
    }
    return Change(t, Write{name, std::move(value)});
}

LONG Flush(const std::shared_ptr<OpenKey>& key) {
    // Held across both the commit and the clear; otherwise a write queued between them by another
    // thread would be cleared without being committed.
    std::lock_guard guard(key->lock);
    if (key->group.empty()) {
        return ERROR_SUCCESS;
    }
    LONG error = DbCommit(key->root, key->path, key->group);
    // After a failed commit the group stays, so RegFlushKey can be called again to retry it.
    if (error == ERROR_SUCCESS) {
        key->group.clear();
    }
    return error;
}

// Copies a name into a caller's buffer of size characters (null included).
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (buffer == nullptr || size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // On entry *size counts the terminating null, on success it does not: "Run" needs 4 and leaves
    // 3. When the buffer is too small, *size stays as it was.
    if (name.size() + 1 > *size) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Every value the handle sees, in first-written order.
LONG AllValues(const Target& t, std::vector<NamedValue>* values) {
    values->clear();
    if (Persistent(t.root)) {
        if (LONG error = DbReadValues(t.root, t.path, values)) {
            return error;
        }
    }
    // Lays one value over the list: a replaced value keeps its place, a new name goes to the end,
    // and a missing value removes the name. With A and B in the list, deleting A and setting C
    // gives B, C.
    auto overlay = [&](const std::string& name, const std::optional<Value>& value) {
        auto it = std::find_if(values->begin(), values->end(),
                               [&](const NamedValue& v) { return SameName(v.name, name); });
        if (!value) {
            if (it != values->end()) {
                values->erase(it);
            }
        } else if (it != values->end()) {
            it->value = *value;
        } else {
            values->push_back({name, *value});
        }
    };
    for (const NamedValue& v : VolatileValues(t.root, t.path)) {
        overlay(v.name, v.value);
    }
    // The handle's own writes are laid on last so that they win over the volatile and database
    // values, the same precedence Find gives them.
    if (t.key) {
        std::lock_guard guard(t.key->lock);
        for (const Write& w : t.key->group) {
            overlay(w.name, w.value);
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return Open(key, NameOf(subKey), access, false, result, nullptr);
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return Open(key, NameOf(subKey), access, false, result, nullptr);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    // Differs from opening only in the true passed for create, which lets Open make a missing key.
    return Open(key, NameOf(subKey), access, true, result, disposition);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    return Open(key, NameOf(subKey), access, true, result, disposition);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    return Query(key, NameOf(name), reserved, true, type, data, size);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    return Query(key, NameOf(name), reserved, false, type, data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    return Set(key, NameOf(name), reserved, type, data, size, true);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    return Set(key, NameOf(name), reserved, type, data, size, false);
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    Target t;
    if (!Resolve(key, &t)) {
        return ERROR_INVALID_HANDLE;
    }
    std::optional<Value> value;
    // Looking first lets a missing value be reported instead of queued as a deletion. The handle's
    // own writes count: a value set but not flushed can be deleted, and deleting it twice gives
    // ERROR_FILE_NOT_FOUND the second time.
    if (LONG error = Find(t, NameOf(name), &value)) {
        return error;
    }
    if (!value) {
        return ERROR_FILE_NOT_FOUND;
    }
    return Change(t, Write{NameOf(name), std::nullopt});
}

LONG platform::DiscardRegistryWrites(HKEY key) {
    std::shared_ptr<OpenKey> open = platform::FindHandleAs<OpenKey>(key);
    if (!open) {
        return ERROR_INVALID_HANDLE;
    }
    std::lock_guard guard(open->lock);
    // Writes already flushed stay in the database; a later RegCloseKey finds the group empty and
    // commits nothing.
    open->group.clear();
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
    Target t;
    if (!Resolve(key, &t)) {
        return ERROR_INVALID_HANDLE;
    }
    // A predefined root has nothing pending, since Change commits its writes at once.
    return t.key ? Flush(t.key) : ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    Target t;
    if (!Resolve(key, &t)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!t.key) {
        return ERROR_SUCCESS;  // the predefined keys stay open
    }
    // The handle is removed even when the commit fails, and the caller gets that error. A caller
    // that wants to retry must call RegFlushKey and see it succeed before closing.
    LONG error = Flush(t.key);
    platform::RemoveHandle(key);
    return error;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD size, LPDWORD reserved, LPSTR,
                   LPDWORD, FILETIME*) {
    Target t;
    if (LONG error = ResolveFor(key, reserved, KEY_ENUMERATE_SUB_KEYS, &t)) {
        return error;
    }
    std::vector<std::string> names;
    if (Persistent(t.root)) {
        if (LONG error = DbReadSubkeys(t.root, t.path, &names)) {
            return error;
        }
    }
    for (std::string& n : VolatileSubkeys(t.root, t.path)) {
        names.push_back(std::move(n));
    }
    // std::unique drops only neighbours, so sorting by folded name must come first; a subkey known
    // to both the database and the volatile keys is then listed once.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Fold(a) < Fold(b); });
    names.erase(std::unique(names.begin(), names.end(), SameName), names.end());
    // The list is built anew on each call, so an index may name a different subkey once keys have
    // been added.
    if (index >= names.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    return CopyName(names[index], name, size);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    Target t;
    if (LONG error = ResolveFor(key, reserved, KEY_QUERY_VALUE, &t)) {
        return error;
    }
    std::vector<NamedValue> values;
    if (LONG error = AllValues(t, &values)) {
        return error;
    }
    if (index >= values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    // The name is copied before the data. If the data buffer then proves too small, *nameSize
    // already holds the name's length without its null, and the caller must reset it before trying
    // again.
    if (LONG error = CopyName(values[index].name, name, nameSize)) {
        return error;
    }
    return CopyOut(values[index].value, true, type, data, dataSize);
}
