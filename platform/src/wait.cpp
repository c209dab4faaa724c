// The waiting machinery: the namespace page shared by all processes of one
// state directory, the wait loop, and the virtual-time scheduling described
// in platform/clock.h.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/wait_faults.h"
#include "platform/wait_stats.h"
#include "private_folder.h"
#include "state_folder.h"
#include "sync_core.h"
#include "win32/error.h"
#include "win32/sync.h"

namespace platform::sync {
namespace {

// How long a waiter sleeps at most before it looks again: bounds how late
// it notices an owner process that died (nobody can tell it).
constexpr int64_t kSliceMicros = 50000;

constexpr uint32_t kPageMagic = 0x54565850;  // "TVXP"
constexpr uint32_t kPageVersion = 2;

// The shared page. Its layout is only ever shared between processes of the
// same build on the same machine, hence the host's own mutex type.
struct NamespacePage {
    uint32_t magic;
    uint32_t version;
    std::atomic<uint32_t> changes;  // futex word
    // Threads asleep on the word: a change with none asleep wakes nobody,
    // so a mutex released with no waiter costs no system call.
    std::atomic<uint32_t> sleepers;
    pthread_mutex_t guard;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4);
static_assert(offsetof(NamespacePage, changes) == 8);
static_assert(offsetof(NamespacePage, sleepers) == 12);
static_assert(offsetof(NamespacePage, guard) == 16);

struct Namespace {
    NamespacePage* page = nullptr;
    int fd = -1;  // the page file, also locked (flock) to serialise the namespace
    std::string directory;
    int folder = -1;  // the objects folder as it was judged: every file is reached through it
    DWORD failure = ERROR_SUCCESS;  // why the directory is unusable
    std::mutex lock;                // flock does not exclude threads sharing the descriptor
};

// A file of the objects folder, never reached through a link: only a
// regular file of this user is taken. -1 with *error set otherwise
// (ERROR_FILE_NOT_FOUND when it does not exist).
int OpenOwnFile(int folder, const std::string& name, int flags, struct stat* st, DWORD* error) {
    int fd = ::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | flags, 0600);
    if (fd < 0) {
        *error = StateFileError(errno);
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) {
        ::close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

void InitialisePage(NamespacePage* page) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // A process killed while holding the guard must not lock everyone out.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&page->guard, &attr);
    pthread_mutexattr_destroy(&attr);
    page->changes.store(0);
    page->sleepers.store(0);
    page->version = kPageVersion;
    page->magic = kPageMagic;
}

// Opens (creating when needed) the page file under the state directory.
bool OpenSharedPage(Namespace& ns) {
    const StatePlace place = NamedObjectPlace();
    const int folder = OpenStateFileFolder(place.path, place.named, &ns.failure);
    if (folder < 0) {
        return false;
    }
    // Used whatever its names: processes keep it open without a lock, so
    // nobody can tell that it is unused, and the stations of a hard-linked
    // copy of the state folder that share an object must share its guard.
    struct stat st {};
    int fd = OpenOwnFile(folder, "~namespace", O_CREAT, &st, &ns.failure);
    if (fd < 0) {
        ::close(folder);
        return false;
    }
    ::flock(fd, LOCK_EX);
    size_t size = sizeof(NamespacePage);
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && (static_cast<size_t>(st.st_size) >= size ||
                                  (ns.failure = ReserveObjectFile(fd, size)) == ERROR_SUCCESS)) {
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (map == MAP_FAILED) {
        if (ns.failure == ERROR_SUCCESS) {
            ns.failure = ERROR_ACCESS_DENIED;
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
        ::close(folder);
        return false;
    }
    auto* page = static_cast<NamespacePage*>(map);
    // A page left half made by a killed process is made again; a whole
    // one is kept, even if its guard's holder died (the guard is robust).
    if (page->magic != kPageMagic || page->version != kPageVersion) {
        InitialisePage(page);
    }
    ::flock(fd, LOCK_UN);
    ns.page = page;
    ns.fd = fd;
    ns.directory = place.path;
    ns.folder = folder;
    return true;
}

Namespace& TheNamespace() {
    static Namespace* ns = [] {
        auto* n = new Namespace;  // outlives static destructors
        if (!OpenSharedPage(*n)) {
            // Without a usable state directory unnamed objects still work
            // within the process.
            void* map = ::mmap(nullptr, sizeof(NamespacePage), PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            n->page = static_cast<NamespacePage*>(map);
            InitialisePage(n->page);
        }
        return n;
    }();
    return *ns;
}

uint32_t* FutexWord() {
    return reinterpret_cast<uint32_t*>(&TheNamespace().page->changes);
}

int64_t RealMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

timespec MonotonicTimespec(int64_t micros) {
    return {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
}

// The kernel's default timer slack (50 us) would end every timed wait that
// late; a thread that waits on the platform asks for none.
void AskForExactWakeUps() {
    thread_local bool asked = false;
    if (!asked) {
        asked = true;
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
}

// Sleeps while the word still reads `seen`, at most until the real
// monotonic instant untilMicros (steady_clock is CLOCK_MONOTONIC, the
// clock FUTEX_WAIT_BITSET takes an absolute time on), so a wait woken
// early and put back to sleep does not add up lateness.
void FutexWait(uint32_t seen, int64_t untilMicros) {
    AskForExactWakeUps();
    std::atomic<uint32_t>& sleepers = TheNamespace().page->sleepers;
    sleepers.fetch_add(1);
    timespec until = MonotonicTimespec(untilMicros);
    ::syscall(SYS_futex, FutexWord(), FUTEX_WAIT_BITSET, seen, &until, nullptr,
              FUTEX_BITSET_MATCH_ANY);
    sleepers.fetch_sub(1);
}

uint64_t StartTimeOf(int32_t pid, char* state) {
    // Read with plain calls: the first use of a C++ stream costs a process
    // about a millisecond, and every process waits at least once.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) {
        return 0;
    }
    // After the command name: state is the first field, start time the 20th.
    ++at;
    for (int i = 0; i < 20; ++i) {
        while (*at == ' ') {
            ++at;
        }
        if (*at == '\0') {
            return 0;
        }
        if (i == 0 && state) {
            *state = *at;
        }
        if (i == 19) {
            return std::strtoull(at, nullptr, 10);
        }
        at = std::strchr(at, ' ');
        if (at == nullptr) {
            return 0;
        }
    }
    return 0;
}

// --- virtual-time scheduling ---

struct Waiter {
    int64_t deadline;  // monotonic micros; INT64_MAX for none
    uint32_t checked = 0;
    bool settled = false;  // blocked after looking at the counter value checked
};

struct Scheduler {
    std::mutex lock;
    int counted = 0;
    std::vector<Waiter*> waiters;
};

Scheduler& Sched() {
    static Scheduler* s = new Scheduler;
    return *s;
}

// The earliest deadline among the waiters, read without the scheduler's
// lock by the clock as it moves.
std::atomic<int64_t> earliestDeadline{INT64_MAX};

// With the scheduler's lock held, after its waiters changed.
void NoteDeadlines(const Scheduler& s) {
    int64_t earliest = INT64_MAX;
    for (const Waiter* w : s.waiters) {
        earliest = std::min(earliest, w->deadline);
    }
    earliestDeadline.store(earliest);
}

// How far past their ends this thread's sleeps on the real clock ran.
thread_local int64_t sleepLateMicros = 0;

// Wake calls made by this process.
std::atomic<uint64_t> wakeCalls{0};

// A Sleep on the real clock, to the real monotonic instant untilMicros
// (INT64_MAX: for ever), never woken by the changes of other objects.
void SleepUntil(int64_t untilMicros) {
    if (untilMicros == INT64_MAX) {
        for (;;) {
            ::pause();
        }
    }
    sleepLateMicros += platform::WaitUntilRealMicros(untilMicros);
}

// With the scheduler's lock held: when every counted thread is blocked and
// has looked since the last change, jump to the earliest deadline.
void AdvanceWhenIdle(Scheduler& s) {
    if (!ClockIsVirtual() || static_cast<int>(s.waiters.size()) != s.counted) {
        return;
    }
    uint32_t now = TheNamespace().page->changes.load();
    int64_t next = INT64_MAX;
    for (const Waiter* w : s.waiters) {
        if (!w->settled || w->checked != now) {
            return;
        }
        next = std::min(next, w->deadline);
    }
    int64_t at = MonotonicMicros();
    if (next != INT64_MAX && next > at) {
        AdvanceVirtualClock(next - at);
    }
}

// Per-thread platform state; its destructor runs as the thread ends.
struct ThreadState {
    bool counted = false;
    std::vector<std::shared_ptr<Waitable>> owned;
    std::shared_ptr<ThreadObject> thread;
    uint32_t exitCode = 0;

    ~ThreadState() {
        if (!owned.empty()) {
            std::vector<std::shared_ptr<Waitable>> dropped;
            {
                Caller self = Self();
                Guard guard;
                dropped.swap(owned);
                for (auto& mutex : dropped) {
                    mutex->OwnerEnded(self);
                }
            }
            // Dropped here, outside the guard, and before the thread's
            // handle is signalled: whoever waits for the thread finds its
            // mutexes free and their names gone when nobody else holds them.
            dropped.clear();
            NotifyChange();
        }
        if (thread) {
            {
                Guard guard;
                thread->End(exitCode);
            }
            NotifyChange();
        }
        if (counted) {
            Scheduler& s = Sched();
            std::lock_guard lock(s.lock);
            --s.counted;
            AdvanceWhenIdle(s);
        }
    }
};

// Set once the thread's state is gone: a library unloaded at process exit
// still takes and releases its mutex on the main thread after the
// thread-local state was destroyed; it then gets a fresh, untracked state.
thread_local bool stateGone = false;

struct GoneMarker {
    ~GoneMarker() { stateGone = true; }
};

ThreadState& Me() {
    // The marker is made first, so it is destroyed after the state.
    static thread_local GoneMarker marker;
    static thread_local ThreadState state;
    if (stateGone) {
        static thread_local ThreadState* late = nullptr;
        if (late == nullptr) {
            late = new ThreadState;  // kept: nothing runs after it on this thread
        }
        return *late;
    }
    return state;
}

}  // namespace

namespace {

// Bumped in the child of every fork, where each thread's ids change.
std::atomic<uint32_t> forks{0};

}  // namespace

// Every wait and release asks, so each thread keeps its answer (two system
// calls and a read of /proc otherwise) until the process forks.
Caller Self() {
    static const bool watching = [] {
        pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
        return true;
    }();
    (void)watching;
    static std::atomic<int32_t> cachedPid{0};
    static std::atomic<uint64_t> cachedStart{0};
    thread_local uint32_t knownForks = UINT32_MAX;
    thread_local Caller known{};
    if (knownForks == forks.load(std::memory_order_relaxed)) {
        return known;
    }
    int32_t pid = ::getpid();
    if (cachedPid.load() != pid) {
        cachedStart.store(StartTimeOf(pid, nullptr));
        cachedPid.store(pid);
    }
    known = Caller{pid, static_cast<int32_t>(::gettid()), cachedStart.load()};
    knownForks = forks.load(std::memory_order_relaxed);
    return known;
}

Guard::Guard() {
    pthread_mutex_t* g = &TheNamespace().page->guard;
    if (pthread_mutex_lock(g) == EOWNERDEAD) {
        // Its holder died inside a few field writes; the state stays usable.
        pthread_mutex_consistent(g);
    }
}

Guard::~Guard() {
    pthread_mutex_unlock(&TheNamespace().page->guard);
}

int64_t EarliestDeadline() {
    return earliestDeadline.load();
}

void NotifyChange() {
    NamespacePage* page = TheNamespace().page;
    page->changes.fetch_add(1);
    // A sleeper counted after this load read the word after the change
    // above (both sequentially consistent), so its sleep ends at once.
    if (page->sleepers.load() != 0) {
        wakeCalls.fetch_add(1, std::memory_order_relaxed);
        ::syscall(SYS_futex, FutexWord(), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
}

const std::string& ObjectsDirectory() {
    return TheNamespace().directory;
}

int ObjectsFolder() {
    return TheNamespace().folder;
}

DWORD ObjectsDirectoryError() {
    return TheNamespace().failure;
}

int OpenObjectFile(const std::string& name, bool create, DWORD* error) {
    const int folder = ObjectsFolder();
    struct stat st {};
    int fd = OpenOwnFile(folder, name, create ? O_CREAT : 0, &st, error);
    // The objects folder is closed to others: only this user gave the file
    // its other names, as a hard-linked copy of the state folder (cp -al)
    // does. An object nobody holds is made anew under our name alone, so
    // the two folders' stations share none; one that is held is used.
    if (fd < 0 || st.st_nlink == 1 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fd;
    }
    ::unlinkat(folder, name.c_str(), 0);
    ::close(fd);
    if (!create) {
        *error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    return OpenOwnFile(folder, name, O_CREAT | O_EXCL, &st, error);
}

DWORD ReserveObjectFile(int fd, size_t size) {
    int error = StateWriteFault();
    if (error == 0) {
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    }
    return StateFileError(error);
}

NamespaceLock::NamespaceLock() {
    Namespace& ns = TheNamespace();
    ns.lock.lock();
    if (ns.fd >= 0) {
        ::flock(ns.fd, LOCK_EX);
    }
}

NamespaceLock::~NamespaceLock() {
    Namespace& ns = TheNamespace();
    if (ns.fd >= 0) {
        ::flock(ns.fd, LOCK_UN);
    }
    ns.lock.unlock();
}

void NoteOwned(std::shared_ptr<Waitable> mutex) {
    Me().owned.push_back(std::move(mutex));
}

void NoteReleased(const Waitable* mutex) {
    auto& owned = Me().owned;
    auto it = std::find_if(owned.begin(), owned.end(),
                           [mutex](const auto& m) { return m.get() == mutex; });
    if (it != owned.end()) {
        // The handle the caller released through still holds the object, so
        // this is never the last reference.
        owned.erase(it);
    }
}

void CountThisThread() {
    ThreadState& me = Me();
    if (!me.counted) {
        Scheduler& s = Sched();
        std::lock_guard lock(s.lock);
        ++s.counted;
        me.counted = true;
    }
}

void CountNewThread() {
    Scheduler& s = Sched();
    std::lock_guard lock(s.lock);
    ++s.counted;
}

void AdoptCount() {
    Me().counted = true;
}

void DropCount() {
    Scheduler& s = Sched();
    std::lock_guard lock(s.lock);
    --s.counted;
    AdvanceWhenIdle(s);
}

void BindThread(std::shared_ptr<ThreadObject> thread) {
    Me().thread = std::move(thread);
}

void SetExitCode(uint32_t code) {
    Me().exitCode = code;
}

namespace {

// With the guard held: takes what the wait asks for, if it can.
bool TryTake(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, bool probe,
             const Caller& self, uint32_t* result) {
    if (objects.empty()) {
        return false;
    }
    if (!all) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->Ready(self, probe)) {
                bool abandoned = objects[i]->Take(self);
                *result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<uint32_t>(i);
                return true;
            }
        }
        return false;
    }
    for (const auto& object : objects) {
        if (!object->Ready(self, probe)) {
            return false;
        }
    }
    *result = WAIT_OBJECT_0;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->Take(self) && *result == WAIT_OBJECT_0) {
            *result = WAIT_ABANDONED_0 + static_cast<uint32_t>(i);
        }
    }
    return true;
}

}  // namespace

uint32_t Wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool all,
              uint32_t milliseconds) {
    CountThisThread();
    Namespace& ns = TheNamespace();
    Scheduler& sched = Sched();
    const Caller self = Self();
    const bool timed = milliseconds != INFINITE;
    const int64_t span = static_cast<int64_t>(milliseconds) * 1000;
    const int64_t deadline = timed ? MonotonicMicros() + span : INT64_MAX;
    // The real-time bound: on virtual time it keeps a wait from hanging,
    // and it holds a wait to its time-out across a switch of clock modes.
    const int64_t realDeadline = timed ? RealMicros() + span : INT64_MAX;

    uint32_t result = WAIT_TIMEOUT;
    if (objects.empty() && !ClockIsVirtual()) {
        SleepUntil(realDeadline);  // a Sleep: only time can end it
        return result;
    }
    // The first look asks too, so that on virtual time a dead owner is
    // found before the clock can jump past the deadline. What is free is
    // taken at once, without joining the scheduler's waiters.
    {
        Guard guard;
        if (TryTake(objects, all, true, self, &result)) {
            return result;
        }
    }
    Waiter me{deadline};
    {
        std::lock_guard lock(sched.lock);
        sched.waiters.push_back(&me);
        NoteDeadlines(sched);
    }
    bool probe = false;
    int64_t lastProbe = RealMicros();
    for (;;) {
        {
            std::lock_guard lock(sched.lock);
            me.settled = false;
        }
        uint32_t seen = ns.page->changes.load();
        {
            Guard guard;
            if (TryTake(objects, all, probe, self, &result)) {
                break;
            }
        }
        if (timed && MonotonicMicros() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        const int64_t realNow = RealMicros();
        int64_t until = realNow + kSliceMicros;
        if (timed) {
            if (realDeadline <= realNow) {
                // Virtual time fell behind real time: catch up and time out.
                int64_t behind = deadline - MonotonicMicros();
                if (ClockIsVirtual() && behind > 0) {
                    AdvanceVirtualClock(behind);
                }
                result = WAIT_TIMEOUT;
                break;
            }
            until = std::min(until, realDeadline);
        }
        {
            std::lock_guard lock(sched.lock);
            me.checked = seen;
            me.settled = true;
            AdvanceWhenIdle(sched);
        }
        FutexWait(seen, until);
        // Every slice, however busy the counter, the next look also asks
        // whether owners in other processes are still alive.
        int64_t now = RealMicros();
        probe = now - lastProbe >= kSliceMicros;
        if (probe) {
            lastProbe = now;
        }
    }
    std::lock_guard lock(sched.lock);
    std::erase(sched.waiters, &me);
    NoteDeadlines(sched);
    return result;
}

}  // namespace platform::sync

uint64_t platform::WakeCalls() {
    return platform::sync::wakeCalls.load();
}

int64_t platform::ThreadSleepLateMicros() {
    return platform::sync::sleepLateMicros;
}

// A sleeping thread wakes some tens of microseconds late even with the
// smallest timer slack, and the library's poll pauses and the emulated
// devices' round trips are many and short: the last stretch is spun.
int64_t platform::WaitUntilRealMicros(int64_t dueMicros) {
    constexpr int64_t kSpinMicros = 100;
    platform::sync::AskForExactWakeUps();
    timespec until = platform::sync::MonotonicTimespec(dueMicros - kSpinMicros);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    int64_t now = platform::sync::RealMicros();
    while (now < dueMicros) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();  // a yield here would hand the core away for longer than is left
#endif
        now = platform::sync::RealMicros();
    }
    return now - dueMicros;
}
