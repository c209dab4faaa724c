// Loads SQLite by its run-time name (the Debian package libsqlite3-0).
#include "sqlite_library.h"

#include <dlfcn.h>

#include <cstring>

namespace platform::registry {
namespace {

// Call is deduced from the table's field, so the symbol gets the signature sqlite3.h declares for
// it.
template <class Call>
bool Bind(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(::dlsym(library, name));
    return *call != nullptr;
}

const SqliteCalls* Load() {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // SQLite's names from resolving references in libraries loaded later.
    void* library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    static SqliteCalls calls;
    SqliteCalls& c = calls;
    // The chain stops at the first missing call and leaves the later fields null, so a partly
    // filled table is never handed out.
    const bool bound =
        Bind(library, "sqlite3_open_v2", &c.open_v2) && Bind(library, "sqlite3_close", &c.close) &&
        Bind(library, "sqlite3_busy_timeout", &c.busy_timeout) &&
        Bind(library, "sqlite3_exec", &c.exec) &&
        Bind(library, "sqlite3_prepare_v2", &c.prepare_v2) &&
        Bind(library, "sqlite3_finalize", &c.finalize) && Bind(library, "sqlite3_step", &c.step) &&
        Bind(library, "sqlite3_changes", &c.changes) &&
        Bind(library, "sqlite3_db_handle", &c.db_handle) &&
        Bind(library, "sqlite3_bind_int64", &c.bind_int64) &&
        Bind(library, "sqlite3_bind_text", &c.bind_text) &&
        Bind(library, "sqlite3_bind_blob", &c.bind_blob) &&
        Bind(library, "sqlite3_bind_zeroblob", &c.bind_zeroblob) &&
        Bind(library, "sqlite3_column_int64", &c.column_int64) &&
        Bind(library, "sqlite3_column_text", &c.column_text) &&
        Bind(library, "sqlite3_column_blob", &c.column_blob) &&
        Bind(library, "sqlite3_column_bytes", &c.column_bytes) &&
        Bind(library, "sqlite3_file_control", &c.file_control) &&
        Bind(library, "sqlite3_wal_checkpoint_v2", &c.wal_checkpoint_v2) &&
        Bind(library, "sqlite3_vfs_find", &c.vfs_find) &&
        Bind(library, "sqlite3_vfs_register", &c.vfs_register) &&
        Bind(library, "sqlite3_system_errno", &c.system_errno);
    // The library stays loaded either way: its calls may already be bound.
    return bound ? &calls : nullptr;
}

// SQLite's own full path follows every link in the name, /proc/self/fd/N
// included: it would turn the descriptor back into the folder's name.
int NameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
    const size_t length = std::strlen(name);
    // Only absolute names pass, since nothing here adds the current folder. The terminator must
    // fit as well: a name of 20 bytes needs a size of at least 21.
    if (name[0] != '/' || length + 1 > static_cast<size_t>(size)) {
        return SQLITE_CANTOPEN;
    }
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

const char* RegisterDescriptorPathVfs() {
    const SqliteCalls* sql = Sqlite();
    sqlite3_vfs* system = sql->vfs_find(nullptr);
    if (system == nullptr) {
        return nullptr;
    }
    // Copies the default VFS with all its methods, then changes the name and the path step. It is
    // static because SQLite keeps the pointer after registration.
    static sqlite3_vfs vfs = *system;
    // The copied link belongs to SQLite's own list of VFSes, which registration sets anew.
    vfs.pNext = nullptr;
    vfs.zName = "tavrix-descriptor-path";
    vfs.xFullPathname = NameAsGiven;
    // The 0 leaves the system's VFS as the default; a database uses this one only when opened with
    // its name.
    return sql->vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
}

}  // namespace

const char* DescriptorPathVfs() {
    static const char* name = RegisterDescriptorPathVfs();
    return name;
}

// The static runs Load once, even with threads racing. A failure is remembered too and not tried
// again.
const SqliteCalls* Sqlite() {
    static const SqliteCalls* calls = Load();
    return calls;
}

}  // namespace platform::registry
