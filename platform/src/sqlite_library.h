// SQLite for the registry, loaded when the registry first opens its
// database rather than with the platform: a process that never reads or
// writes a setting (a firmware conversion, a command-line tool) does not
// map and bind the library at start-up.
#pragma once

#include <sqlite3.h>

namespace platform::registry {

// The SQLite calls the registry makes, by their sqlite3_ names.
struct SqliteCalls {
    decltype(&sqlite3_open_v2) open_v2;
    decltype(&sqlite3_close) close;
    decltype(&sqlite3_busy_timeout) busy_timeout;
    decltype(&sqlite3_exec) exec;
    decltype(&sqlite3_prepare_v2) prepare_v2;
    decltype(&sqlite3_finalize) finalize;
    decltype(&sqlite3_step) step;
    decltype(&sqlite3_changes) changes;
    decltype(&sqlite3_db_handle) db_handle;
    decltype(&sqlite3_bind_int64) bind_int64;
    decltype(&sqlite3_bind_text) bind_text;
    decltype(&sqlite3_bind_blob) bind_blob;
    decltype(&sqlite3_bind_zeroblob) bind_zeroblob;
    decltype(&sqlite3_column_int64) column_int64;
    decltype(&sqlite3_column_text) column_text;
    decltype(&sqlite3_column_blob) column_blob;
    decltype(&sqlite3_column_bytes) column_bytes;
    decltype(&sqlite3_file_control) file_control;
    decltype(&sqlite3_wal_checkpoint_v2) wal_checkpoint_v2;
    decltype(&sqlite3_vfs_find) vfs_find;
    decltype(&sqlite3_vfs_register) vfs_register;
    decltype(&sqlite3_system_errno) system_errno;
};

// Loads the library on the first call (kept loaded for the process's
// life); null when it or one of its calls cannot be had.
const SqliteCalls* Sqlite();

// The name of a VFS, SQLite's own for this system in all but one thing: a
// file name is taken as it is given, never resolved through the links in
// it. A database named "/proc/self/fd/N/<file>" is then opened, with its
// -wal and -shm, in the folder open at descriptor N, wherever its name
// leads by now, for as long as N stays open. Null when it cannot be had;
// call only once Sqlite() answered.
const char* DescriptorPathVfs();

}  // namespace platform::registry
