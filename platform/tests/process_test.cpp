// Named mutexes between processes: a second program (sync_helper) shares
// them through the state directory. These run on the real clock: virtual
// time is per process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// Starts sync_helper with args; *out, when given, reads its stdout.
pid_t Spawn(std::vector<std::string> args, FILE** out = nullptr) {
    args.insert(args.begin(), SYNC_HELPER);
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
    EXPECT_EQ(posix_spawn(&pid, SYNC_HELPER, &actions, nullptr, argv.data(), environ), 0);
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

// Starts a helper that takes the named mutex, waits until it holds it, and
// kills it. The caller reaps it (a zombie owner must count as dead too).
pid_t KillWhileHolding(const char* name) {
    FILE* out = nullptr;
    pid_t pid = Spawn({"hold", name}, &out);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "held\n");
    std::fclose(out);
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
