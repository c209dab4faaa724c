// The station killed at many points, and started again from the same image
// each time: at named steps of the verdict's save, during the configure
// phase, between batches, and at moments that move with each round. Each
// run is a process of its own on one registry and one log folder, with a
// new bench (fresh devices) each time. What persists (the dated logs'
// "Pass" lines and the stored mark) must never show one number on two
// passed devices.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/station_claim.h"
#include "platform/step_hook.h"
#include "platform/test_state.h"
#include "run/serial_mark.h"
#include "run_fixture.h"
#include "widgets/status_strings.h"

namespace {

constexpr char kDirVariable[] = "TAVRIX_KILL_LOOP_DIR";
constexpr char kKillVariable[] = "TAVRIX_KILL_AT";  // "step:n"; "configure:n" kills at the nth
                                                    // configuration write
constexpr char kReportVariable[] = "TAVRIX_KILL_LOOP_REPORT_FD";  // "batch begun" goes here
constexpr char kOutcomeVariable[] = "TAVRIX_STATION_OUTCOME";     // "ran" or "refused"
constexpr char kHoldVariable[] = "TAVRIX_STATION_HOLD";           // open until this file exists
constexpr int kBatches = 2;
constexpr char kRefusal[] = "Another TavrixMFG station is running on the state folder ";

// One run of the station, in the child: kBatches batches of fresh devices,
// killed at the step named in the environment. Disabled, so that only the
// loop below runs it.
class KillLoopChild : public run_testing::RunTest {
    friend void RunStation(KillLoopChild& child);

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

void RunStation(KillLoopChild& child);

[[noreturn]] void Die() {
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
}

// The child's run: kBatches batches, reporting through the pipe when the
// first begins; a station refused because another runs stops there.
void RunStation(KillLoopChild& child) {
    const char* at = std::getenv(kKillVariable);
    std::string step = at ? at : "";
    int nth = 0;
    if (size_t colon = step.find(':'); colon != std::string::npos) {
        nth = std::atoi(step.c_str() + colon + 1);
        step.resize(colon);
    }
    const char* report = std::getenv(kReportVariable);
    int reportFd = report ? std::atoi(report) : -1;
    int reached = 0;
    platform::SetStepHook([&](std::string_view name) {
        if (name == step && ++reached == nth) {
            Die();
        }
    });
    child.onProgress = [&](int, UINT id) {
        if (reportFd >= 0) {
            const char begun = 'b';
            EXPECT_EQ(write(reportFd, &begun, 1), 1);
            close(reportFd);
            reportFd = -1;
        }
        if (step == "configure" && id == station::IDS_WRITING_CONFIG && ++reached == nth) {
            Die();
        }
    };
    child.Start();
    const char* outcome = std::getenv(kOutcomeVariable);
    if (child.window == nullptr) {
        // Refused before its start-up dialog, and so before any batch.
        EXPECT_EQ(child.startDialogs, 0);
        EXPECT_EQ(child.Count(child.op->texts, kRefusal), 1);
        // Only a station started beside another may be refused; one
        // started after a killed one must run.
        EXPECT_NE(outcome, nullptr) << "refused after a killed station";
        if (outcome) {
            std::ofstream(outcome) << "refused";
        }
        return;
    }
    for (int batch = 0; batch < kBatches; ++batch) {
        if (batch > 0) {
            child.ForEachDevice(
                [&child](const std::string& d) { emulator::FreshDevice(*child.bench, d); });
            ASSERT_TRUE(child.Pump(
                [&child] { return !child.window->promptWindow->banner()->isVisible(); }));
        }
        platform::ReachStep("between-batches");
        ASSERT_EQ(child.RunBatch(), "OK");
    }
    platform::SetStepHook({});
    if (outcome) {
        std::ofstream(outcome) << "ran";
    }
    // Still running while the other station starts (a minute at most).
    if (const char* hold = std::getenv(kHoldVariable)) {
        for (int wait = 0; wait < 600 && !std::filesystem::exists(hold); ++wait) {
            usleep(100000);
        }
    }
}

// Two names, so that two children at once each have a folder of their own.
TEST_F(KillLoopChild, DISABLED_RunsBatchesUntilKilled) {
    RunStation(*this);
}
TEST_F(KillLoopChild, DISABLED_RunsBatchesBeside) {
    RunStation(*this);
}

// A station killed while something else still has its claim's name open
// (as the kernel may, for a moment, after the process is reaped): a
// process forked from it keeps the name's file and says its id.
TEST_F(KillLoopChild, DISABLED_IsKilledWhileItsClaimIsHeldOpen) {
    station::StationClaim held;
    ASSERT_TRUE(held.Take());
    const pid_t keeper = fork();
    if (keeper == 0) {
        for (;;) {
            pause();
        }
    }
    const int reportFd = std::atoi(std::getenv(kReportVariable));
    EXPECT_EQ(write(reportFd, &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
    close(reportFd);
    Die();
}

// The station started next: it takes the claim without a word, and
// while it holds it a third is refused.
TEST_F(KillLoopChild, DISABLED_TakesTheClaimAfterAKilledOne) {
    auto boxes = std::make_shared<ui::TestPrompter>();
    const std::shared_ptr<ui::Prompter> before = ui::SetPrompter(boxes);
    station::StationClaim next;
    const bool taken = next.Take();
    EXPECT_EQ(boxes->Boxes().size(), 0u);
    std::ofstream(std::getenv(kOutcomeVariable)) << (taken ? "taken" : "refused");
    station::StationClaim third;
    EXPECT_FALSE(third.Take());
    const std::vector<ui::TestPrompter::Box> told = boxes->Boxes();
    ASSERT_EQ(told.size(), size_t{taken ? 1 : 2});
    EXPECT_EQ(QString::fromStdU16String(told.back().request.text).toStdString().rfind(kRefusal, 0),
              0u);
    ui::SetPrompter(before);
}

class KillLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = platform::TestStateFolder() + "/kill-loop";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        CEEP image;
        const std::string serial = std::string(run_testing::kPrefix) + "000000100";
        image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()));
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(dir_ + "/master.eep").c_str()), 1);
    }

    // Starts a run of the station; kill is "" or "step:n". With report
    // given, the child says through it when its first batch has begun.
    pid_t StartRun(const std::string& kill, int* report = nullptr,
                   const char* test = "DISABLED_RunsBatchesUntilKilled",
                   const std::string& outcome = "", const std::string& hold = "") const {
        platform::CloseRegistryDatabase();
        int fds[2] = {-1, -1};
        if (report != nullptr && pipe(fds) != 0) {
            ADD_FAILURE() << "no pipe";
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            setenv(kDirVariable, dir_.c_str(), 1);
            setenv(kKillVariable, kill.c_str(), 1);
            if (report != nullptr) {
                close(fds[0]);
                setenv(kReportVariable, std::to_string(fds[1]).c_str(), 1);
            }
            if (!outcome.empty()) {
                setenv(kOutcomeVariable, outcome.c_str(), 1);
            }
            if (!hold.empty()) {
                setenv(kHoldVariable, hold.c_str(), 1);
            }
            const std::string filter = std::string("--gtest_filter=KillLoopChild.") + test;
            execl("/proc/self/exe", "kill_loop_child", filter.c_str(),
                  "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (report != nullptr) {
            close(fds[1]);
            *report = fds[0];
        }
        return pid;
    }
    // Waits (on the real clock, at most a minute) for the child's report
    // that its batch has begun; false when it ended or hung first.
    static bool AwaitBatchBegun(int report) {
        pollfd wait{report, POLLIN, 0};
        char begun = 0;
        const bool got = poll(&wait, 1, 60000) == 1 && read(report, &begun, 1) == 1;
        close(report);
        return got;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Outcome(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name);
        std::string text;
        in >> text;
        return text;
    }
    void ExpectNoNumberPassedTwice() const {
        const std::map<std::string, int> passed =
            run_testing::PassedSerials(run_testing::LogLinesIn(dir_));
        EXPECT_EQ(run_testing::Repeated(passed), std::vector<std::string>{});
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
    // And by time, from the moment the child's first batch begins: the
    // moment moves through the length of one whole run, measured first, so
    // the kills land in the configure phase, a save or between batches. A
    // child whose batches end before its kill waits for it, so every timed
    // kill lands.
    int report = -1;
    const pid_t measured = StartRun("", &report);
    ASSERT_TRUE(AwaitBatchBegun(report));
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(measured), 0);
    const auto length = std::chrono::steady_clock::now() - begun;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid =
            StartRun("", &report, "DISABLED_RunsBatchesUntilKilled", "", dir_ + "/never-made");
        EXPECT_TRUE(AwaitBatchBegun(report));
        std::this_thread::sleep_for(length * (2 * round + 1) / 16);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    // A last run to the end.
    ASSERT_EQ(Wait(StartRun("")), 0);

    ExpectNoNumberPassedTwice();
    const std::map<std::string, int> passed =
        run_testing::PassedSerials(run_testing::LogLinesIn(dir_));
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

// The next station started after one that was killed takes the claim,
// even while the killed one's name is still open: its owner is gone.
TEST_F(KillLoopTest, AStationStartedAfterAKilledOneTakesTheClaim) {
    int report = -1;
    const pid_t killed = StartRun("", &report, "DISABLED_IsKilledWhileItsClaimIsHeldOpen");
    pid_t keeper = 0;
    pollfd wait{report, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 60000), 1);
    ASSERT_EQ(read(report, &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
    close(report);
    ASSERT_EQ(Wait(killed), 128 + SIGKILL);

    const pid_t next =
        StartRun("", nullptr, "DISABLED_TakesTheClaimAfterAKilledOne", dir_ + "/next");
    EXPECT_EQ(Wait(next), 0);
    EXPECT_EQ(Outcome("next"), "taken");
    kill(keeper, SIGKILL);
}

// Two stations started on one state folder, at once or the second once the
// first has begun a batch: the second is refused before its first batch (or,
// started at once, whichever comes second), and no number is on two "Pass"
// lines.
TEST_F(KillLoopTest, TwoStationsOnOneStateFolderNeverPassOneNumberTwice) {
    for (const bool staggered : {false, true}) {
        SCOPED_TRACE(staggered ? "staggered" : "together");
        SetUp();
        int report = -1;
        // Staggered, the first stays open until the second has ended.
        const pid_t first =
            StartRun("", staggered ? &report : nullptr, "DISABLED_RunsBatchesUntilKilled",
                     dir_ + "/first", staggered ? dir_ + "/second" : "");
        if (staggered) {
            ASSERT_TRUE(AwaitBatchBegun(report));
        }
        const pid_t second = StartRun("", nullptr, "DISABLED_RunsBatchesBeside", dir_ + "/second");
        EXPECT_EQ(Wait(first), 0);
        EXPECT_EQ(Wait(second), 0);

        const std::string outcomes[] = {Outcome("first"), Outcome("second")};
        int ran = 0;
        for (const std::string& outcome : outcomes) {
            EXPECT_TRUE(outcome == "ran" || outcome == "refused") << outcome;
            ran += outcome == "ran";
        }
        if (staggered) {
            EXPECT_EQ(outcomes[0], "ran");
            EXPECT_EQ(outcomes[1], "refused");
        }
        // A refused station passed nothing: the "Pass" lines are those of
        // the stations that ran.
        size_t passLines = 0;
        for (const auto& [serial, count] :
             run_testing::PassedSerials(run_testing::LogLinesIn(dir_))) {
            passLines += static_cast<size_t>(count);
        }
        EXPECT_EQ(passLines, static_cast<size_t>(ran * kBatches * run_testing::kDevices));
        ExpectNoNumberPassedTwice();
    }
}

}  // namespace
