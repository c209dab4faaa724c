// One start of the library, from the ZorvexInit that makes it to the
// ZorvexExit that ends it, and a table-wide export's part in it.
//
// Each start owns what its exports and threads stop by: its handle of the
// library mutex and its stop mark with the stop event (core/thread_list.h).
// They go with the start's last holder, so a stop that finishes after a
// newer start began touches none of the newer start's objects, and a call
// of an older start lets go of the library mutex through a handle that is
// still open.
//
// A stop is seen by every export from the moment it begins: the exit
// lowers the count of starts, and when it reaches 0 marks its start
// stopped and refuses new exports, in one step under the start lock that
// admits them and that ZorvexInit takes, so no export and no start slips in
// between. An export admitted before tests the mark again once it holds the
// library mutex, before its work, and after it. What the stopped start
// leaves (its table with the handles, the kept device mutexes, the Windows
// 9x layer) goes once nothing of that start runs any more: in the exit,
// when it had the library mutex or found nobody inside; else in the last
// export of that start to leave, or in the next ZorvexInit, whichever comes
// first. Never after a new start: it would take that start's table.
#pragma once

#include <memory>

#include "win32/types.h"

namespace zorvex {

struct Start;

// ZorvexInit under the start lock: raises the count of starts; what a
// stopped start still owes goes first (its table), then, when no start
// runs, a new one is made with its own library mutex handle and stop
// event. Returns whether the library runs (1) or not (0, the library
// error saying why).
int BeginStart();

// ZorvexExit's part under the start lock, and the start it stops.
class Stop {
public:
    // Lowers the count of starts; when it reached 0, marks the running
    // start stopped: every export admitted from now on is refused, every
    // one admitted before sees the stop, and the start's threads are told
    // to end (its stop event signalled).
    Stop();
    // Lets go of the start: when nothing of it runs any more, what it left
    // goes now; else it goes with the last of its exports to leave, or at
    // the next ZorvexInit.
    ~Stop();
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    // Whether this exit brought the count to 0: the library stops.
    bool Last() const { return last_; }
    // Waits up to `milliseconds` for the library mutex through the stopped
    // start's own handle; true when held (then LetGo follows).
    bool Hold(DWORD milliseconds);
    // The teardown, with the library mutex held: the stopped start's table
    // goes now, unless a new start came meanwhile.
    void DropTable();
    void LetGo();

private:
    std::shared_ptr<Start> start_;
    bool last_ = false;
};

// A table-wide export's part in the start it was admitted to. Refused
// once a stop has begun (or when the library did not start). The library
// mutex is taken through the handle of that start, which stays open until
// every export of it has left.
class TableWideHold {
public:
    enum class Entry {
        Held,       // the library mutex is held, and no stop has begun
        NotHad,     // the library mutex was not had within the wait
        Overtaken,  // the stop began while this export waited
    };

    TableWideHold();
    // Releases the library mutex if held, then leaves the start (the last
    // export of a stopped start finishes its stop here).
    ~TableWideHold();
    TableWideHold(const TableWideHold&) = delete;
    TableWideHold& operator=(const TableWideHold&) = delete;

    bool Admitted() const { return start_ != nullptr; }
    // Waits for the library mutex (an admitted export only), then tests the
    // stop again.
    Entry Take(DWORD milliseconds);
    void Release();
    // The stop of this export's start has begun (a new start after it
    // included); true for a refused export.
    bool Stopped() const;

private:
    std::shared_ptr<Start> start_;
    bool held_ = false;
};

// What a stopped start built goes: the table with its handles, the kept
// device mutexes and the library's hold on the Windows 9x layer.
void DropStoppedTable();

}  // namespace zorvex
