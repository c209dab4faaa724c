// The station killed at many points, and started again from the same image
// each time: at named steps of the verdict's save, during the configure
// phase, between batches, and at moments that move with each round. Each
// run is a process of its own on one registry and one log folder, with a
// new bench (fresh devices) each time. What persists (the dated logs'
// "Pass" lines and the stored mark) must never show one number on two
// passed devices.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/step_hook.h"
#include "run/serial_mark.h"
#include "run_fixture.h"
#include "widgets/status_strings.h"

namespace {

constexpr char kDirVariable[] = "TAVRIX_KILL_LOOP_DIR";
constexpr char kKillVariable[] = "TAVRIX_KILL_AT";  // "step:n"; "configure:n" kills at the nth
                                                    // configuration write
constexpr int kBatches = 2;

// One run of the station, in the child: kBatches batches of fresh devices,
// killed at the step named in the environment. Disabled, so that only the
// loop below runs it.
class KillLoopChild : public run_testing::RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        const std::string shared = std::getenv(kDirVariable);
        setenv("TAVRIX_REGISTRY_DB", (shared + "/registry.db").c_str(), 1);
        platform::CloseRegistryDatabase();
        platform::OverrideModuleFileName(shared + "/TavrixMFG");
        imagePath = shared + "/master.eep";
    }
};

[[noreturn]] void Die() {
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
}

TEST_F(KillLoopChild, DISABLED_RunsBatchesUntilKilled) {
    const char* at = std::getenv(kKillVariable);
    std::string step = at ? at : "";
    int nth = 0;
    if (size_t colon = step.find(':'); colon != std::string::npos) {
        nth = std::atoi(step.c_str() + colon + 1);
        step.resize(colon);
    }
    int reached = 0;
    platform::SetStepHook([&](std::string_view name) {
        if (name == step && ++reached == nth) {
            Die();
        }
    });
    onProgress = [&](int, UINT id) {
        if (step == "configure" && id == station::IDS_WRITING_CONFIG && ++reached == nth) {
            Die();
        }
    };
    Start();
    for (int batch = 0; batch < kBatches; ++batch) {
        if (batch > 0) {
            ForEachDevice([this](const std::string& d) { emulator::FreshDevice(*bench, d); });
            ASSERT_TRUE(Pump([this] { return !window->promptWindow->banner()->isVisible(); }));
        }
        platform::ReachStep("between-batches");
        ASSERT_EQ(RunBatch(), "OK");
    }
    platform::SetStepHook({});
}

class KillLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = platform::StateDirectory() + "/kill-loop";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        CEEP image;
        const std::string serial = std::string(run_testing::kPrefix) + "000000100";
        image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()));
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(dir_ + "/master.eep").c_str()), 1);
    }

    // Starts a run of the station; kill is "" or "step:n".
    pid_t StartRun(const std::string& kill) const {
        platform::CloseRegistryDatabase();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv(kDirVariable, dir_.c_str(), 1);
            setenv(kKillVariable, kill.c_str(), 1);
            execl("/proc/self/exe", "kill_loop_child",
                  "--gtest_filter=KillLoopChild.DISABLED_RunsBatchesUntilKilled",
                  "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string dir_;
};

TEST_F(KillLoopTest, NoNumberIsCarriedByTwoPassedDevicesWhereverTheStationIsKilled) {
    // Named steps: port k's mark committed, its counter saved, its Pass line
    // written; the configure phase; the moment between two batches.
    const char* const named[] = {
        "verdict-mark:1",  "verdict-saved:1",   "verdict-pass-logged:1",
        "verdict-mark:4",  "verdict-saved:6",   "verdict-pass-logged:8",
        "verdict-mark:11", "verdict-saved:13",  "configure:3",
        "configure:12",    "between-batches:2", "verdict-pass-logged:12",
    };
    for (const char* kill : named) {
        SCOPED_TRACE(kill);
        EXPECT_EQ(Wait(StartRun(kill)), 128 + SIGKILL);
    }
    // And by time: the moment moves with each round, so some land in the
    // start-up, the configure phase, a save or between batches.
    for (int round = 0; round < 8; ++round) {
        const pid_t pid = StartRun("");
        usleep(static_cast<useconds_t>(20000 + round * 35000));
        kill(pid, SIGKILL);
        Wait(pid);
    }
    // A last run to the end.
    ASSERT_EQ(Wait(StartRun("")), 0);

    const std::map<std::string, int> passed =
        run_testing::PassedSerials(run_testing::LogLinesIn(dir_));
    EXPECT_EQ(run_testing::Repeated(passed), std::vector<std::string>{});
    ASSERT_FALSE(passed.empty());
    const std::string highest = passed.rbegin()->first;
    EXPECT_GE(passed.size(), size_t{2 * run_testing::kDevices});

    setenv("TAVRIX_REGISTRY_DB", (dir_ + "/registry.db").c_str(), 1);
    platform::CloseRegistryDatabase();
    const station::PassedMark mark = station::ReadPassedMark(u"TVX");
    platform::CloseRegistryDatabase();
    unsetenv("TAVRIX_REGISTRY_DB");
    ASSERT_TRUE(mark.any);
    EXPECT_GE(station::SerialText(u"TVX", mark.highest), highest);
}

}  // namespace
