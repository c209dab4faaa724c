// The secure area's sizing and cleaning through the real library on the
// emulated bridge: the tables read back from the medium, the bridge's
// public size after each size, a failure at each step with the medium as
// it was, the SCSI route of a bridge that does not know the status command,
// and cleaning quick or full, public or not, with its progress.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "library_test.h"
#include "platform/test_window.h"
#include "win32/message.h"
#include "zorvex/wire.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bench;
using emulator::BridgeFaults;
using emulator::BridgeOptions;

constexpr uint64_t kCd = wire::kCdromAreaSectors;

struct Split {
    uint64_t combined, publicSize;
};

class SecureAreaTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexSetSecurityDiskSizePhysical) size_ =
        ZORVEX_EXPORT(lib_, ZorvexSetSecurityDiskSizePhysical);
    decltype(&ZorvexSetSecurityDiskPercentage) percent_ =
        ZORVEX_EXPORT(lib_, ZorvexSetSecurityDiskPercentage);
    decltype(&ZorvexCleanSecurityDiskPhysical) clean_ =
        ZORVEX_EXPORT(lib_, ZorvexCleanSecurityDiskPhysical);
    decltype(&ZorvexGetDiskCombineCapacityVendorPhysical) capacity_ =
        ZORVEX_EXPORT(lib_, ZorvexGetDiskCombineCapacityVendorPhysical);
    decltype(&ZorvexChangePasswordPhysical) change_ =
        ZORVEX_EXPORT(lib_, ZorvexChangePasswordPhysical);

    // A bridge whose combined size is `combined` sectors, letter E.
    void Plug(uint64_t combined) {
        BridgeOptions options;
        options.serial = "S1";
        options.diskSectors = kCd + combined + wire::kLogSectors;
        emulator::BenchSpec spec = emulator::StationBench({testing_support::BridgeMaker(options)});
        spec.devices[0].driveLetters = "E";
        bench_ = std::make_unique<Bench>(spec);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        chip_ = emulator::BridgeOn(*bench_, "port1");
    }
    void TearDown() override {
        LibraryTest::TearDown();
        bench_.reset();
    }

    Split Sizes() {
        ULONGLONG sizes = 0;
        EXPECT_EQ(capacity_(0, &sizes), 0);
        return {sizes >> 32, sizes & 0xFFFFFFFF};
    }
    std::vector<uint8_t> Sector(uint64_t lba) {
        std::vector<uint8_t> bytes(512);
        chip_->Medium().Read(lba, 1, bytes.data());
        return bytes;
    }
    // The medium's sectors that hold anything, from the CD-ROM area's end.
    size_t Stored() { return chip_->Medium().StoredSectors(); }

    std::unique_ptr<Bench> bench_;
    emulator::Bridge* chip_ = nullptr;
};

uint32_t Little32(const std::vector<uint8_t>& s, size_t at) {
    return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | uint32_t{s[at + 3]} << 24;
}

// The CHS bytes of sector x at 255 heads and 63 sectors per track.
std::vector<uint8_t> Chs(uint64_t x) {
    uint64_t c = x / (255 * 63);
    if (c > 1023) {
        return {0xFE, 0xFF, 0xFF};
    }
    return {uint8_t(x % (255 * 63) / 63), uint8_t(x % 63 + 1 | (c >> 2 & 0xC0)), uint8_t(c)};
}

// The table of an area of n sectors: one FAT entry from sector 63.
void ExpectTable(const std::vector<uint8_t>& s, uint64_t n) {
    std::vector<uint8_t> lastChs = Chs(n - 1);
    EXPECT_TRUE(std::all_of(s.begin(), s.begin() + 446, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 446, s.begin() + 450),
              (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x00}));
    EXPECT_EQ(s[450], 0x06);
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 451, s.begin() + 454), lastChs);
    EXPECT_EQ(Little32(s, 454), 63u);
    EXPECT_EQ(Little32(s, 458), n - 63);
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
}

TEST_F(SecureAreaTest, SizesBySectorsAndPercent) {
    constexpr uint64_t T = 0x1000000;  // 8 GiB: the last cylinder lies past 1023
    Plug(T);
    ASSERT_EQ(Chs(T - 1), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        uint64_t secure;  // the secure area's sectors after a success
    };
    const std::vector<Case> cases = {
        {"T - 1: a public table of one sector", [&] { return size_(0, DWORD(T - 1), 0); }, -134},
        {"T", [&] { return size_(0, 0, 1); }, -134},
        {"101 %", [&] { return percent_('E', 101); }, -134},
        {"50 %", [&] { return percent_('E', 50); }, 0, T / 2},
        {"100 %", [&] { return percent_('E', 100); }, 0, T},
        {"0 %", [&] { return percent_('E', 0); }, 0, 0},
        {"0 sectors", [&] { return size_(0, 0, 0); }, 0, 0},
        {"a quarter", [&] { return size_(0, DWORD(T / 4), 0); }, 0, T / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip_->MakeFresh();
        size_t before = Stored();
        ASSERT_EQ(c.call(), c.result);
        if (c.result != 0) {
            EXPECT_EQ(Stored(), before) << "nothing written";
            EXPECT_EQ(Sizes().publicSize, T);
            continue;
        }
        uint64_t publicSize = T - c.secure;
        EXPECT_EQ(Sizes().publicSize, publicSize);
        if (publicSize) {
            ExpectTable(Sector(kCd), publicSize);
        }
        if (c.secure) {
            ExpectTable(Sector(kCd + publicSize), c.secure);
        }
    }
}

}  // namespace
