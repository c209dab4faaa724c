// Threads behind CreateThread: detached host threads whose handle object is
// signalled when they end, after the mutexes they still own are abandoned.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>

#include "platform/handles.h"
#include "sync_core.h"
#include "win32/error.h"
#include "win32/thread.h"

namespace {

// Runs each new thread as a detached pthread tied to the ThreadObject behind its handle.
// CreateThread passes a shared Start block to Run and blocks until Run has bound the object and
// published its id. The exit code is stored by SetExitCode, after a return or in ExitThread, and
// reaches the object as the thread ends. This counter covers threads from just before creation
// until Run unwinds.
std::atomic<int> running{0};

// Counts the thread out as its routine returns, also through ExitThread.
struct Running {
    // Runs before the thread-local state is destroyed, so the count drops before the handle is
    // signalled.
    ~Running() { running.fetch_sub(1); }
};

struct Start {
    std::shared_ptr<platform::sync::ThreadObject> thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::atomic<DWORD> id{0};
};

void* Run(void* raw) {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    {
        // Shared with the creator, which waits for the id.
        std::unique_ptr<std::shared_ptr<Start>> holder(static_cast<std::shared_ptr<Start>*>(raw));
        // Run's own reference keeps the block alive through notify_one, even if the creator has
        // already woken and returned.
        Start& start = **holder;
        platform::sync::AdoptCount();
        platform::sync::BindThread(start.thread);
        // Copied out because the block may be freed before the routine is called.
        routine = start.routine;
        parameter = start.parameter;
        // Stored last: the creator goes on once this is nonzero and relies on the binding above
        // being done.
        start.id.store(static_cast<DWORD>(::gettid()));
        start.id.notify_one();
    }
    Running counted;
    platform::sync::SetExitCode(routine(parameter));
    return nullptr;
}

}  // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
    if (routine == nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::sync::CountThisThread();
    auto start = std::make_shared<Start>();
    start->thread = std::make_shared<platform::sync::ThreadObject>();
    start->routine = routine;
    start->parameter = parameter;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        // pthread_attr_setstacksize refuses sizes below the minimum, so small requests are raised
        // to it; zero keeps the default.
        pthread_attr_setstacksize(&attr, stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)
                                             ? static_cast<size_t>(PTHREAD_STACK_MIN)
                                             : stackSize);
    }
    // Counted before it runs, so virtual time cannot move while it starts.
    platform::sync::CountNewThread();
    pthread_t host;
    auto* shared = new std::shared_ptr<Start>(start);
    // Raised before the thread exists, so that its own decrement cannot come first.
    running.fetch_add(1);
    int failed = pthread_create(&host, &attr, Run, shared);
    pthread_attr_destroy(&attr);
    if (failed) {
        // Run never started, so the reference it would have freed is still owned here.
        delete shared;
        running.fetch_sub(1);
        platform::sync::DropCount();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    start->id.wait(0);
    if (threadId) {
        *threadId = start->id.load();
    }
    SetLastError(ERROR_SUCCESS);
    // Run copied this pointer before publishing the id, so the move does not race with it.
    return platform::AddHandle(std::move(start->thread));
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::gettid());
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto object = platform::FindHandleAs<platform::sync::ThreadObject>(thread);
    if (!object || exitCode == nullptr) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // End writes the code and the ended flag under this guard, so both are read as one state.
    platform::sync::Guard guard;
    *exitCode = object->Ended() ? object->ExitCode() : STILL_ACTIVE;
    return TRUE;
}

int platform::RunningThreads() {
    return running.load();
}

void ExitThread(DWORD exitCode) {
    // Must come before pthread_exit, whose unwinding skips the SetExitCode call in Run.
    platform::sync::SetExitCode(exitCode);
    pthread_exit(nullptr);
}
