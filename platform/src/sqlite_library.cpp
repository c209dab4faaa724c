// Loads SQLite by its run-time name (the Debian package libsqlite3-0).
#include "sqlite_library.h"

#include <dlfcn.h>

namespace platform::registry {
namespace {

template <class Call>
bool Bind(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(::dlsym(library, name));
    return *call != nullptr;
}

const SqliteCalls* Load() {
    void* library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    static SqliteCalls calls;
    SqliteCalls& c = calls;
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
        Bind(library, "sqlite3_wal_checkpoint_v2", &c.wal_checkpoint_v2);
    // The library stays loaded either way: its calls may already be bound.
    return bound ? &calls : nullptr;
}

}  // namespace

const SqliteCalls* Sqlite() {
    static const SqliteCalls* calls = Load();
    return calls;
}

}  // namespace platform::registry
