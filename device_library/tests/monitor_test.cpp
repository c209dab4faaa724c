// The registration exports and their polling threads, through the real
// library on the default bench and the virtual clock: presses by letter
// and by table position with their marks, the periods and the gates
// (pause, a table the client keeps open, the presence thread's own table),
// the device messages, the application start/stop command, the wait for
// the service, and the library's stop with threads running.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "emulator/device_io_service.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/debug_trace.h"
#include "platform/step_hook.h"
#include "platform/test_window.h"
#include "win32/message.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace {

using emulator::Bench;
using emulator::BenchSpec;
using emulator::BridgeOptions;
using testing_support::BridgeMaker;
using testing_support::MakeNames;
using testing_support::Names;
using Slots = const char (*)[260];

constexpr UINT kMessage = 0x8400;  // single-message registrations
constexpr UINT kIds = 0x8410;      // kIds + b: the arrays' entry b
constexpr UINT kMarker = 0x84FF;   // the test's own, to flush the window

// Posts marker seq and waits until the window has handled it, and with it
// everything posted before; returns how many messages it had handled by
// then (0: the marker never came).
size_t Flush(platform::TestWindow& window, WPARAM seq) {
    PostMessageA(window.Handle(), kMarker, seq, 0);
    for (size_t n = 1; window.WaitForMessages(n); ++n) {
        const platform::RecordedMessage last = window.Messages()[n - 1];
        if (last.message == kMarker && last.wParam == seq) {
            return n;
        }
    }
    ADD_FAILURE() << "the window never handled the marker";
    return 0;
}

constexpr uint16_t kAllHigh = 0xFFFF;
constexpr int64_t kTicksPerMs = 10000;  // the performance counter's 10 MHz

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

const Names kPort1 = MakeNames({emulator::DefaultBenchSerial(1)});

// The mutex of port 1's bridge, named by its USB device's id.
std::string Port1Mutex() {
    char id[64];
    snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X\\%s", zorvex::wire::kVendorId,
             zorvex::wire::DefaultProductId(zorvex::wire::kDefaultModel),
             emulator::DefaultBenchSerial(1).c_str());
    return testing_support::DeviceMutexName(id);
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
        std::vector<Post> posts;
        const size_t n = Flush(window_, ++markers_);
        std::vector<platform::RecordedMessage> seen = window_.Messages();
        for (size_t i = 0; i + 1 < n; ++i) {
            if (seen[i].message != kMarker) {
                posts.push_back(
                    {seen[i].message, seen[i].wParam, static_cast<uint32_t>(seen[i].lParam)});
            }
        }
        return posts;
    }
    // The posts since the last call.
    std::vector<Post> NewPosts() {
        std::vector<Post> all = Posted();
        std::vector<Post> fresh;
        if (all.size() > taken_) {
            fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
        }
        taken_ = all.size();
        return fresh;
    }
    std::string InstanceIdOf(int index) { return InstanceId(index); }
    static void HubSpecOf(BenchSpec& spec, int hub) {
        emulator::HubSpec h{"hub" + std::to_string(hub), "root", hub, {}};
        h.options.ports = 8;
        spec.hubs.push_back(h);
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

// Letter-keyed threads share one mark per letter and pin; the index-keyed
// polls keep marks of their own, so letter E's pin 3 is not index 4's.
TEST_F(MonitorTest, MarksAreSharedByLetterAndKeptApartByIndex) {
    Build(emulator::DefaultBench());
    std::array<UINT, 11> ids = Ids();
    ASSERT_EQ(button_(Of(kPort1), 1, kMessage, 1), 0);
    ASSERT_EQ(button_(Of(kPort1), 1, kMessage, 0), 0);
    ASSERT_EQ(bits_(Of(kPort1), 1, ids.data(), 1, 100, 2000), 0);
    Sleep(1050);
    Chip(1)->PressButton(8, true);
    Sleep(1000);
    Chip(1)->PressButton(8, false);
    Sleep(500);
    EXPECT_EQ(NewPosts().size(), 1u) << "one press, one message from whichever thread came first";

    // Pin 3 of E held low: the pins thread marks (E, 3).
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    int fifth = -1;
    for (int port = 1; port <= 8; ++port) {
        if (InstanceIdOf(4).find(emulator::DefaultBenchSerial(port)) != std::string::npos) {
            fifth = port;
        }
    }
    int e = -1;
    for (int i = 0; i < 8; ++i) {
        if (InstanceIdOf(i).find(emulator::DefaultBenchSerial(1)) != std::string::npos) {
            e = i;
        }
    }
    ASSERT_GE(fifth, 1);
    ASSERT_GE(e, 0);
    ASSERT_EQ(setGpioByIndex_(e, 0x0008, 0), 0);
    close_();
    Sleep(500);
    EXPECT_EQ(Kinds(NewPosts()), (std::vector<std::pair<UINT, WPARAM>>{{kIds + 3, 4}}));
    ASSERT_EQ(buttonByIndex_(kMessage + 1), 0);
    Sleep(550);
    Chip(fifth)->PressButton(8, true);
    Sleep(500);
    EXPECT_EQ(Kinds(NewPosts()), (std::vector<std::pair<UINT, WPARAM>>{{kMessage + 1, 4}}));
}

// Pins 0 to 10 each give their own message once; 11 to 15 none. A mask of
// two pins is pressed with either low in each read, and a press held on
// one pin while the other stays high is still one press.
TEST_F(MonitorTest, PinsAndTwoPinMasks) {
    Build(emulator::DefaultBench());
    std::vector<uint16_t> reads;
    for (int pin = 0; pin < 16; ++pin) {
        reads.insert(reads.end(), {Low(pin), Low(pin), kAllHigh, kAllHigh});
    }
    Chip(1)->QueueGpioReads(reads);
    std::array<UINT, 11> ids = Ids();
    ASSERT_EQ(bits_(Of(kPort1), 1, ids.data(), 1, 100, 2000), 0);
    Sleep(3550);
    std::vector<std::pair<UINT, WPARAM>> expected;
    for (UINT pin = 0; pin <= 10; ++pin) {
        expected.emplace_back(kIds + pin, 4);
    }
    EXPECT_EQ(Kinds(NewPosts()), expected);

    Names second = MakeNames({emulator::DefaultBenchSerial(2)});
    Chip(2)->QueueGpioReads({Low(0), Low(1),                                  // pressed
                             Low(0), Low(0), Low(1), Low(1), Low(0), Low(0),  // held
                             Low(1), kAllHigh,                                // neither
                             kAllHigh, kAllHigh,                              // released
                             Low(1), Low(1)});                                // pressed
    ASSERT_EQ(mask_(Of(second), 1, kMessage, 1, 0x0003), 0);
    Sleep(1050);
    EXPECT_EQ(Kinds(NewPosts()),
              (std::vector<std::pair<UINT, WPARAM>>{{kMessage, 5}, {kMessage, 5}}));
}

// A press made while polling is paused, or while the client keeps a
// table open, is reported once the gate opens, if still held.
TEST_F(MonitorTest, PauseAndAnOpenTableHoldThePolls) {
    Build(emulator::DefaultBench());
    ASSERT_EQ(button_(Of(kPort1), 1, kMessage, 1), 0);
    Sleep(250);
    EXPECT_EQ(pause_(1), 0);
    Chip(1)->PressButton(8, true);
    Sleep(1000);
    EXPECT_TRUE(NewPosts().empty());
    EXPECT_EQ(pause_(0), 0);
    Sleep(300);
    EXPECT_EQ(NewPosts().size(), 1u);
    Chip(1)->PressButton(8, false);
    Sleep(300);

    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    Chip(1)->PressButton(8, true);
    Sleep(1000);
    EXPECT_TRUE(NewPosts().empty()) << "the client's table stops the polls";
    close_();
    Sleep(300);
    EXPECT_EQ(NewPosts().size(), 1u);
}

// The presence thread leaves its table open for the client; it closes it
// at its next unpaused cycle, and never closes a table another caller built.
TEST_F(MonitorTest, ThePresenceThreadClosesOnlyItsOwnTable) {
    Build(emulator::DefaultBench());
    std::array<UINT, 11> ids = Ids();
    ASSERT_EQ(presence_(Of(kPort1), 1, ids.data(), 1), 0);
    Sleep(1050);
    std::vector<Post> posts = NewPosts();
    ASSERT_GE(posts.size(), 8u);
    EXPECT_EQ(posts.back().message, kIds + 1);
    EXPECT_EQ(posts.back().wParam, WPARAM{'E'}) << "the letter's character code";

    EXPECT_EQ(pause_(1), 0);
    Sleep(250);
    NewPosts();
    Sleep(1000);
    EXPECT_TRUE(NewPosts().empty()) << "paused, its table stays open and it polls no more";
    unsigned short pins = 0;
    EXPECT_EQ(getGpio_('E', &pins), 0) << "the open table serves a letter-form call";
    EXPECT_EQ(pause_(0), 0);
    Sleep(500);
    EXPECT_GE(NewPosts().size(), 4u) << "its next cycle closed it and polled again";

    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    Sleep(250);
    NewPosts();  // a poll that came before the client's enumeration
    Sleep(1000);
    EXPECT_TRUE(NewPosts().empty());
    EXPECT_EQ(getGpioByIndex_(7, &pins), 0) << "the client's table is still there";
    close_();
    Sleep(500);
    EXPECT_GE(NewPosts().size(), 3u);
}

// The presence thread's table, left open between its polls, holds no
// other thread back: a press gives its message within two of the button
// thread's periods. While polling is paused that table stays the
// client's, and the events thread waits for it.
TEST_F(MonitorTest, ThreadsPollBesideAPresenceRegistration) {
    Build(emulator::DefaultBench());
    std::array<UINT, 11> ids = Ids();
    ASSERT_EQ(presence_(Of(kPort1), 1, ids.data(), 1), 0);
    ASSERT_EQ(button_(Of(kPort1), 1, kMessage, 1), 0);
    Sleep(1050);
    NewPosts();
    Chip(1)->PressButton(8, true);
    Sleep(200);
    std::vector<Post> posts = NewPosts();
    EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                            [](const Post& p) { return p.message == kMessage; }),
              1);

    std::array<UINT, 11> events{};
    for (UINT b = 0; b < 11; ++b) {
        events[b] = kMessage + 0x20 + b;
    }
    BYTE inquiry[36] = {};
    EXPECT_EQ(pause_(1), 0);
    Sleep(250);
    ASSERT_EQ(events_(Of(kPort1), 1, events.data(), 1, 100, 2000, inquiry), 0);
    NewPosts();
    Sleep(1000);
    EXPECT_TRUE(NewPosts().empty()) << "paused: the presence table stays, nobody polls";
    EXPECT_EQ(pause_(0), 0);
    Sleep(500);
    posts = NewPosts();
    EXPECT_TRUE(std::any_of(posts.begin(), posts.end(), [](const Post& p) {
        return p.message == kMessage + 0x21;
    })) << "the events thread polls again";
}

// Id 0 at every long period while nothing matches, for both device
// registrations; a cycle skipped for an open table keeps the period.
TEST_F(MonitorTest, NoDeviceIsReportedAtEveryLongPeriod) {
    Build(emulator::DefaultBench());
    Names none = MakeNames({"NO SUCH DEVICE"});
    std::array<UINT, 11> ids = Ids();
    BYTE inquiry[36] = {};
    ASSERT_EQ(events_(Of(none), 1, ids.data(), 1, 1000, 5000, inquiry), 0);
    Sleep(1000 + 3 * 5000 + 500);
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    Sleep(5000);
    close_();
    Sleep(2 * 5000);
    std::vector<Post> posts = NewPosts();
    ASSERT_EQ(posts.size(), 6u);
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].message, kIds);
        gaps.push_back((posts[i].lParam - posts[i - 1].lParam) / kTicksPerMs);
    }
    EXPECT_EQ(gaps, (std::vector<int64_t>{5000, 5000, 5000, 10000, 5000}));
}

// The events thread: id 2 with each new status word (the first read, a
// button, a soft reset; none while paused), id 1 with the letter's code
// after the INQUIRY answer reached the buffer, and one full poll without
// id 1 when another device's volume comes.
TEST_F(MonitorTest, DeviceEvents) {
    BenchSpec spec = emulator::DefaultBench();
    Build(spec);
    bench_->Unplug("port2");
    std::array<UINT, 11> ids = Ids();
    BYTE inquiry[36] = {};
    ASSERT_EQ(events_(Of(kPort1), 1, ids.data(), 1, 1000, 5000, inquiry), 0);
    Sleep(3500);
    std::vector<Post> posts = NewPosts();
    ASSERT_EQ(Kinds(posts), (std::vector<std::pair<UINT, WPARAM>>{
                                {kIds + 2, 4}, {kIds + 1, 'E'}, {kIds + 1, 'E'}}));
    EXPECT_EQ(posts[0].lParam, Chip(1)->StatusWord());
    ASSERT_EQ(enumerate_(nullptr, 0), 7);
    BYTE expected[36] = {};
    ASSERT_EQ(inquiry_('E', expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(inquiry, expected, sizeof expected), 0);
    // The reset takes the bridge off the bus and its letter with it: the
    // next cycle sees E: go and the device come back, the one after sees E:
    // back, so both are full polls without id 1.
    ASSERT_EQ(softReset_('E'), 0);
    close_();
    Sleep(2000);
    posts = NewPosts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().message, kIds + 2);
    EXPECT_EQ(posts.back().lParam, Chip(1)->StatusWord()) << "the soft reset's count";

    EXPECT_EQ(pause_(1), 0);
    Chip(1)->PressButton(8, true);
    Sleep(2000);
    EXPECT_EQ(Kinds(NewPosts()),
              (std::vector<std::pair<UINT, WPARAM>>{{kIds + 1, 'E'}, {kIds + 1, 'E'}}));
    EXPECT_EQ(pause_(0), 0);
    Sleep(1000);
    posts = NewPosts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].message, kIds + 2);
    EXPECT_EQ(posts[1].lParam & 2u, 2u) << "the button's bit";

    Post lastPresence = posts[0];
    ASSERT_TRUE(bench_->Plug("port2"));
    Sleep(3000);
    posts = NewPosts();
    posts.insert(posts.begin(), lastPresence);
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < posts.size(); ++i) {
        EXPECT_EQ(posts[i].message, kIds + 1);
        gaps.push_back((posts[i].lParam - posts[i - 1].lParam) / kTicksPerMs);
    }
    EXPECT_EQ(gaps, (std::vector<int64_t>{2000, 1000})) << "the full poll in between posts no id 1";
}

// The index-keyed polls read no record past the table, and watch the
// first 26 of a larger one.
TEST_F(MonitorTest, IndexPollsWatchAtMost26) {
    for (int count : {3, 30}) {
        SCOPED_TRACE(count);
        BenchSpec spec;
        spec.controllers.push_back({});
        for (int hub = 1; hub <= 4; ++hub) {
            HubSpecOf(spec, hub);
        }
        for (int i = 0; i < count; ++i) {
            BridgeOptions options;
            options.serial = "MANY" + std::to_string(i);
            spec.devices.push_back({"dev" + std::to_string(i),
                                    "hub" + std::to_string(i / 8 + 1),
                                    i % 8 + 1,
                                    emulator::UsbSpeed::High,
                                    true,
                                    BridgeMaker(options),
                                    {}});
        }
        Build(spec);
        std::set<WPARAM> positions;
        ASSERT_EQ(buttonByIndex_(kMessage + count), 0);
        Sleep(150);
        for (int i = 0; i < count; ++i) {
            emulator::BridgeOn(*bench_, "dev" + std::to_string(i))->PressButton(8, true);
        }
        Sleep(300);
        for (const Post& p : NewPosts()) {
            if (p.message == kMessage + static_cast<UINT>(count)) {
                EXPECT_TRUE(positions.insert(p.wParam).second) << "one message per position";
            }
        }
        EXPECT_EQ(positions.size(), static_cast<size_t>(std::min(count, 26)));
        EXPECT_EQ(*positions.rbegin(), static_cast<WPARAM>(std::min(count, 26) - 1));
        exit_();
        ZORVEX_EXPORT(lib_, ZorvexInit)();
        bench_.reset();
    }
}

// On Windows 9x the index poll reaches its bridges over ASPI.
TEST_F(MonitorTest, APressOverAspi) {
    BenchSpec spec = emulator::DefaultBench();
    spec.windows9x = true;
    Build(spec);
    ASSERT_EQ(buttonByIndex_(kMessage), 0);
    Sleep(150);
    Chip(3)->PressButton(8, true);
    Sleep(500);
    std::vector<Post> posts = NewPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_LT(posts[0].wParam, 8u);
}

// The application start/stop command, to one letter and to every device
// the names match.
TEST_F(MonitorTest, ApplicationStartStop) {
    Build(emulator::DefaultBench());
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    EXPECT_EQ(apStartStop_('E', 0x1234), 0);
    EXPECT_EQ(Chip(1)->ApValue(), 0x1234);
    EXPECT_EQ(apStartStop_('Z', 0x1234), -5) << "no device has the letter";
    close_();

    Names maker = MakeNames({"QUANTRELMP"});
    EXPECT_EQ(stopApp_(Of(maker), 1, 0x55AA), 0);
    for (int port = 1; port <= 8; ++port) {
        EXPECT_EQ(Chip(port)->ApValue(), 0x55AA) << port;
    }
    int before = Chip(1)->ControlCount();
    {
        testing_support::MutexHolder holder("ZorvexAPIMutex");
        EXPECT_EQ(stopApp_(Of(maker), 1, 0x0001), -4);
    }
    EXPECT_EQ(Chip(1)->ControlCount(), before) << "nothing sent";
}

// The wait for the device I/O service: probes a second apart, the 3001st
// failed one ends it; Windows 9x has no service to wait for.
TEST_F(MonitorTest, WaitService) {
    Build(emulator::DefaultBench());
    emulator::DeviceIoService service;
    ASSERT_TRUE(service.Start());
    int64_t start = platform::MonotonicMicros();
    EXPECT_EQ(waitService_(), 0);
    EXPECT_EQ(platform::MonotonicMicros() - start, 1000000);
    service.Stop();

    HANDLE late = CreateThread(
        nullptr, 0,
        [](LPVOID s) -> DWORD {
            Sleep(5500);
            static_cast<emulator::DeviceIoService*>(s)->Start();
            return 0;
        },
        &service, 0, nullptr);
    start = platform::MonotonicMicros();
    EXPECT_EQ(waitService_(), 0);
    EXPECT_EQ(platform::MonotonicMicros() - start, 6000000);
    WaitForSingleObject(late, INFINITE);
    CloseHandle(late);
    service.Stop();

    start = platform::MonotonicMicros();
    EXPECT_EQ(waitService_(), -4);
    EXPECT_EQ(platform::MonotonicMicros() - start, 3001 * 1000000LL);

    bench_.reset();
    BenchSpec spec = emulator::DefaultBench();
    spec.windows9x = true;
    Build(spec);
    start = platform::MonotonicMicros();
    EXPECT_EQ(waitService_(), 0);
    EXPECT_EQ(platform::MonotonicMicros() - start, 0);
}

// What the registrations answer when nothing starts.
TEST_F(MonitorTest, RegistrationResults) {
    Build(emulator::DefaultBench());
    std::array<UINT, 11> ids = Ids();
    BYTE inquiry[36];
    const std::vector<std::pair<const char*, std::function<int(int)>>> registrations = {
        {"button", [&](int n) { return button_(Of(kPort1), n, kMessage, 1); }},
        {"pins", [&](int n) { return bits_(Of(kPort1), n, ids.data(), 1, 100, 2000); }},
        {"events",
         [&](int n) { return events_(Of(kPort1), n, ids.data(), 1, 100, 2000, inquiry); }},
        {"presence", [&](int n) { return presence_(Of(kPort1), n, ids.data(), 1); }},
        {"mask", [&](int n) { return mask_(Of(kPort1), n, kMessage, 1, 1); }},
        {"mask, second export", [&](int n) { return mux_(Of(kPort1), n, kMessage, 1, 1); }},
        {"by index", [&](int) { return buttonByIndex_(kMessage); }},
        {"mask by index", [&](int) { return maskByIndex_(kMessage, 1); }},
    };
    {
        testing_support::MutexHolder holder("ZorvexAPIMutex");
        for (const auto& [name, call] : registrations) {
            int64_t start = platform::MonotonicMicros();
            EXPECT_EQ(call(1), -4) << name;
            EXPECT_EQ(platform::MonotonicMicros() - start, 5000000) << name;
        }
        // No buffer for the INQUIRY answers: refused before the count and
        // without waiting.
        for (int count : {1, 0}) {
            int64_t start = platform::MonotonicMicros();
            EXPECT_EQ(events_(Of(kPort1), count, ids.data(), 1, 100, 2000, nullptr), -5) << count;
            EXPECT_EQ(platform::MonotonicMicros() - start, 0) << count;
        }
    }
    for (const auto& [name, call] : registrations) {
        if (std::string(name).find("index") == std::string::npos) {
            EXPECT_EQ(call(0), std::string(name) == "pins" ? -5 : 0) << name;
        }
    }
    EXPECT_EQ(platform::RunningThreads(), threadsBefore_) << "no count, no thread";
}

// A busy bridge is left out of a poll's cycle, never waited for: no poll,
// and no close of the presence thread's table, holds the library mutex
// while the bridge's operation goes on, and an idle bridge's press is
// still reported within the short period.
TEST_F(MonitorTest, NoPollWaitsForABusyBridge) {
    Build(emulator::DefaultBench());
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    WPARAM port2Index = 8;
    for (int i = 0; i < 8; ++i) {
        if (InstanceIdOf(i).find(emulator::DefaultBenchSerial(2)) != std::string::npos) {
            port2Index = i;
        }
    }
    close_();
    const Names both =
        MakeNames({emulator::DefaultBenchSerial(1), emulator::DefaultBenchSerial(2)});
    std::array<UINT, 11> ids = Ids();
    BYTE inquiry[36] = {};
    struct Case {
        const char* name;
        std::function<int()> registration;
        std::optional<WPARAM> press;  // the idle bridge's press message's wParam
    };
    const Case cases[] = {
        {"press by letter", [&] { return button_(Of(both), 2, kMessage, 0); }, WPARAM{'F' - 'A'}},
        {"press by index", [&] { return buttonByIndex_(kMessage); }, port2Index},
        {"device events", [&] { return events_(Of(both), 2, ids.data(), 0, 100, 2000, inquiry); },
         std::nullopt},
        {"presence, its table closed", [&] { return presence_(Of(both), 2, ids.data(), 0); },
         std::nullopt},
    };
    HANDLE api = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "ZorvexAPIMutex");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.registration(), 0);
        Sleep(250);
        testing_support::MutexHolder busy(Port1Mutex().c_str());
        NewPosts();
        if (c.press) {
            Chip(2)->PressButton(8, true);
        }
        // The longest stretch in 3 s in which the library mutex is not had
        // at once.
        int64_t longest = 0;
        for (int64_t end = platform::MonotonicMicros() + 3000 * 1000;
             platform::MonotonicMicros() < end;) {
            int64_t from = platform::MonotonicMicros();
            while (WaitForSingleObject(api, 0) != WAIT_OBJECT_0) {
                Sleep(1);
            }
            ReleaseMutex(api);
            longest = std::max(longest, platform::MonotonicMicros() - from);
            Sleep(5);
        }
        EXPECT_LT(longest, 500 * 1000) << "the library mutex held while a bridge was busy";
        if (c.press) {
            std::vector<Post> posts = NewPosts();
            EXPECT_EQ(Kinds(posts), (std::vector<std::pair<UINT, WPARAM>>{{kMessage, *c.press}}));
            Chip(2)->PressButton(8, false);
        }
        busy.Release();
        exit_();
        ZORVEX_EXPORT(lib_, ZorvexInit)();
    }
    CloseHandle(api);
}

// ZorvexExit while threads poll beside a busy bridge and another thread
// holds the library mutex: every thread ends before it returns, no
// message comes afterwards, and the end boxes' texts are in the trace.
TEST_F(MonitorTest, ExitEndsEveryThread) {
    Build(emulator::DefaultBench());
    platform::ClearDebugTrace();
    std::array<UINT, 11> ids = Ids();
    ASSERT_EQ(button_(Of(kPort1), 1, kMessage, 1), 0);
    ASSERT_EQ(mask_(Of(kPort1), 1, kMessage, 1, 0x100), 0);
    ASSERT_EQ(bits_(Of(kPort1), 1, ids.data(), 1, 100, 2000), 0);
    Sleep(250);
    HANDLE device = CreateMutexA(nullptr, FALSE, Port1Mutex().c_str());
    auto holdsDevice = std::make_unique<testing_support::MutexHolder>(Port1Mutex().c_str());
    Sleep(120);
    auto holdsLibrary = std::make_unique<testing_support::MutexHolder>("ZorvexAPIMutex");
    Chip(1)->PressButton(8, true);
    // Let go while ZorvexExit waits for the library mutex, after the
    // threads have ended.
    HANDLE release = CreateThread(
        nullptr, 0,
        [](LPVOID holder) -> DWORD {
            Sleep(5000);
            static_cast<testing_support::MutexHolder*>(holder)->Release();
            return 0;
        },
        holdsLibrary.get(), 0, nullptr);
    EXPECT_EQ(exit_(), 1);
    WaitForSingleObject(release, INFINITE);
    CloseHandle(release);
    EXPECT_EQ(platform::RunningThreads(), threadsBefore_);
    holdsDevice.reset();
    CloseHandle(device);
    Sleep(3000);
    EXPECT_TRUE(NewPosts().empty());
    std::vector<std::string> trace = platform::DebugTrace();
    std::multiset<std::string> lines(trace.begin(), trace.end());
    EXPECT_EQ(lines,
              (std::multiset<std::string>{"Polling Dev GPIO", "Debug 6D13: ->Thread1 TimeOut",
                                          "Debug 6D13: Thread1 TimeOut"}));
    ZORVEX_EXPORT(lib_, ZorvexInit)();
}

// ZorvexInit made inside ZorvexExit, at each of its steps (its start just
// marked stopped, its threads waited for, its table dropped with the
// library mutex held): the new start is the old one's no longer. A
// registration made inside the exit, or once it has returned, answers 0
// and reports the next press; the stop never reaches the new start's
// thread, and the next stop ends it.
TEST_F(MonitorTest, AStartMadeInsideTheExitPolls) {
    Build(emulator::DefaultBench());
    auto init = ZORVEX_EXPORT(lib_, ZorvexInit);
    for (const char* step :
         {"library-stop-begun", "library-stop-threads-waited", "library-stop-table-dropped"}) {
        for (bool inside : {true, false}) {
            SCOPED_TRACE(std::string(step) + (inside ? ", registered inside" : ", after"));
            int registered = 1;
            int started = 0;
            platform::SetStepHook([&](std::string_view reached) {
                if (reached == step) {
                    started = init();
                    if (inside) {
                        registered = buttonByIndex_(kMessage);
                    }
                }
            });
            EXPECT_EQ(exit_(), 1);
            platform::SetStepHook(nullptr);
            EXPECT_EQ(started, 1);
            if (!inside) {
                registered = buttonByIndex_(kMessage);
            }
            EXPECT_EQ(registered, 0);
            NewPosts();
            Sleep(1050);
            Chip(1)->PressButton(8, true);
            Sleep(1000);
            Chip(1)->PressButton(8, false);
            Sleep(1000);
            using Kind = std::pair<UINT, WPARAM>;
            EXPECT_EQ(Kinds(NewPosts()), (std::vector<Kind>{{kMessage, 0}}));
        }
    }
}

// Unloading the library with threads running stops them first.
TEST(MonitorUnloadTest, UnloadingStopsTheThreads) {
    int before = platform::RunningThreads();
    platform::UseVirtualClock(1700000000000000);
    auto bench = std::make_unique<Bench>(emulator::DefaultBench());
    platform::TestWindow window;
    {
        testing_support::ZorvexLibrary lib;
        std::array<UINT, 11> ids = Ids();
        ASSERT_EQ(ZORVEX_EXPORT(lib, ZorvexRegisterMessagePhysical)(kMessage), 0);
        ASSERT_EQ(ZORVEX_EXPORT(lib, ZorvexRegisterOnlyDeviceMessage)(MonitorTest::Of(kPort1), 1,
                                                                      ids.data(), 1),
                  0);
        Sleep(450);
        EXPECT_GT(platform::RunningThreads(), before);
    }
    EXPECT_EQ(platform::RunningThreads(), before);
    // What the threads posted before they stopped may still be on its way.
    const size_t seen = Flush(window, 1);
    ASSERT_GT(seen, 0u);
    emulator::BridgeOn(*bench, "port1")->PressButton(8, true);
    Sleep(1000);
    EXPECT_EQ(Flush(window, 2), seen + 1) << "nothing posted after the unload";
    bench.reset();
    platform::UseRealClock();
}

}  // namespace
