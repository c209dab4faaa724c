// Mutexes and events. An unnamed object keeps its state in the process; a
// named one keeps it in a small file of the state directory's objects
// folder, mapped by every process that has the name open. Each such process
// holds a shared flock on the file, so a creator that can lock it alone
// knows nobody has it open: the file is then left over from a killed
// process and is made anew, as Windows would make a new object. The process
// that owns a named mutex also holds a record lock on a byte of the file,
// which only it holds and which goes when it ends: a waiter in any process,
// in whatever PID namespace, finds the owner alive while that lock is held.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/handles.h"
#include "platform/named_objects.h"
#include "platform/wait_faults.h"
#include "sync_core.h"
#include "win32/error.h"
#include "win32/sync.h"

namespace platform::sync {
namespace {

enum class Kind : uint32_t { Mutex = 1, Event = 2 };

// The state of one mutex or event, in process memory or in the object file.
struct ObjectState {
    int32_t ownerPid;  // 0: not owned
    int32_t ownerTid;
    uint64_t ownerStart;
    uint32_t recursion;
    uint32_t abandoned;  // the last owner ended holding it
    uint32_t signaled;
    uint32_t manualReset;
};
static_assert(sizeof(ObjectState) == 32);
static_assert(offsetof(ObjectState, ownerStart) == 8);
static_assert(offsetof(ObjectState, signaled) == 24);

constexpr uint32_t kFileMagic = 0x54565846;  // "TVXF"
constexpr uint32_t kFileVersion = 1;

struct ObjectFile {
    uint32_t magic;
    uint32_t version;
    uint32_t kind;
    uint32_t reserved;
    ObjectState state;
};
static_assert(sizeof(ObjectFile) == 48);
static_assert(offsetof(ObjectFile, state) == 16);

class SyncObject;

// The objects this process has open by name, so that two opens in one
// process share one mapping (and one flock). Its own lock is taken inside
// NamespaceLock where both are held. A name this process has open is found
// under that lock alone: its file cannot go while the process maps it, so
// the lock across processes is needed only to make, open or drop a file.
struct NameTable {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<SyncObject>> objects;
};

NameTable& Names() {
    static NameTable* t = new NameTable;
    return *t;
}

// The object of this process open under key, or null.
std::shared_ptr<SyncObject> FindOpen(const std::string& key) {
    NameTable& names = Names();
    std::lock_guard hold(names.lock);
    auto it = names.objects.find(key);
    return it != names.objects.end() ? it->second.lock() : nullptr;
}

// The byte of an object file whose record lock the owning process holds.
// A process's record lock, not one of its open file description: a process
// forked from the owner shares the description, never the lock, and every
// opener's shared flock is another kind of lock altogether.
constexpr off_t kOwnerByte = 0;

bool OwnerLock(int fd, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kOwnerByte;
    range.l_len = 1;
    return ::fcntl(fd, F_SETLK, &range) == 0;
}

// Whether a process other than this one holds the owner's lock.
bool OwnerLockHeld(int fd) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = kOwnerByte;
    range.l_len = 1;
    // A lock that cannot be asked about is taken as held: a live owner is
    // never robbed, and the waiter goes on waiting.
    return ::fcntl(fd, F_GETLK, &range) != 0 || range.l_type != F_UNLCK;
}

// One process's mapping of a named object's file.
class NamedFile {
public:
    NamedFile(std::string key, int fd, ObjectFile* map)
        : key_(std::move(key)), fd_(fd), map_(map) {}
    ~NamedFile() {
        NamespaceLock lock;
        {
            NameTable& names = Names();
            std::lock_guard hold(names.lock);
            auto it = names.objects.find(key_);
            if (it != names.objects.end() && it->second.expired()) {
                names.objects.erase(it);
            }
        }
        // Last process to close it: the name goes away, as on Windows.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(ObjectsFolder(), key_.c_str(), 0);
        }
        ::munmap(map_, sizeof(ObjectFile));
        ::close(fd_);
    }
    ObjectFile* Map() const { return map_; }
    int Descriptor() const { return fd_; }

private:
    std::string key_;
    int fd_;
    ObjectFile* map_;
};

class SyncObject : public Waitable, public std::enable_shared_from_this<SyncObject> {
public:
    explicit SyncObject(Kind kind) : kind_(kind), state_(&local_) {}
    SyncObject(Kind kind, std::unique_ptr<NamedFile> file)
        : kind_(kind), file_(std::move(file)), state_(&file_->Map()->state) {}

    Kind kind() const { return kind_; }
    ObjectState& state() { return *state_; }

    bool Ready(const Caller& self, bool probeOwners) override {
        ObjectState& s = *state_;
        if (kind_ == Kind::Event) {
            return s.signaled != 0;
        }
        if (s.ownerPid == 0 || OwnedBy(self)) {
            return true;
        }
        // A thread of this process that ended gave its mutexes up itself;
        // a process that died could not, and its lock went with it.
        if (probeOwners && file_ && !ownedHere_ && !OwnerLockHeld(file_->Descriptor())) {
            Abandon();
            return true;
        }
        return false;
    }

    bool Take(const Caller& self) override {
        ObjectState& s = *state_;
        if (kind_ == Kind::Event) {
            if (!s.manualReset) {
                s.signaled = 0;
            }
            return false;
        }
        if (s.ownerPid != 0) {
            ++s.recursion;
            return false;
        }
        s.ownerPid = self.pid;
        s.ownerTid = self.tid;
        s.ownerStart = self.start;
        s.recursion = 1;
        if (file_) {
            // Free under the guard: its last holder let it go before it let
            // the mutex go, or ended. Should the system refuse it (out of
            // locks), waiters elsewhere take the mutex for abandoned.
            OwnerLock(file_->Descriptor(), F_WRLCK);
            ownedHere_ = true;
        }
        NoteOwned(shared_from_this());
        bool abandoned = s.abandoned != 0;
        s.abandoned = 0;
        return abandoned;
    }

    void OwnerEnded(const Caller& self) override {
        if (OwnedBy(self)) {
            DropOwnerLock();
            Abandon();
        }
    }

    // Mutex: false when the caller is not the owner.
    bool Release(const Caller& self) {
        ObjectState& s = *state_;
        if (s.ownerPid == 0 || !OwnedBy(self)) {
            return false;
        }
        if (--s.recursion == 0) {
            DropOwnerLock();
            s.ownerPid = 0;
            NoteReleased(this);
        }
        return true;
    }

private:
    // Ids alone could name a thread of another PID namespace: a named
    // mutex is this process's only while it holds the owner's lock.
    bool OwnedBy(const Caller& self) const {
        const Caller owner{state_->ownerPid, state_->ownerTid, state_->ownerStart};
        return owner == self && (!file_ || ownedHere_);
    }
    void DropOwnerLock() {
        if (ownedHere_) {
            OwnerLock(file_->Descriptor(), F_UNLCK);
            ownedHere_ = false;
        }
    }
    void Abandon() {
        state_->ownerPid = 0;
        state_->recursion = 0;
        state_->abandoned = 1;
    }

    Kind kind_;
    ObjectState local_{};
    std::unique_ptr<NamedFile> file_;
    ObjectState* state_;
    bool ownedHere_ = false;  // a thread of this process owns it, holding the lock (guard held)
};

// A file name for an object name: letters, digits, '_' and '-' stay, the
// rest is %XX. The kernel's "Global\" and "Local\" prefixes name the one
// namespace here.
bool FileKey(std::string_view name, std::string* key, DWORD* error) {
    for (std::string_view prefix : {"Global\\", "Local\\"}) {
        if (name.substr(0, prefix.size()) == prefix) {
            name.remove_prefix(prefix.size());
        }
    }
    if (name.size() > MAX_PATH) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (name.find('\\') != std::string_view::npos) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    static const char hex[] = "0123456789ABCDEF";
    key->clear();
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '_' || u == '-') {
            key->push_back(c);
        } else {
            key->push_back('%');
            key->push_back(hex[u >> 4]);
            key->push_back(hex[u & 15]);
        }
    }
    if (key->size() > 200) {
        // Host file names stop at 255 bytes: keep a prefix and a hash.
        uint64_t h = 14695981039346656037ull;
        for (char c : *key) {
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        key->resize(180);
        key->push_back('~');
        for (int i = 60; i >= 0; i -= 4) {
            key->push_back(hex[(h >> i) & 15]);
        }
    }
    return true;
}

// Opens the named object, or creates it when create is set. *existed tells
// whether it was there before. A mutex made here with initialOwner is owned
// before the namespace lock is let go, so that no other process ever finds
// it made but free.
std::shared_ptr<SyncObject> OpenNamed(std::string_view name, Kind kind, bool create,
                                      bool manualReset, bool initialState, bool initialOwner,
                                      bool* existed, DWORD* error) {
    std::string key;
    if (!FileKey(name, &key, error)) {
        return nullptr;
    }
    if (ObjectsDirectory().empty()) {
        *error = ObjectsDirectoryError();
        return nullptr;
    }
    // Both are released after the lock, if unused: their destructors take it.
    std::shared_ptr<SyncObject> found = FindOpen(key);
    std::unique_ptr<NamedFile> rejected;
    std::optional<NamespaceLock> lock;
    if (!found) {
        lock.emplace();
        found = FindOpen(key);  // made by another thread meanwhile
    }
    if (found) {
        if (found->kind() != kind) {
            *error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        *existed = true;
        return found;
    }
    int fd = OpenObjectFile(key, create, error);
    if (fd < 0) {
        return nullptr;
    }
    bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (alone && !create) {
        ::unlinkat(ObjectsFolder(), key.c_str(), 0);  // left over: nobody has it open
        ::close(fd);
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // A new object is written whole through the map below. Its file is never
    // cut to nothing first: on ext4 a file truncated to zero and written
    // again is flushed to disk at its close, which cost milliseconds per
    // object. Its blocks are reserved first: on a full disk the writes
    // through the map would kill the process.
    void* map = MAP_FAILED;
    *error = alone ? ReserveObjectFile(fd, sizeof(ObjectFile)) : ERROR_SUCCESS;
    if (*error == ERROR_SUCCESS) {
        map = ::mmap(nullptr, sizeof(ObjectFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (map == MAP_FAILED) {
        if (alone) {
            // Nobody has it open: no name is left half made.
            ::unlinkat(ObjectsFolder(), key.c_str(), 0);
        }
        ::close(fd);
        if (*error == ERROR_SUCCESS) {
            *error = ERROR_ACCESS_DENIED;
        }
        return nullptr;
    }
    auto* file = static_cast<ObjectFile*>(map);
    if (alone) {
        *file = ObjectFile{};
        file->state.manualReset = manualReset;
        file->state.signaled = initialState;
        file->kind = static_cast<uint32_t>(kind);
        file->version = kFileVersion;
        file->magic = kFileMagic;
    }
    ::flock(fd, LOCK_SH);
    auto named = std::make_unique<NamedFile>(key, fd, file);
    if (file->magic != kFileMagic || file->version != kFileVersion ||
        file->kind != static_cast<uint32_t>(kind)) {
        rejected = std::move(named);
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    *existed = !alone;
    auto object = std::make_shared<SyncObject>(kind, std::move(named));
    if (initialOwner && alone) {
        Guard guard;
        object->Take(Self());
    }
    {
        NameTable& names = Names();
        std::lock_guard hold(names.lock);
        names.objects[key] = object;
    }
    return object;
}

// Creates or opens; sets the last error and returns a handle or null.
HANDLE MakeHandle(LPCSTR name, Kind kind, bool create, bool manualReset, bool initialState,
                  bool initialOwner) {
    CountThisThread();
    std::shared_ptr<SyncObject> object;
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    const bool unnamed = name == nullptr || *name == '\0';
    if (unnamed) {
        if (!create) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        object = std::make_shared<SyncObject>(kind);
        object->state().manualReset = manualReset;
        object->state().signaled = initialState;
    } else {
        object = OpenNamed(name, kind, create, manualReset, initialState, initialOwner, &existed,
                           &error);
    }
    if (!object) {
        SetLastError(error);
        return nullptr;
    }
    if (initialOwner && unnamed) {  // a named one is owned as it is made
        Guard guard;
        object->Take(Self());
    }
    SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return AddHandle(std::move(object));
}

std::shared_ptr<SyncObject> Find(HANDLE handle, Kind kind) {
    auto object = FindHandleAs<SyncObject>(handle);
    if (!object || object->kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

BOOL SetSignal(HANDLE handle, uint32_t signaled) {
    CountThisThread();
    auto event = Find(handle, Kind::Event);
    if (!event) {
        return FALSE;
    }
    {
        Guard guard;
        event->state().signaled = signaled;
    }
    NotifyChange();
    return TRUE;
}

}  // namespace
}  // namespace platform::sync

namespace platform {

std::string NamedObjectFault(std::string_view name) {
    std::string key;
    DWORD error = ERROR_SUCCESS;
    struct stat st {};
    if (!sync::FileKey(name, &key, &error) || sync::ObjectsFolder() < 0 ||
        ::fstatat(sync::ObjectsFolder(), key.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    const std::string file = sync::ObjectsDirectory() + "/" + key;
    if (S_ISLNK(st.st_mode)) {
        return file + " is a link, not a file of its own";
    }
    if (S_ISDIR(st.st_mode)) {
        return file + " is a folder, not a file";
    }
    if (!S_ISREG(st.st_mode)) {
        return file + " is not a regular file";
    }
    if (st.st_uid != ::geteuid()) {
        return file + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    return {};
}

}  // namespace platform

using platform::sync::Kind;

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
    return platform::sync::MakeHandle(name, Kind::Mutex, true, false, false, initialOwner);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    return platform::sync::MakeHandle(name, Kind::Mutex, false, false, false, false);
}

BOOL ReleaseMutex(HANDLE mutex) {
    platform::sync::CountThisThread();
    auto object = platform::sync::Find(mutex, Kind::Mutex);
    if (!object) {
        return FALSE;
    }
    bool released;
    {
        platform::sync::Guard guard;
        released = object->Release(platform::sync::Self());
    }
    if (!released) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    platform::sync::NotifyChange();
    return TRUE;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return platform::sync::MakeHandle(name, Kind::Event, true, manualReset, initialState, false);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    return platform::sync::MakeHandle(name, Kind::Event, false, false, false, false);
}

BOOL SetEvent(HANDLE event) {
    return platform::sync::SetSignal(event, 1);
}
BOOL ResetEvent(HANDLE event) {
    return platform::sync::SetSignal(event, 0);
}

namespace platform {
namespace {

struct WaitFault {
    std::mutex lock;
    std::function<bool(DWORD, bool)> fails;
    std::atomic<bool> set{false};
};

WaitFault& TheWaitFault() {
    static WaitFault* fault = new WaitFault;
    return *fault;
}

bool WaitFails(DWORD count, bool waitAll) {
    WaitFault& fault = TheWaitFault();
    if (!fault.set.load()) {
        return false;
    }
    std::function<bool(DWORD, bool)> fails;
    {
        std::lock_guard guard(fault.lock);
        fails = fault.fails;
    }
    return fails && fails(count, waitAll);
}

}  // namespace

void SetWaitFault(std::function<bool(DWORD count, bool waitAll)> fails) {
    WaitFault& fault = TheWaitFault();
    std::lock_guard guard(fault.lock);
    fault.set = static_cast<bool>(fails);
    fault.fails = std::move(fails);
}

}  // namespace platform

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr ||
        platform::WaitFails(count, waitAll != FALSE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<platform::sync::Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = platform::FindHandleAs<platform::sync::Waitable>(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of one object twice cannot be done at once.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return platform::sync::Wait(objects, waitAll != FALSE, milliseconds);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}
