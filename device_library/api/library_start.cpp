// The starts of the library and the exports' part in them.
#include "api/library_start.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "core/device_mutexes.h"
#include "core/library_state.h"
#include "discovery/table_routines.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace zorvex {

struct Start {
    explicit Start(uint64_t number) : number(number) {}
    // The start's last holder: see the stop through if nobody has.
    ~Start();
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    const uint64_t number;
    std::atomic<bool> stopped{false};
};

namespace {

// Touched only under `lock`, the start lock.
struct Starts {
    std::mutex lock;
    std::shared_ptr<Start> running;  // none from a stop to the next start
    uint64_t latest = 0;             // the number of the latest start
    bool owed = false;               // the latest start stopped and its leftovers are still there
};

Starts& Book() {
    // Never destroyed, as the library state: the unload hook stops the
    // library after static destructors may have run.
    alignas(Starts) static unsigned char storage[sizeof(Starts)];
    static auto* starts = new (storage) Starts;
    return *starts;
}

}  // namespace

void DropStoppedTable() {
    CloseAllDevicesAndLayer();
    DropDeviceMutexes();
}

Start::~Start() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    if (!book.owed || book.latest != number) {
        return;  // seen through already, or a new start took it on
    }
    DropStoppedTable();
    // Nothing of this start waits on the handle any more.
    if (HANDLE mutex = State().apiMutex.exchange(nullptr)) {
        CloseHandle(mutex);
    }
    book.owed = false;
}

int BeginStart(int (*start)()) {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    if (book.owed) {
        // Exports of the stopped start may still wait on the library
        // mutex's handle: it stays, for this start.
        DropStoppedTable();
        book.owed = false;
    }
    if (!book.running) {
        book.running = std::make_shared<Start>(++book.latest);
    }
    return start();
}

Stop::Stop() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    State().started = false;
    start_ = std::move(book.running);
    if (start_) {
        start_->stopped = true;
    }
    book.owed = true;
}

Stop::~Stop() = default;

void Stop::DropTable() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    if (start_ && book.latest == start_->number) {
        DropStoppedTable();
    }
}

TableWideHold::TableWideHold() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    if (State().started && book.running) {
        start_ = book.running;
        mutex_ = State().apiMutex;
    }
}

TableWideHold::~TableWideHold() {
    Release();
}

TableWideHold::Entry TableWideHold::Take(DWORD milliseconds) {
    held_ = start_ && TakeMutex(mutex_, milliseconds);
    if (!held_) {
        return Entry::NotHad;
    }
    return Stopped() ? Entry::Overtaken : Entry::Held;
}

void TableWideHold::Release() {
    if (held_) {
        ReleaseMutex(mutex_);
        held_ = false;
    }
}

bool TableWideHold::Stopped() const {
    return !start_ || start_->stopped;
}

}  // namespace zorvex
