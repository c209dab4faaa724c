// Another process inside a transaction on the registry's file. A read, as
// an `sqlite3` shell inside BEGIN, a backup or a tool stopped mid-read holds
// one, keeps its snapshot, so the log cannot be emptied behind it. A write
// (BEGIN IMMEDIATE), as another station folding a large log holds one,
// keeps every other writer waiting.
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "child_process.h"

namespace testing_support {

class HeldTransaction {
public:
    enum class Kind { Read, Write };

    // Ready() once the child has read a row of the database at path inside
    // its transaction.
    explicit HeldTransaction(const std::string& path, Kind kind = Kind::Read) {
        const char* begin = kind == Kind::Write ? "BEGIN IMMEDIATE; SELECT count(*) FROM vals;"
                                                : "BEGIN; SELECT count(*) FROM vals;";
        int ready[2] = {-1, -1};
        int release[2] = {-1, -1};
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        pid_ = Spawn([&] {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
                return 1;
            }
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) {
                return 2;
            }
            while (::read(release[0], &byte, 1) > 0) {
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            return 0;
        });
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~HeldTransaction() { End(); }
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;

    bool Ready() const { return ready_; }
    // Ends the transaction and the child; its exit status (0: it held and
    // ended its transaction as asked).
    int End() {
        if (release_ >= 0) {
            ::close(release_);
            release_ = -1;
        }
        if (pid_ <= 0) {
            return -1;
        }
        int status = Reap(pid_);
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
    int release_ = -1;
    bool ready_ = false;
};

}  // namespace testing_support
