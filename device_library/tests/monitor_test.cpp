// The registration exports and their polling threads, through the real
// library on the default bench and the virtual clock: presses by letter
// and by table position with their marks, the periods and the gates
// (pause, a table the client keeps open, the presence thread's own table),
// the device messages, the application start/stop command, the wait for
// the service, and the library's stop with threads running.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "emulator/device_io_service.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/debug_trace.h"
#include "platform/test_window.h"
#include "win32/message.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace {

using emulator::Bench;
using emulator::BenchSpec;
using emulator::BridgeOptions;
using testing_support::BridgeMaker;
using Names = std::vector<std::array<char, 260>>;
using Slots = const char (*)[260];

constexpr UINT kMessage = 0x8400;  // single-message registrations
constexpr UINT kIds = 0x8410;      // kIds + b: the arrays' entry b
constexpr UINT kMarker = 0x84FF;   // the test's own, to flush the window
constexpr uint16_t kAllHigh = 0xFFFF;
constexpr int64_t kTicksPerMs = 10000;  // the performance counter's 10 MHz

Names MakeNames(std::initializer_list<std::string> texts) {
    Names names;
    for (const std::string& text : texts) {
        std::array<char, 260> slot{};
        std::strncpy(slot.data(), text.c_str(), slot.size() - 1);
        names.push_back(slot);
    }
    return names;
}

std::array<UINT, 11> Ids() {
    std::array<UINT, 11> ids{};
    for (UINT b = 0; b < 11; ++b) {
        ids[b] = kIds + b;
    }
    return ids;
}

uint16_t Low(int pin) {
    return static_cast<uint16_t>(~(1u << pin));
}

struct Post {
    UINT message;
    WPARAM wParam;
    uint32_t lParam;
    bool operator==(const Post&) const = default;
};

class MonitorTest : public testing_support::LibraryTest {
public:
    decltype(&ZorvexExit) exit_ = ZORVEX_EXPORT(lib_, ZorvexExit);
    decltype(&ZorvexRegisterMessage) button_ = ZORVEX_EXPORT(lib_, ZorvexRegisterMessage);
    decltype(&ZorvexRegisterMessagePhysical) buttonByIndex_ =
        ZORVEX_EXPORT(lib_, ZorvexRegisterMessagePhysical);
    decltype(&ZorvexRegisterGPIOMessage) bits_ = ZORVEX_EXPORT(lib_, ZorvexRegisterGPIOMessage);
    decltype(&ZorvexRegisterDeviceMessage) events_ =
        ZORVEX_EXPORT(lib_, ZorvexRegisterDeviceMessage);
    decltype(&ZorvexRegisterOnlyDeviceMessage) presence_ =
        ZORVEX_EXPORT(lib_, ZorvexRegisterOnlyDeviceMessage);
    decltype(&ZorvexKQRegisterMessage) mask_ = ZORVEX_EXPORT(lib_, ZorvexKQRegisterMessage);
    decltype(&KV410MUXRegisterMessage) mux_ = ZORVEX_EXPORT(lib_, KV410MUXRegisterMessage);
    decltype(&ZorvexKQRegisterMessagePhysical) maskByIndex_ =
        ZORVEX_EXPORT(lib_, ZorvexKQRegisterMessagePhysical);
    decltype(&ZorvexPausePolling) pause_ = ZORVEX_EXPORT(lib_, ZorvexPausePolling);
    decltype(&ZorvexWaitService) waitService_ = ZORVEX_EXPORT(lib_, ZorvexWaitService);
    decltype(&ZorvexApStartStop) apStartStop_ = ZORVEX_EXPORT(lib_, ZorvexApStartStop);
    decltype(&ZorvexStopApp) stopApp_ = ZORVEX_EXPORT(lib_, ZorvexStopApp);
    decltype(&ZorvexGetGPIO) getGpio_ = ZORVEX_EXPORT(lib_, ZorvexGetGPIO);
    decltype(&ZorvexGetGPIOPhysical) getGpioByIndex_ = ZORVEX_EXPORT(lib_, ZorvexGetGPIOPhysical);
    decltype(&ZorvexSetGPIOPhysical) setGpioByIndex_ = ZORVEX_EXPORT(lib_, ZorvexSetGPIOPhysical);
    decltype(&ZorvexDeviceSoftReset) softReset_ = ZORVEX_EXPORT(lib_, ZorvexDeviceSoftReset);
    decltype(&ZorvexInquiry) inquiry_ = ZORVEX_EXPORT(lib_, ZorvexInquiry);

    void SetUp() override {
        threadsBefore_ = platform::RunningThreads();
        platform::UseVirtualClock(1700000000000000);
    }
    void TearDown() override {
        // The threads end before the bench and the clock they run on go.
        exit_();
        EXPECT_EQ(platform::RunningThreads(), threadsBefore_);
        LibraryTest::TearDown();
        bench_.reset();
        platform::UseRealClock();
    }

    void Build(const BenchSpec& spec) { bench_ = std::make_unique<Bench>(spec); }
    emulator::Bridge* Chip(int port) {
        return emulator::BridgeOn(*bench_, "port" + std::to_string(port));
    }
    // The default bench's bridge at the port, as a name filter.
    static Names Port(int port) { return MakeNames({emulator::DefaultBenchSerial(port)}); }
    static Slots Of(const Names& names) { return reinterpret_cast<Slots>(names.data()); }

    // Everything the threads posted so far, in order: a marker posted now
    // comes after each of them.
    std::vector<Post> Posted() {
        WPARAM seq = ++markers_;
        PostMessageA(window_.Handle(), kMarker, seq, 0);
        std::vector<Post> posts;
        for (size_t n = window_.Messages().size() + 1; window_.WaitForMessages(n); ++n) {
            std::vector<platform::RecordedMessage> seen = window_.Messages();
            if (seen.back().message == kMarker && seen.back().wParam == seq) {
                for (const platform::RecordedMessage& m : seen) {
                    if (m.message != kMarker) {
                        posts.push_back({m.message, m.wParam, static_cast<uint32_t>(m.lParam)});
                    }
                }
                break;
            }
            n = seen.size();
        }
        return posts;
    }
    // The posts since the last call.
    std::vector<Post> NewPosts() {
        std::vector<Post> all = Posted();
        std::vector<Post> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
        taken_ = all.size();
        return fresh;
    }
    static std::vector<std::pair<UINT, WPARAM>> Kinds(const std::vector<Post>& posts) {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const Post& p : posts) {
            out.emplace_back(p.message, p.wParam);
        }
        return out;
    }

public:
    std::unique_ptr<Bench> bench_;
    platform::TestWindow window_;
    int threadsBefore_ = 0;
    WPARAM markers_ = 0;
    size_t taken_ = 0;
};

// A press registration and where its message goes for the bridge at E,
// index 0 of the default bench.
struct PressCase {
    const char* name;
    std::function<int(MonitorTest&)> registration;
    UINT message;
    WPARAM wParam;
};

class PressTest : public MonitorTest, public testing::WithParamInterface<PressCase> {};

// A held button is one message, two released reads re-arm it, reads that
// disagree change nothing.
TEST_P(PressTest, APressIsReportedOncePerPress) {
    const PressCase& c = GetParam();
    Build(emulator::DefaultBench());
    ASSERT_EQ(c.registration(*this), 0);
    emulator::Bridge* chip = Chip(1);
    Sleep(1050);
    chip->PressButton(8, true);
    Sleep(1000);  // ten polls
    chip->PressButton(8, false);
    Sleep(1000);
    chip->PressButton(8, true);
    Sleep(1000);
    chip->PressButton(8, false);
    Sleep(1000);
    using Kind = std::pair<UINT, WPARAM>;
    EXPECT_EQ(Kinds(NewPosts()), (std::vector<Kind>{{c.message, c.wParam}, {c.message, c.wParam}}));
    chip->QueueGpioReads({Low(8), kAllHigh, kAllHigh, Low(8), Low(8), kAllHigh});
    Sleep(1000);
    EXPECT_TRUE(NewPosts().empty()) << "disagreeing reads are no press";
}

const Names kPort1 = MakeNames({emulator::DefaultBenchSerial(1)});

INSTANTIATE_TEST_SUITE_P(
    Registrations, PressTest,
    testing::Values(
        PressCase{"ByLetter",
                  [](MonitorTest& t) { return t.button_(MonitorTest::Of(kPort1), 1, kMessage, 1); },
                  kMessage, 4},
        PressCase{"PinsByLetter",
                  [](MonitorTest& t) {
                      std::array<UINT, 11> ids = Ids();
                      return t.bits_(MonitorTest::Of(kPort1), 1, ids.data(), 1, 100, 2000);
                  },
                  kIds + 8, 4},
        PressCase{
            "MaskByLetter",
            [](MonitorTest& t) { return t.mask_(MonitorTest::Of(kPort1), 1, kMessage, 1, 0x0100); },
            kMessage, 4},
        PressCase{
            "MaskByLetterSecondExport",
            [](MonitorTest& t) { return t.mux_(MonitorTest::Of(kPort1), 1, kMessage, 0, 0x0100); },
            kMessage, 4},
        PressCase{"ByIndex", [](MonitorTest& t) { return t.buttonByIndex_(kMessage); }, kMessage,
                  0},
        PressCase{"MaskByIndex", [](MonitorTest& t) { return t.maskByIndex_(kMessage, 0x0100); },
                  kMessage, 0}),
    [](const testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

}  // namespace
