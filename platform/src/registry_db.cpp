// The registry's SQLite database. Two connections per process, opened on
// first use: one writes, one reads, so that a read never waits behind a
// write of this process that waits for another's. The file is shared by
// every process of the station, so the database runs in WAL mode with a
// busy timeout, every write is a transaction taken up front (BEGIN
// IMMEDIATE) and every commit is synced (synchronous=FULL): a process
// killed at any moment leaves each transaction whole or absent. Each read
// is one statement, its own transaction: it holds no snapshot between
// calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "platform/registry_volatile.h"
#include "platform/step_hook.h"
#include "private_folder.h"
#include "registry_store.h"
#include "sqlite_library.h"
#include "state_folder.h"
#include "win32/error.h"

namespace platform::registry {
namespace {

// Another process may hold the write lock through a long commit; a wait
// this long only ends in an error when something is stuck.
constexpr int kBusyTimeoutMs = 30000;

int BusyTimeoutMs() {
    const int chosen = WriteWaitMs();
    return chosen > 0 ? chosen : kBusyTimeoutMs;
}

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS keys(
    root INTEGER NOT NULL,
    path TEXT NOT NULL COLLATE NOCASE,
    parent TEXT NOT NULL COLLATE NOCASE,
    name TEXT NOT NULL,
    PRIMARY KEY(root, path));
CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(root, parent);
CREATE TABLE IF NOT EXISTS vals(
    root INTEGER NOT NULL,
    path TEXT NOT NULL COLLATE NOCASE,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(root, path, name));
CREATE TABLE IF NOT EXISTS messages(
    name TEXT PRIMARY KEY COLLATE NOCASE,
    id INTEGER NOT NULL UNIQUE);
)";

// The one mapping of the registry's errors. The system's errno behind an
// I/O error or a file that could not be opened tells a full disk (SQLite
// answers SQLITE_FULL only for a write that found no room: with no inode
// left, the open fails), a read-only one, or a name too long, as the
// state's files tell them (StateFileError). db may be null.
LONG ErrorOf(int rc, sqlite3* db = nullptr);

// Only once the connection is open: opening loads the library.
// Only once the connection is open: opening loads the library.
const SqliteCalls& Sql() {
    return *Sqlite();
}

LONG ErrorOf(int rc, sqlite3* db) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
            if (db != nullptr) {
                const DWORD cause = StateFileError(Sql().system_errno(db));
                if (cause == ERROR_DISK_FULL || cause == ERROR_WRITE_PROTECT ||
                    cause == ERROR_FILENAME_EXCED_RANGE) {
                    return static_cast<LONG>(cause);
                }
            }
            return (rc & 0xFF) == SQLITE_CANTOPEN ? ERROR_PATH_NOT_FOUND : ERROR_REGISTRY_IO_FAILED;
        case SQLITE_READONLY:
            return ERROR_WRITE_PROTECT;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        rc_ = Sql().prepare_v2(db, sql, -1, &statement_, nullptr);
    }
    ~Statement() { Sql().finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int64_t value) {
        Check(Sql().bind_int64(statement_, ++bound_, value));
        return *this;
    }
    Statement& Bind(const std::string& text) {
        Check(Sql().bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT));
        return *this;
    }
    Statement& Bind(const std::vector<BYTE>& blob) {
        // A null pointer would bind NULL; an empty value is a zero-length blob.
        Check(blob.empty() ? Sql().bind_zeroblob(statement_, ++bound_, 0)
                           : Sql().bind_blob(statement_, ++bound_, blob.data(),
                                             static_cast<int>(blob.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is there; errors end the rows and show in Error().
    bool Step() {
        if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW) {
            return false;
        }
        rc_ = Sql().step(statement_);
        return rc_ == SQLITE_ROW;
    }
    LONG Error() const { return ErrorOf(rc_, db_); }
    int Changes() const { return Sql().changes(Sql().db_handle(statement_)); }

    int64_t Int(int column) const { return Sql().column_int64(statement_, column); }
    std::string Text(int column) const {
        auto* text = reinterpret_cast<const char*>(Sql().column_text(statement_, column));
        return std::string(text ? text : "", Sql().column_bytes(statement_, column));
    }
    std::vector<BYTE> Blob(int column) const {
        auto* blob = static_cast<const BYTE*>(Sql().column_blob(statement_, column));
        return std::vector<BYTE>(blob, blob + Sql().column_bytes(statement_, column));
    }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK && rc_ == SQLITE_OK) {
            rc_ = rc;
        }
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int rc_ = SQLITE_OK;
    int bound_ = 0;
};

struct Connection {
    std::mutex lock;
    sqlite3* db = nullptr;
    pid_t owner = 0;
    int folder = -1;  // the folder judged, that SQLite reaches the files through
    // Connections to files found replaced: never closed, since closing one
    // would merge its write-ahead log into, or delete, the companions of
    // the file now under its name.
    std::vector<sqlite3*> abandoned;
};

// A write holds its connection while it waits, up to the busy timeout,
// for another process's transaction; a read beside it must not wait with
// it, since the log answers a read at once.
Connection& Writer() {
    static Connection* connection = new Connection;  // outlives static destructors
    return *connection;
}

Connection& Reader() {
    static Connection* connection = new Connection;
    return *connection;
}

// The file this process's registry is: the one its first connection
// opened. Taken under a connection's lock, never the other way round.
struct RegistryFile {
    std::mutex lock;
    pid_t owner = 0;   // one inherited through fork() is the parent's
    std::string path;  // by name
    dev_t device = 0;  // and by identity
    ino_t inode = 0;
    bool replaced = false;  // found replaced: nothing is read or written again
};

RegistryFile& TheFile() {
    static RegistryFile* file = new RegistryFile;
    return *file;
}

bool Replaced() {
    RegistryFile& f = TheFile();
    std::lock_guard guard(f.lock);
    return f.owner == getpid() && f.replaced;
}

void MarkReplaced() {
    RegistryFile& f = TheFile();
    std::lock_guard guard(f.lock);
    f.replaced = true;
}

// True when the file a connection has just opened is this process's
// registry: the first one opened, or the same file again. A connection
// opened on another one finds the registry replaced.
bool TakeAsTheFile(const std::string& path, const struct stat& st) {
    RegistryFile& f = TheFile();
    std::lock_guard guard(f.lock);
    if (f.owner != getpid()) {
        f.owner = getpid();
        f.path = path;
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.replaced = false;
        return true;
    }
    f.replaced = f.replaced || st.st_dev != f.device || st.st_ino != f.inode;
    return !f.replaced;
}

// The database and its -wal and -shm are this user's alone. The file is
// made 0600 before SQLite opens it, which gives the other two its mode;
// existing files of ours that others may read are closed to them. All of
// it through the folder judged (folder), never through a link. Nothing
// here opens an existing file for reading or writing: closing such a
// descriptor of a database would drop the locks this process holds on it
// (an O_PATH one holds none). 0, or the errno of a disk that cannot make
// the file (full, read-only) or of a name longer than a file's may be:
// SQLite would tell it as a file it cannot open.
int MakeFilesPrivate(int folder, const std::string& name) {
    int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    const int cause = errno;
    const DWORD error = StateFileError(cause);
    if (error == ERROR_DISK_FULL || error == ERROR_WRITE_PROTECT ||
        error == ERROR_FILENAME_EXCED_RANGE) {
        return cause;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const int file = ::openat(folder, (name + suffix).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (file >= 0 && ::fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
            ::chmod(("/proc/self/fd/" + std::to_string(file)).c_str(), st.st_mode & 0700);
        }
        if (file >= 0) {
            ::close(file);
        }
    }
    return 0;
}

// True when the disk of the folder has no block or no inode left. SQLite
// tells a companion file (its journal, log or shared memory) it could not
// make on such a disk as one it could not open, the system's errno lost
// by its fallback to reading. A file system that makes inodes as it needs
// them counts none.
bool DiskFull(int folder) {
    struct statvfs vfs {};
    return ::fstatvfs(folder, &vfs) == 0 &&
           (vfs.f_bfree == 0 || (vfs.f_files != 0 && vfs.f_ffree == 0));
}

// True while path leads to the file name in the folder judged: false once
// the folder was moved away (and something else put under its name).
bool NameLeadsThere(int folder, const std::string& name, const std::string& path) {
    struct stat named {};
    struct stat there {};
    return ::stat(path.c_str(), &named) == 0 &&
           ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == there.st_dev && named.st_ino == there.st_ino;
}

// Why this process's registry was last refused, for the operator's text;
// forgotten once it opens.
struct Refusal {
    std::mutex lock;
    bool noted = false;
    RegistryRefusalWords words;
};

Refusal& LastRefusal() {
    static Refusal* refusal = new Refusal;
    return *refusal;
}

void NoteRefusal(bool noted, const RegistryRefusalWords& words = {}) {
    Refusal& r = LastRefusal();
    std::lock_guard guard(r.lock);
    r.noted = noted;
    r.words = words;
}

LONG Refused(const std::string& folder, const FolderRefusal& refusal) {
    NoteRefusal(true, {folder, refusal.fault, false});
    return static_cast<LONG>(refusal.error);
}

LONG MovedAway(const std::string& folder) {
    NoteRefusal(true, {folder,
                       "was moved away or replaced while the station ran: its name no longer "
                       "leads to it",
                       true});
    return ERROR_ACCESS_DENIED;
}

// Folds every committed frame of the write-ahead log into the file and
// empties the log: frames left there would be read, and merged, over
// whatever file bears the name next. It never waits: with another process
// inside a read transaction, or checkpointing or writing itself, it folds
// what it can and answers busy, and the log is folded by a later commit
// or a later open. Waiting would make every registry call
// of this process wait behind a reader for the whole busy timeout.
int Checkpoint(sqlite3* db) {
    Sql().busy_timeout(db, 0);
    int rc = Sql().wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    Sql().busy_timeout(db, BusyTimeoutMs());
    return (rc & 0xFF) == SQLITE_BUSY ? SQLITE_OK : rc;
}

// True while the name still leads to the file the process opened and that
// file, as the connection db reads it, still begins with a database's
// header (one cut to nothing keeps its identity). A file overwritten in
// place by another database is not told apart.
bool StillTheSameFile(sqlite3* db) {
    RegistryFile& f = TheFile();
    struct stat st {};
    {
        std::lock_guard guard(f.lock);
        if (::stat(f.path.c_str(), &st) != 0 || st.st_dev != f.device || st.st_ino != f.inode) {
            return false;
        }
    }
    // Read through SQLite's own descriptor: one of ours, closed again,
    // would drop the process's locks on the file.
    sqlite3_file* file = nullptr;
    if (Sql().file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return false;
    }
    static constexpr char kHeader[16] = "SQLite format 3";
    char header[sizeof kHeader] = {};
    return file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK &&
           std::memcmp(header, kHeader, sizeof header) == 0;
}

// Call with the connection's lock held.
LONG Open(Connection& c) {
    if (c.db != nullptr && c.owner == getpid()) {
        return Replaced() ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS;
    }
    // A connection inherited through fork() belongs to the parent: never
    // touched here, not even to close it.
    c.db = nullptr;
    if (Replaced()) {
        return ERROR_REGISTRY_CORRUPT;
    }
    if (Sqlite() == nullptr) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    const StatePlace place = RegistryDatabasePlace();
    const std::string& path = place.path;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string above = FolderOf(path);
    // A folder that has gone is made again under the same rule, with room
    // for the database's name and its log's.
    FolderRefusal refused;
    const int folder = OpenStateFileFolder(above, place.named, &refused, name.size() + 5);
    if (folder < 0) {
        return Refused(above, refused);
    }
    if (const int cause = MakeFilesPrivate(folder, name)) {
        ::close(folder);
        return Refused(above, {StateFileError(cause), ""});
    }
    ReachStep("registry-folder-judged");
    // Refused before a connection is opened when the name leads elsewhere
    // (the folder moved away): nothing to abandon, and asked again on the
    // next call, so a folder put back is used.
    if (!NameLeadsThere(folder, name, path)) {
        ::close(folder);
        return MovedAway(above);
    }
    ReachStep("registry-name-checked");
    // The database, its -wal and its -shm are reached through the folder
    // judged, kept open for them (the one of the connection before is no
    // longer used: that connection is closed, abandoned or the parent's).
    if (c.folder >= 0) {
        ::close(c.folder);
    }
    c.folder = folder;
    const std::string judged = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    sqlite3* db = nullptr;
    int rc = DescriptorPathVfs() == nullptr
                 ? SQLITE_CANTOPEN
                 : Sql().open_v2(judged.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 DescriptorPathVfs());
    if (rc == SQLITE_OK) {
        Sql().busy_timeout(db, BusyTimeoutMs());
        rc = Sql().exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                        nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = Sql().exec(db, kSchema, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = Checkpoint(db);
    }
    struct stat st {};
    if (rc == SQLITE_OK && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        rc = SQLITE_CANTOPEN;
    }
    if (rc == SQLITE_OK && !TakeAsTheFile(path, st)) {
        rc = SQLITE_CORRUPT;  // a file other than the one the process opened first
    }
    if (rc != SQLITE_OK) {
        LONG error = ErrorOf(rc, db);
        if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_REGISTRY_IO_FAILED) &&
            DiskFull(folder)) {
            error = ERROR_DISK_FULL;
        }
        Sql().close(db);
        return error;
    }
    if (!NameLeadsThere(folder, name, path)) {
        // Moved away while SQLite opened it (rare: it was just checked):
        // what the setting names is not what would be written. The
        // connection is kept, never closed, as a replaced file's is.
        c.abandoned.push_back(db);
        return MovedAway(above);
    }
    NoteRefusal(false);
    c.db = db;
    c.owner = getpid();
    return ERROR_SUCCESS;
}

// Runs body on connection c, open, under its lock, while the file under
// the name is still the one the process opened. A file found replaced
// fails this call and every later one of the process: its writes would
// land in a file nobody reads, and its reads would answer from it.
template <class Body>
LONG WithDb(Connection& c, Body body) {
    std::lock_guard guard(c.lock);
    if (LONG error = Open(c)) {
        return error;
    }
    if (!StillTheSameFile(c.db)) {
        MarkReplaced();
        return ERROR_REGISTRY_CORRUPT;
    }
    return body(c.db);
}

// Runs body, whose statements only read, on the reading connection.
template <class Body>
LONG Read(Body body) {
    return WithDb(Reader(), body);
}

// Runs body inside one write transaction; rolls back unless it succeeds.
// A transaction another process holds is waited for, the busy timeout at
// most, then the write fails as busy (ERROR_BUSY).
template <class Body>
LONG InTransaction(Body body) {
    return WithDb(Writer(), [&](sqlite3* db) -> LONG {
        // The wait is read for each write, so that tests may shorten it.
        Sql().busy_timeout(db, BusyTimeoutMs());
        if (int rc = Sql().exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) {
            return ErrorOf(rc, db);
        }
        LONG error = body(db);
        if (error == ERROR_SUCCESS) {
            int rc = Sql().exec(db, "COMMIT", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                // The values are stored: the commit's answer is the call's,
                // whatever the fold says.
                Checkpoint(db);
                return ERROR_SUCCESS;
            }
            error = ErrorOf(rc, db);
        }
        Sql().exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    });
}

// Inserts the key and its missing ancestors; created says whether the key
// itself is new.
LONG InsertKey(sqlite3* db, uint32_t root, const std::string& path, bool* created) {
    *created = false;
    for (size_t end = 0; end != std::string::npos && !path.empty();) {
        end = path.find('\\', end + 1);
        std::string prefix = path.substr(0, end);
        size_t cut = prefix.rfind('\\');
        std::string parent = cut == std::string::npos ? "" : prefix.substr(0, cut);
        std::string name = cut == std::string::npos ? prefix : prefix.substr(cut + 1);
        Statement s(db, "INSERT OR IGNORE INTO keys(root, path, parent, name) VALUES(?,?,?,?)");
        s.Bind(root).Bind(prefix).Bind(parent).Bind(name).Step();
        if (LONG error = s.Error()) {
            return error;
        }
        *created = s.Changes() > 0;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG DbKeyExists(uint32_t root, const std::string& path, bool* exists) {
    *exists = path.empty();
    if (*exists) {
        return ERROR_SUCCESS;
    }
    return Read([&](sqlite3* db) {
        Statement s(db, "SELECT 1 FROM keys WHERE root = ? AND path = ?");
        *exists = s.Bind(root).Bind(path).Step();
        return s.Error();
    });
}

LONG DbCreateKey(uint32_t root, const std::string& path, bool* created) {
    if (LONG error = TakeCommitFault()) {
        return error;
    }
    return InTransaction([&](sqlite3* db) { return InsertKey(db, root, path, created); });
}

LONG DbReadValue(uint32_t root, const std::string& path, const std::string& name,
                 std::optional<Value>* value) {
    value->reset();
    return Read([&](sqlite3* db) {
        Statement s(db, "SELECT type, data FROM vals WHERE root = ? AND path = ? AND name = ?");
        if (s.Bind(root).Bind(path).Bind(name).Step()) {
            *value = Value{static_cast<DWORD>(s.Int(0)), s.Blob(1)};
        }
        return s.Error();
    });
}

LONG DbReadValues(uint32_t root, const std::string& path, std::vector<NamedValue>* values) {
    values->clear();
    return Read([&](sqlite3* db) {
        Statement s(db,
                    "SELECT name, type, data FROM vals WHERE root = ? AND path = ? ORDER BY rowid");
        s.Bind(root).Bind(path);
        while (s.Step()) {
            values->push_back({s.Text(0), Value{static_cast<DWORD>(s.Int(1)), s.Blob(2)}});
        }
        return s.Error();
    });
}

LONG DbReadSubkeys(uint32_t root, const std::string& path, std::vector<std::string>* names) {
    names->clear();
    return Read([&](sqlite3* db) {
        Statement s(db, "SELECT name FROM keys WHERE root = ? AND parent = ?");
        s.Bind(root).Bind(path);
        while (s.Step()) {
            names->push_back(s.Text(0));
        }
        return s.Error();
    });
}

LONG DbCommit(uint32_t root, const std::string& path, const std::vector<Write>& writes) {
    if (LONG error = TakeCommitFault()) {
        return error;
    }
    return InTransaction([&](sqlite3* db) -> LONG {
        bool created = false;
        if (LONG error = InsertKey(db, root, path, &created)) {
            return error;
        }
        for (const Write& w : writes) {
            if (w.value) {
                Statement s(db,
                            "INSERT INTO vals(root, path, name, type, data) VALUES(?,?,?,?,?) "
                            "ON CONFLICT(root, path, name) DO UPDATE "
                            "SET type = excluded.type, data = excluded.data");
                s.Bind(root).Bind(path).Bind(w.name).Bind(w.value->type).Bind(w.value->data);
                s.Step();
                if (LONG error = s.Error()) {
                    return error;
                }
            } else {
                Statement s(db, "DELETE FROM vals WHERE root = ? AND path = ? AND name = ?");
                s.Bind(root).Bind(path).Bind(w.name).Step();
                if (LONG error = s.Error()) {
                    return error;
                }
            }
        }
        return ERROR_SUCCESS;
    });
}

LONG DbRegisterName(const std::string& name, UINT first, UINT last, UINT* id) {
    return InTransaction([&](sqlite3* db) -> LONG {
        Statement find(db, "SELECT id FROM messages WHERE name = ?");
        if (find.Bind(name).Step()) {
            *id = static_cast<UINT>(find.Int(0));
            return ERROR_SUCCESS;
        }
        if (LONG error = find.Error()) {
            return error;
        }
        Statement next(db, "SELECT COALESCE(MAX(id) + 1, ?) FROM messages");
        next.Bind(first).Step();
        if (LONG error = next.Error()) {
            return error;
        }
        int64_t candidate = next.Int(0);
        if (candidate > last) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        Statement add(db, "INSERT INTO messages(name, id) VALUES(?, ?)");
        add.Bind(name).Bind(candidate).Step();
        *id = static_cast<UINT>(candidate);
        return add.Error();
    });
}

void DbClose() {
    const bool replaced = Replaced();
    for (Connection* c : {&Reader(), &Writer()}) {
        std::lock_guard guard(c->lock);
        if (c->db != nullptr && c->owner == getpid()) {
            if (replaced) {
                c->abandoned.push_back(c->db);
            } else {
                Sql().close(c->db);
            }
        }
        c->db = nullptr;
    }
    RegistryFile& f = TheFile();
    std::lock_guard guard(f.lock);
    f.owner = 0;
    f.replaced = false;
}

}  // namespace platform::registry

bool platform::registry::RegistryRefusal(RegistryRefusalWords* words) {
    Refusal& r = LastRefusal();
    std::lock_guard guard(r.lock);
    *words = r.words;
    return r.noted;
}

void platform::CloseRegistryDatabase() {
    registry::DbClose();
}
