// Inside the platform: what mutexes, events and threads share. Every
// waitable object's state changes under one guard (a robust, process-shared
// mutex in the namespace page of the state directory), and every change
// bumps one counter there that waiters in all processes sleep on. One guard
// makes a wait for all of several objects atomic; one counter lets a thread
// wait for any mix of objects of any process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/handles.h"

namespace platform::sync {

// Who holds a mutex: a thread of a process. start tells a process from a
// later one that got the same id.
struct Caller {
    int32_t pid;
    int32_t tid;
    uint64_t start;
    bool operator==(const Caller&) const = default;
};
Caller Self();

// Holds the guard over all waitable state.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Tells every waiter of every process to look again. Call after a change.
void NotifyChange();
// The earliest deadline (monotonic micros) of a timed wait in progress in
// this process; INT64_MAX when none. Moving virtual time short of it
// changes nothing any waiter looks at.
int64_t EarliestDeadline();

class Waitable : public KernelObject {
public:
    // Both are called with the guard held. probeOwners: the waiter has
    // seen no change for a while; look whether an owner in another process
    // has died.
    virtual bool Ready(const Caller& self, bool probeOwners) = 0;
    // Takes the object for self; true when that took an abandoned mutex.
    virtual bool Take(const Caller& self) = 0;
    // The owning thread self is ending; give up what it holds.
    virtual void OwnerEnded(const Caller& /*self*/) {}
};

// The wait behind WaitForSingleObject, WaitForMultipleObjects and Sleep
// (no objects). Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or
// WAIT_TIMEOUT.
uint32_t Wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool all,
              uint32_t milliseconds);

// A mutex the calling thread has come to own, and one it no longer owns;
// both called with the guard held. At thread end each one still listed is
// told OwnerEnded.
void NoteOwned(std::shared_ptr<Waitable> mutex);
void NoteReleased(const Waitable* mutex);

// Counts the calling thread for virtual time from now on (see clock.h).
void CountThisThread();
// Counts a thread about to be created, before it runs; the new thread
// calls AdoptCount as it starts, or the creator DropCount if it failed.
void CountNewThread();
void AdoptCount();
void DropCount();

// A thread made by CreateThread; signalled when it ends.
class ThreadObject : public Waitable {
public:
    bool Ready(const Caller&, bool) override { return ended_; }
    bool Take(const Caller&) override { return false; }
    bool Ended() const { return ended_; }
    uint32_t ExitCode() const { return exitCode_; }
    // With the guard held.
    void End(uint32_t code) {
        exitCode_ = code;
        ended_ = true;
    }

private:
    bool ended_ = false;
    uint32_t exitCode_ = 0;
};
// Ties the calling (new) thread to its object: at its end the object is
// signalled with the exit code set by SetExitCode.
void BindThread(std::shared_ptr<ThreadObject> thread);
void SetExitCode(uint32_t code);

// The folder of named objects, and a lock over creating, opening and
// deleting them across threads and processes. Empty when the state
// directory is unusable (only unnamed objects work then).
const std::string& ObjectsDirectory();
// The objects folder's descriptor, as it was judged: every object file is
// opened and removed through it, so a folder moved away and replaced by a
// link afterwards is never written through.
int ObjectsFolder();
// Why the folder is unusable when ObjectsDirectory() is empty: the
// folder's rule broken (ERROR_ACCESS_DENIED), no room on its disk, ...
DWORD ObjectsDirectoryError();
// Opens a named object's file (name, in the objects folder), never through a link:
// only a regular file of this user is taken. One with other names that
// nobody holds is made anew. -1 with *error set otherwise
// (ERROR_FILE_NOT_FOUND when it does not exist).
int OpenObjectFile(const std::string& name, bool create, DWORD* error);
// Reserves the blocks of a new object file before it is mapped, so that a
// full disk fails here (ERROR_DISK_FULL) instead of as a fault when the
// map is written.
DWORD ReserveObjectFile(int fd, size_t size);
class NamespaceLock {
public:
    NamespaceLock();
    ~NamespaceLock();
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
};

}  // namespace platform::sync
