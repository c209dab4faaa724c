// Child processes for tests that need a second process on the same state
// directory. The parent's registry connection is closed first, so the child
// opens its own instead of sharing one across fork().
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/registry_volatile.h"

namespace testing_support {

// Runs body in a child process; its result is the child's exit status. The
// child dies with the test, so a killed run leaves no writer behind.
inline pid_t Spawn(const std::function<int()>& body) {
    platform::CloseRegistryDatabase();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        _exit(body());
    }
    return pid;
}

// The child's exit status, or 128 + the signal that ended it.
inline int Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
