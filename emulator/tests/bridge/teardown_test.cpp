// A bench destroyed while other threads look at the machine: its refresh
// hook and its bridges' (a soft reset's and a power cycle's return) never
// run on what is gone, and nothing comes back into the machine after it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../walk.h"
#include "platform/clock.h"
#include "raw.h"

namespace {

namespace wire = zorvex::wire;

emulator::BenchSpec FourBridges() {
    std::vector<std::function<std::shared_ptr<emulator::UsbDevice>()>> makers;
    for (int port = 1; port <= 4; ++port) {
        makers.push_back([port] {
            emulator::BridgeOptions options;
            options.serial = emulator::DefaultBenchSerial(port);
            options.softResetMicros = 300;  // due while the round still runs, or just after
            return emulator::MakeBridge(options);
        });
    }
    return emulator::StationBench(makers);
}

bool MachineIsEmpty() {
    DEVINST root = 0;
    DEVINST child = 0;
    return CM_Locate_DevNodeA(&root, nullptr, 0) == CR_SUCCESS &&
           CM_Get_Child(&child, root, 0) == CR_NO_SUCH_DEVNODE;
}

// Three threads enumerate without pause (each enumeration runs the refresh
// hooks) while benches are built, their bridges soft-reset and power-cycled
// with returns about to come due, and destroyed: at once, after one more
// look, or as the returns come due.
TEST(BenchTeardownTest, ABenchDestroyedBesideEnumeratingThreadsRunsNoHookOnWhatIsGone) {
    platform::UseRealClock();
    std::atomic<bool> stop{false};
    std::vector<std::thread> lookers;
    for (int i = 0; i < 3; ++i) {
        lookers.emplace_back([&] {
            while (!stop.load()) {
                walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
                DEVINST node = 0;
                CM_Locate_DevNodeA(&node, "usb\\vid_3e15&pid_0001\\quantrelmp000000002", 0);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        {
            emulator::Bench bench(FourBridges());
            std::vector<std::string> paths = walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
            for (size_t i = 0; i < 2 && i < paths.size(); ++i) {
                HANDLE h = walk::Open(paths[i]);
                raw::Send(h, raw::Vendor(wire::kReset, 6), false, {}, 0);
                CloseHandle(h);
            }
            bench.PowerCycle("port3", 300);
            bench.PowerCycle("port4", 0);
            if (round % 3 == 1) {
                walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
            } else if (round % 3 == 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        ASSERT_TRUE(MachineIsEmpty()) << "a return reached the machine after its bench had gone";
    }
    stop = true;
    for (std::thread& t : lookers) {
        t.join();
    }
}

}  // namespace
