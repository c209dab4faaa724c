// Volatile registry keys: the machine model's device tables, held in this
// process's memory, and the name rules every registry key shares.
#include "platform/registry_volatile.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "registry_store.h"

namespace platform::registry {
namespace {

// The longest key name Windows accepts.
constexpr size_t kMaxKeyName = 255;

struct VolatileKey {
    std::string path;  // as first spelled
    std::vector<NamedValue> values;
};

struct VolatileStore {
    std::mutex lock;
    // By root and folded path, so a key's subtree is one ordered range.
    std::map<std::pair<uint32_t, std::string>, VolatileKey> keys;
};

VolatileStore& Store() {
    static VolatileStore* store = new VolatileStore;  // outlives static destructors
    return *store;
}

// Keeps the low 32 bits, so a root sign-extended to 0xFFFFFFFF80000002 and a plain 0x80000002 give
// the same map key.
uint32_t RootOf(HKEY root) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root));
}

// Drops empty names, so "\A\\B\" and "A\B" reach the same entry once folded.
std::string Canonical(std::string_view path) {
    std::string out;
    JoinPath("", path, &out);
    return out;
}

// Whether folded path lies strictly below folded parent ("" is above all).
bool IsBelow(const std::string& path, const std::string& parent) {
    // The character after the prefix must be a backslash: "a\bc" starts with "a\b" but has 'c' at
    // index 3, so it is a sibling.
    return parent.empty()
               ? !path.empty()
               : path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
                     path[parent.size()] == '\\';
}

// Calls visit for the key at path and every key below it. Store locked.
template <class Visit>
void ForSubtree(VolatileStore& s, uint32_t root, const std::string& folded, Visit visit) {
    // The map orders by root and then by path, so the walk starts at the key itself or, when it
    // has no entry, at the first path after it.
    for (auto it = s.keys.lower_bound({root, folded});
         it != s.keys.end() && it->first.first == root; ++it) {
        // Keys below sort among siblings that merely share the prefix
        // ("a\b!" sorts between "a\b" and "a\b\c"), so the range ends
        // only where the prefix does.
        const std::string& path = it->first.second;
        // An empty folded path is a prefix of everything, so the walk then covers the whole root.
        if (path.compare(0, folded.size(), folded) != 0) {
            break;
        }
        if (path == folded || IsBelow(path, folded)) {
            visit(it);
        }
    }
}

}  // namespace

// Works byte by byte without the locale, so the length never changes and an offset into the folded
// path also fits the path as spelled.
std::string Fold(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Fold(a) == Fold(b);
}

// base is copied as it is; only the names in sub are checked and cleaned. The copy is made before
// *path changes, so base may be a view of *path. On failure *path holds the names joined so far.
bool JoinPath(std::string_view base, std::string_view sub, std::string* path) {
    *path = std::string(base);
    size_t start = 0;
    // The bound includes sub.size() so that the last name is handled too. For "B\" the passes give
    // "B" (start 0) and an empty name (start 2), then start is 3 and the loop ends.
    while (start <= sub.size()) {
        size_t end = std::min(sub.find('\\', start), sub.size());
        std::string_view name = sub.substr(start, end - start);
        if (name.size() > kMaxKeyName) {
            return false;
        }
        if (!name.empty()) {
            if (!path->empty()) {
                path->push_back('\\');
            }
            path->append(name);
        }
        start = end + 1;
    }
    return true;
}

// Finds a key that is only implied: with "A\B\C" stored, "A\B" exists too. Like the other readers
// it folds path but does not clean it, so the caller passes a path already joined by JoinPath.
bool VolatileKeyExists(uint32_t root, const std::string& path) {
    VolatileStore& s = Store();
    std::lock_guard guard(s.lock);
    bool found = false;
    ForSubtree(s, root, Fold(path), [&](auto) { found = true; });
    return found;
}

// Exact match only: with just "A\B\C" stored, "A\B" exists but is not owned.
bool VolatileKeyIsOwned(uint32_t root, const std::string& path) {
    VolatileStore& s = Store();
    std::lock_guard guard(s.lock);
    return s.keys.count({root, Fold(path)}) != 0;
}

// Returns a copy, which stays valid after the lock is let go. A missing key and a missing value
// both give nullopt.
std::optional<Value> VolatileValue(uint32_t root, const std::string& path,
                                   const std::string& name) {
    VolatileStore& s = Store();
    std::lock_guard guard(s.lock);
    auto key = s.keys.find({root, Fold(path)});
    if (key != s.keys.end()) {
        for (const NamedValue& v : key->second.values) {
            if (SameName(v.name, name)) {
                return v.value;
            }
        }
    }
    return std::nullopt;
}

// Copies the values in the order they were added; a key that is merely above a stored one has
// none.
std::vector<NamedValue> VolatileValues(uint32_t root, const std::string& path) {
    VolatileStore& s = Store();
    std::lock_guard guard(s.lock);
    auto key = s.keys.find({root, Fold(path)});
    return key == s.keys.end() ? std::vector<NamedValue>{} : key->second.values;
}

std::vector<std::string> VolatileSubkeys(uint32_t root, const std::string& path) {
    VolatileStore& s = Store();
    std::lock_guard guard(s.lock);
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::string folded = Fold(path);
    // Steps over the parent and its backslash; the root has neither.
    size_t skip = folded.empty() ? 0 : folded.size() + 1;
    ForSubtree(s, root, folded, [&](auto it) {
        if (it->first.second == folded) {
            return;
        }
        const std::string& spelled = it->second.path;
        // Cuts out the one name after the parent. For parent "a\b" skip is 4, and "A\B\Cat\Dog"
        // has its next backslash at 7, so 3 characters give "Cat". With no further backslash the
        // count is huge and substr stops at the end.
        std::string name = spelled.substr(skip, spelled.find('\\', skip) - skip);
        // Several stored keys can lie below one child; it is listed once, in the spelling met
        // first.
        if (seen.insert(Fold(name)).second) {
            names.push_back(name);
        }
    });
    return names;
}

}  // namespace platform::registry

namespace platform {

// Creates the key if needed and leaves the values of an existing one alone.
void SetVolatileKey(HKEY root, std::string_view path) {
    registry::VolatileStore& s = registry::Store();
    std::string canonical = registry::Canonical(path);
    std::lock_guard guard(s.lock);
    auto& key = s.keys[{registry::RootOf(root), registry::Fold(canonical)}];
    // Later calls in another case keep the first spelling, which VolatileSubkeys reports.
    if (key.path.empty()) {
        key.path = canonical;
    }
}

void SetVolatileValue(HKEY root, std::string_view path, std::string_view name, DWORD type,
                      const void* data, size_t size) {
    // Must come before the guard below: it takes the same mutex, which is not recursive.
    SetVolatileKey(root, path);
    registry::VolatileStore& s = registry::Store();
    std::lock_guard guard(s.lock);
    auto& values =
        s.keys[{registry::RootOf(root), registry::Fold(registry::Canonical(path))}].values;
    auto* bytes = static_cast<const BYTE*>(data);
    registry::Value value{type, std::vector<BYTE>(bytes, bytes + size)};
    // An existing value is replaced in place, so it keeps its position and the spelling of its
    // name.
    for (registry::NamedValue& v : values) {
        if (registry::SameName(v.name, name)) {
            v.value = std::move(value);
            return;
        }
    }
    values.push_back({std::string(name), std::move(value)});
}

void SetVolatileText(HKEY root, std::string_view path, std::string_view name,
                     std::string_view text) {
    // The two zero bytes added are the UTF-16 terminator, counted in the stored size: "COM3"
    // becomes 8 + 2 = 10 bytes.
    std::vector<BYTE> data = registry::WideData(text);
    data.resize(data.size() + 2, 0);
    SetVolatileValue(root, path, name, REG_SZ, data.data(), data.size());
}

namespace registry {
namespace {

// Removes a key and its subtree. Store locked.
void EraseSubtree(VolatileStore& s, uint32_t root, const std::string& folded) {
    // The keys are collected first, because erasing during the walk would invalidate the iterator
    // that ForSubtree goes on to advance.
    std::vector<std::pair<uint32_t, std::string>> doomed;
    ForSubtree(s, root, folded, [&](auto it) { doomed.push_back(it->first); });
    for (const auto& k : doomed) {
        s.keys.erase(k);
    }
}

}  // namespace
}  // namespace registry

// Clearing a key that is not there does nothing; an empty path clears everything under the root.
void ClearVolatileKey(HKEY root, std::string_view path) {
    registry::VolatileStore& s = registry::Store();
    std::string folded = registry::Fold(registry::Canonical(path));
    std::lock_guard guard(s.lock);
    registry::EraseSubtree(s, registry::RootOf(root), folded);
}

void ReplaceVolatileKey(HKEY root, std::string_view path,
                        const std::vector<VolatileTableKey>& keys) {
    registry::VolatileStore& s = registry::Store();
    uint32_t r = registry::RootOf(root);
    std::string top = registry::Canonical(path);
    // One lock spans the removal and the refill, so a reader sees the old table or the new one,
    // never a mixture.
    std::lock_guard guard(s.lock);
    registry::EraseSubtree(s, r, registry::Fold(top));
    // The top key is made even when keys is empty, so it still exists with no values.
    s.keys[{r, registry::Fold(top)}].path = top;
    for (const VolatileTableKey& k : keys) {
        // Each path counts from the root, not from the top key.
        std::string canonical = registry::Canonical(k.path);
        registry::VolatileKey& key = s.keys[{r, registry::Fold(canonical)}];
        key.path = canonical;
        for (const VolatileTableValue& v : k.values) {
            key.values.push_back({v.name, registry::Value{v.type, v.data}});
        }
    }
}

}  // namespace platform
