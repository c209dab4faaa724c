// Named mutexes between processes: a second program (sync_helper) shares
// them through the state directory. These run on the real clock: virtual
// time is per process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/test_state.h"
#include "win32/windows.h"

extern char** environ;

namespace {

// Starts sync_helper with args, behind the words of before when given (a
// program that runs it); *out, when given, reads its stdout.
pid_t Spawn(std::vector<std::string> args, FILE** out = nullptr,
            const std::vector<std::string>& before = {}) {
    args.insert(args.begin(), SYNC_HELPER);
    args.insert(args.begin(), before.begin(), before.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (out) {
        EXPECT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        ::close(pipeFds[1]);
        *out = ::fdopen(pipeFds[0], "r");
    }
    return pid;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a helper (behind before) that takes the named mutex, and returns
// once it holds it.
pid_t StartHolding(const char* name, const std::vector<std::string>& before = {}) {
    FILE* out = nullptr;
    pid_t pid = Spawn({"hold", name}, &out, before);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "held\n");
    std::fclose(out);
    return pid;
}

// Starts a helper that takes the named mutex, waits until it holds it, and
// kills it. The caller reaps it (a zombie owner must count as dead too).
pid_t KillWhileHolding(const char* name) {
    pid_t pid = StartHolding(name);
    ::kill(pid, SIGKILL);
    return pid;
}

TEST(ProcessMutexTest, KilledOwnerLeavesItAbandoned) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Killed owner");
    ASSERT_NE(mutex, nullptr);
    pid_t child = KillWhileHolding("Killed owner");
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST(ProcessMutexTest, KilledOwnerIsFoundBeforeVirtualTimeRunsOut) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Killed owner, virtual");
    ::waitpid(KillWhileHolding("Killed owner, virtual"), nullptr, 0);
    platform::UseVirtualClock(0);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED);
    platform::UseRealClock();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// An owner in another PID namespace, with its own /proc, where its ids
// name some other process of ours or none: it is alive while it runs, and
// its end leaves the mutex abandoned. The first look of a wait asks, so on
// virtual time a wait for a live owner times out without taking it.
TEST(ProcessMutexTest, AnOwnerInAnotherPidNamespaceIsAliveUntilItEnds) {
    const std::vector<std::string> unshare = {"unshare", "--kill-child", "-pf", "--mount-proc"};
    if (std::system("unshare --kill-child -pf --mount-proc true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "unshare -pf --mount-proc cannot run here (needs util-linux and the "
                        "right to make namespaces)";
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Other namespace");
    ASSERT_NE(mutex, nullptr);
    const pid_t holder = StartHolding("Other namespace", unshare);
    platform::UseVirtualClock(0);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_TIMEOUT);
    platform::UseRealClock();
    HANDLE second = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Other namespace");
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    CloseHandle(second);

    ::kill(holder, SIGKILL);  // and, through --kill-child, the helper
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED);
    ::waitpid(holder, nullptr, 0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// Two processes claim one mutex at once, a hundred times: exactly one owns
// it each time, and the next round's pair takes it after the last round's
// owner was killed.
TEST(ProcessMutexTest, TwoClaimsStartedAtOnceGiveOneOwner) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        FILE* outs[2] = {};
        const pid_t pids[2] = {Spawn({"claim", "Claimed at once"}, &outs[0]),
                               Spawn({"claim", "Claimed at once"}, &outs[1])};
        int owners = 0;
        for (FILE* out : outs) {
            char line[16] = {};
            EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
            owners += std::string(line) == "owner\n";
            std::fclose(out);
        }
        EXPECT_EQ(owners, 1);
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

TEST(ProcessMutexTest, NameLeftByAKilledProcessIsMadeAnew) {
    ::waitpid(KillWhileHolding("Left behind"), nullptr, 0);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Left behind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ::waitpid(KillWhileHolding("Left behind"), nullptr, 0);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Left behind");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST(ProcessMutexTest, TwoProcessesLoseNoIncrement) {
    std::string file = platform::TestStateFolder() + "/counter.txt";
    std::ofstream(file, std::ios::trunc) << 0;
    pid_t a = Spawn({"count", "Counter lock", file, "300"});
    pid_t b = Spawn({"count", "Counter lock", file, "300"});
    EXPECT_EQ(ExitStatus(a), 0);
    EXPECT_EQ(ExitStatus(b), 0);
    long value = 0;
    std::ifstream(file) >> value;
    EXPECT_EQ(value, 600);
}

}  // namespace
