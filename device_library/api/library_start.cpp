// The starts of the library and the exports' part in them.
#include "api/library_start.h"

#include <cstdint>
#include <mutex>
#include <new>

#include "core/device_mutexes.h"
#include "core/library_state.h"
#include "core/thread_list.h"
#include "discovery/table_routines.h"
#include "disk/data_write.h"
#include "monitor/notification_thread.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace zorvex {

struct Start {
    Start(uint64_t number, HANDLE apiMutex, std::shared_ptr<StartMark> mark)
        : number(number), apiMutex(apiMutex), mark(std::move(mark)) {}
    // The start's last holder: sees the stop through if nobody has, and
    // closes the start's own handle.
    ~Start();
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    bool Stopped() const { return mark->IsSet(); }

    const uint64_t number;
    const HANDLE apiMutex;                  // this start's own handle of the library mutex
    const std::shared_ptr<StartMark> mark;  // shared with the threads started under it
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

// A start's own objects: a handle of the library mutex (opened, or made
// when no process has it) and its stop mark with the event. Null when one
// cannot be made, the library error then saying which.
std::shared_ptr<Start> MakeStart(uint64_t number) {
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kApiMutexName);
    if (!mutex) {
        mutex = CreateMutexA(nullptr, FALSE, kApiMutexName);
    }
    if (!mutex) {
        SetMutexFailure(GetLastError(), kZorvexErrorNoApiMutex);
        return nullptr;
    }
    std::shared_ptr<StartMark> mark(new (std::nothrow) StartMark);
    std::shared_ptr<Start> start;
    if (mark && mark->Made()) {
        start.reset(new (std::nothrow) Start(number, mutex, mark));
    }
    if (!start) {
        CloseHandle(mutex);
        SetLibraryError(kZorvexErrorNoStopEvent);
    }
    return start;
}

}  // namespace

void DropStoppedTable() {
    CloseAllDevicesAndLayer();
    DropDeviceMutexes();
}

Start::~Start() {
    {
        Starts& book = Book();
        std::lock_guard<std::mutex> hold(book.lock);
        if (book.owed && book.latest == number) {
            DropStoppedTable();
            book.owed = false;
        }
    }
    // Nothing of this start waits on its handle any more.
    CloseHandle(apiMutex);
}

int BeginStart() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    InterlockedIncrement(&State().references);
    if (book.owed) {
        // Exports of the stopped start may still run: they hold its own
        // handle and mark, which stay theirs.
        DropStoppedTable();
        book.owed = false;
    }
    if (!book.running) {
        std::shared_ptr<Start> start = MakeStart(book.latest + 1);
        if (!start) {
            State().started = false;
            return 0;
        }
        book.latest = start->number;
        book.running = start;
        AllowPolling(start->mark);
        AllowDataWrites(start->mark);
    }
    State().started = true;
    return 1;
}

Stop::Stop() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    if (InterlockedDecrement(&State().references) != 0) {
        return;
    }
    last_ = true;
    State().started = false;
    start_ = std::move(book.running);
    if (start_) {
        start_->mark->Set();
    }
    book.owed = true;
}

Stop::~Stop() = default;

bool Stop::Hold(DWORD milliseconds) {
    if (!start_) {
        return false;
    }
    DWORD waited = WaitForSingleObject(start_->apiMutex, milliseconds);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void Stop::DropTable() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    if (start_ && book.latest == start_->number) {
        DropStoppedTable();
    }
}

void Stop::LetGo() {
    if (start_) {
        ReleaseMutex(start_->apiMutex);
    }
}

TableWideHold::TableWideHold() {
    Starts& book = Book();
    std::lock_guard<std::mutex> hold(book.lock);
    if (State().started && book.running) {
        start_ = book.running;
    }
}

TableWideHold::~TableWideHold() {
    Release();
}

TableWideHold::Entry TableWideHold::Take(DWORD milliseconds) {
    held_ = start_ && TakeMutex(start_->apiMutex, milliseconds);
    if (!held_) {
        return Entry::NotHad;
    }
    return Stopped() ? Entry::Overtaken : Entry::Held;
}

void TableWideHold::Release() {
    if (held_) {
        ReleaseMutex(start_->apiMutex);
        held_ = false;
    }
}

bool TableWideHold::Stopped() const {
    return !start_ || start_->Stopped();
}

}  // namespace zorvex
