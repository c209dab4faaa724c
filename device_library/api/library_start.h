// One start of the library, from the ZorvexInit that makes it to the
// ZorvexExit that ends it, and a table-wide export's part in it.
//
// A stop is seen by every export from the moment it begins: the exit marks
// its start stopped and refuses new exports in one step, under the start
// lock that admits them, so no export slips in between. An export admitted
// before tests the mark again once it holds the library mutex, before its
// work, and after it. What the stopped start leaves (its table with the
// handles, the kept device mutexes, the Windows 9x layer, the library
// mutex's handle) goes once nothing of that start runs any more: in the
// exit, when it had the library mutex or found nobody inside; else in the
// last export of that start to leave, or in the next ZorvexInit, whichever
// comes first. Never after a new start: it would take that start's table.
#pragma once

#include <memory>

#include "win32/types.h"

namespace zorvex {

struct Start;

// ZorvexInit's steps under the start lock: what a stopped start still owes
// goes first (its table, never the library mutex's handle, which the new
// start takes on), then `start` runs, returning whether the library runs.
int BeginStart(int (*start)());

// ZorvexExit's steps once the count of starts reached 0.
class Stop {
public:
    // Marks the running start stopped: every export admitted from now on is
    // refused, and every one admitted before sees the stop.
    Stop();
    // Lets go of the start: when nothing of it runs any more, what it left
    // goes now; else it goes with the last of its exports to leave, or at
    // the next ZorvexInit.
    ~Stop();
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    // The teardown, with the library mutex held by the exit: its table
    // goes now, unless a new start came meanwhile.
    void DropTable();

private:
    std::shared_ptr<Start> start_;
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
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// What a stopped start built goes: the table with its handles, the kept
// device mutexes and the library's hold on the Windows 9x layer.
void DropStoppedTable();

}  // namespace zorvex
