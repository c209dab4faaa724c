// The ASPI layer of a Windows 9x bench as a caller of the module sees it:
// the adapters are numbered when the module is loaded and kept until the
// next load, whatever is plugged or unplugged meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emulator/bench.h"
#include "win32/library.h"
#include "win32/wnaspi32.h"

namespace {

constexpr BYTE kComplete = 0x01;  // SS_COMP
constexpr BYTE kNoDevice = 0x82;  // SS_NO_DEVICE

emulator::BenchSpec Windows9xStation() {
    std::vector<std::function<std::shared_ptr<emulator::UsbDevice>()>> makers;
    for (int n = 1; n <= 2; ++n) {
        makers.push_back([n] {
            emulator::UsbDiskSpec spec;
            spec.serial = "SN" + std::to_string(n);
            return emulator::MakeUsbDisk(spec);
        });
    }
    emulator::BenchSpec spec = emulator::StationBench(makers);
    spec.windows9x = true;
    return spec;
}

// One hold of the module, from construction to destruction.
class Loaded {
public:
    Loaded() : module_(LoadLibraryA("WNASPI32.dll")) {
        support_ = reinterpret_cast<GetASPI32SupportInfoProc>(
            reinterpret_cast<void*>(GetProcAddress(module_, "GetASPI32SupportInfo")));
        send_ = reinterpret_cast<SendASPI32CommandProc>(
            reinterpret_cast<void*>(GetProcAddress(module_, "SendASPI32Command")));
    }
    ~Loaded() { FreeLibrary(module_); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    bool Ready() const { return support_ && send_; }
    int Adapters() const { return static_cast<int>(support_() & 0xFF); }
    // SC_GET_DISK_INFO of the first unit of an adapter.
    BYTE DiskInfo(BYTE adapter) const {
        SRB_GetDiskInfo info{};
        info.SRB_Cmd = SC_GET_DISK_INFO;
        info.SRB_HaId = adapter;
        return static_cast<BYTE>(send_(&info));
    }
    // A TEST UNIT READY to the first unit of an adapter, as sent. The
    // request outlives the call: a layer that took it writes it later.
    BYTE Execute(BYTE adapter) const {
        static SRB_ExecSCSICmd srb;
        srb = {};
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = adapter;
        srb.SRB_CDBLen = 6;
        return static_cast<BYTE>(send_(&srb));
    }

private:
    HMODULE module_;
    GetASPI32SupportInfoProc support_ = nullptr;
    SendASPI32CommandProc send_ = nullptr;
};

TEST(AspiLayerTest, AdaptersAreNumberedAtTheLoadAndKeptUntilTheNext) {
    emulator::Bench bench(Windows9xStation());
    ASSERT_TRUE(bench.Unplug("port2"));
    {
        Loaded layer;
        ASSERT_TRUE(layer.Ready());
        EXPECT_EQ(layer.Adapters(), 2) << "the first disk and the disk that is no USB device";
        ASSERT_TRUE(bench.Plug("port2"));
        EXPECT_EQ(layer.Adapters(), 2) << "plugged while loaded: seen at the next load";
        {
            Loaded second;
            EXPECT_EQ(second.Adapters(), 2) << "a second hold is no load";
        }
    }
    {
        Loaded layer;
        ASSERT_EQ(layer.Adapters(), 3);
        ASSERT_EQ(layer.DiskInfo(0), kComplete);
        ASSERT_TRUE(bench.Unplug("port1"));
        EXPECT_EQ(layer.DiskInfo(0), kNoDevice);
        EXPECT_EQ(layer.Execute(0), kNoDevice);
        EXPECT_EQ(layer.DiskInfo(1), kComplete) << "the second disk keeps its number";
        ASSERT_TRUE(bench.Plug("port1"));
        EXPECT_EQ(layer.DiskInfo(0), kNoDevice) << "back, but absent until the next load";
        EXPECT_EQ(layer.Execute(0), kNoDevice);
    }
    Loaded layer;
    EXPECT_EQ(layer.Adapters(), 3);
    EXPECT_EQ(layer.DiskInfo(0), kComplete);
}

}  // namespace
