// The secure area's sizing and cleaning through the real library on the
// emulated bridge: the tables read back from the medium and as the host
// reads them, on every kind of bridge, the bridge's public size after each
// size, a failure at each step with the medium as it was, the route of a
// bridge that does not know the status command, and cleaning quick or
// full, public or not, with its progress.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "faults_once.h"
#include "host_disk.h"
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

class SecureAreaTest : public testing_support::OneBridgeTest {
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

    Split Sizes() {
        ULONGLONG sizes = 0;
        EXPECT_EQ(capacity_(0, &sizes), 0);
        return {sizes >> 32, sizes & 0xFFFFFFFF};
    }
    std::vector<uint8_t> Sector(uint64_t lba) { return Medium(lba, 512); }
    // The medium's sectors that hold anything, from the CD-ROM area's end.
    size_t Stored() { return chip_->Medium().StoredSectors(); }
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
    return {uint8_t(x % (255 * 63) / 63), uint8_t((x % 63 + 1) | (c >> 2 & 0xC0)), uint8_t(c)};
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
    PlugBridge(T);
    ASSERT_EQ(Chs(T - 1), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        uint64_t secure = 0;  // the secure area's sectors after a success
    };
    const std::vector<Case> cases = {
        {"T - 1: a public table of one sector", [&] { return size_(0, DWORD(T - 1), 0); }, -134, 0},
        {"T", [&] { return size_(0, 0, 1); }, -134, 0},
        {"101 %", [&] { return percent_('E', 101); }, -134, 0},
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

// A failure at each step: nothing the call wrote stays, the bridge keeps
// its public size. The sectors under the tables hold old data first.
TEST_F(SecureAreaTest, AFailureAtEachStepLeavesTheMediumAsItWas) {
    constexpr uint64_t T = 0x200000;
    constexpr uint64_t kSecure = 0x1000;
    PlugBridge(T);
    const std::vector<uint8_t> old(512, 0x0D);
    auto faultOn = [](uint64_t sector) {
        BridgeFaults f;
        f.failRange = BridgeFaults::Range{BridgeFaults::Space::Sector, sector, 1};
        return f;
    };
    BridgeFaults status;
    status.failOpcode = wire::kSecurityStatus;
    struct Case {
        const char* what;
        BridgeFaults faults;
        bool lock;
        int result;
    };
    const std::vector<Case> cases = {
        {"status command failed", status, false, -139},
        {"public table", faultOn(kCd), false, -139},
        {"secure table", faultOn(kCd + T - kSecure), false, -140},
        {"size refused while locked", {}, true, -141},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip_->MakeFresh();
        chip_->Medium().Write(kCd, 1, old.data());
        chip_->Medium().Write(kCd + T - kSecure, 1, old.data());
        if (c.lock) {
            ASSERT_EQ(change_(0, "", "pw"), 0);
            chip_->PowerCycle();
        }
        chip_->SetFaults(c.faults);
        EXPECT_EQ(size_(0, DWORD(kSecure), 0), c.result);
        chip_->SetFaults({});
        EXPECT_EQ(Sector(kCd), old);
        EXPECT_EQ(Sector(kCd + T - kSecure), old);
        EXPECT_EQ(Sizes().publicSize, T);
    }
}

TEST_F(SecureAreaTest, CleaningQuickOrFullPublicOrNot) {
    constexpr uint64_t kQuick = 0x8000000 / 512;
    constexpr uint64_t U = kQuick + 0x1000;  // each area a little over the quick limit
    constexpr uint64_t T = 2 * U;
    PlugBridge(T);
    const std::vector<uint8_t> data(512, 0xA5);
    const std::vector<uint8_t> zero(512, 0);
    struct Case {
        int quick, cleanPublic;
        bool secureRestZero, publicStartZero, publicRestZero;
    };
    const Case cases[] = {
        {1, 0, false, false, false},
        {1, 1, false, true, false},
        {0, 0, true, false, false},
        {0, 1, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quick * 2 + c.cleanPublic);
        ASSERT_EQ(size_(0, DWORD(T - U), 0), 0);
        for (uint64_t lba :
             {kCd, kCd + kQuick, kCd + U, kCd + U + kQuick - 1, kCd + U + kQuick, kCd + T - 1}) {
            chip_->Medium().Write(lba, 1, data.data());
        }
        platform::TestProgressBar bar;
        ASSERT_EQ(clean_(0, c.quick, c.cleanPublic, bar.Handle(), 0), 0);
        EXPECT_EQ(Sector(kCd + U), zero);
        EXPECT_EQ(Sector(kCd + U + kQuick - 1), zero);
        EXPECT_EQ(Sector(kCd + U + kQuick), c.secureRestZero ? zero : data);
        EXPECT_EQ(Sector(kCd + T - 1), c.secureRestZero ? zero : data);
        EXPECT_EQ(Sector(kCd), c.publicStartZero ? zero : data);
        EXPECT_EQ(Sector(kCd + kQuick), c.publicRestZero ? zero : data);
        uint64_t pieces =
            (c.quick ? kQuick : T - U) / 128 + (c.cleanPublic ? (c.quick ? kQuick : U) / 128 : 0);
        ASSERT_TRUE(bar.WaitForMessages(3 + pieces));
        platform::RecordedMessage range = bar.Messages().front();
        EXPECT_EQ(range.message, PBM_SETRANGE);
        EXPECT_EQ(range.lParam, MAKELPARAM(0, pieces));
    }
}

// Just over 4 GiB of secure area, cleaned in full: the offset runs past 32
// bits, the bar's range past 16 bits.
TEST_F(SecureAreaTest, FullCleaningPastFourGibibytes) {
    constexpr uint64_t kSecure = 0x800000 + 128;
    PlugBridge(kSecure + 0x100);
    ASSERT_EQ(size_(0, DWORD(kSecure), 0), 0);
    std::vector<uint8_t> data(512, 0x5C);
    chip_->Medium().Write(kCd + 0x100 + kSecure - 1, 1, data.data());
    platform::TestProgressBar bar;
    ASSERT_EQ(clean_(0, 0, 0, bar.Handle(), 0), 0);
    EXPECT_EQ(Sector(kCd + 0x100 + kSecure - 1), std::vector<uint8_t>(512, 0));
    ASSERT_TRUE(bar.WaitForMessages(3 + 0x10001));
    platform::RecordedMessage range = bar.Messages().front();
    EXPECT_EQ(range.message, PBM_SETRANGE32);
    EXPECT_EQ(range.lParam, 0x10001);
    EXPECT_EQ(bar.State().Position(), 0x10001);
}

// A failing first secure piece with a message: code 11 at 0 % with the
// low word of -138.
TEST_F(SecureAreaTest, FailedCleaningPostsItsCode) {
    constexpr uint64_t T = 0x10000;
    PlugBridge(T);
    ASSERT_EQ(size_(0, 0x1000, 0), 0);
    BridgeFaults faults;
    faults.failRange = BridgeFaults::Range{BridgeFaults::Space::Sector, kCd + T - 0x1000, 1};
    chip_->SetFaults(faults);
    platform::TestWindow window;
    EXPECT_EQ(clean_(0, 1, 1, window.Handle(), 0x8111), -138);
    ASSERT_TRUE(window.WaitForMessages(2));
    std::vector<platform::RecordedMessage> m = window.Messages();
    EXPECT_EQ(m[0].wParam, MAKELONG(24, 0));
    EXPECT_EQ(DWORD(m[0].lParam), 0u);
    EXPECT_EQ(m[1].wParam, MAKELONG(11, 0));
    EXPECT_EQ(DWORD(m[1].lParam), DWORD(MAKELONG(0, 0xFF76)));
}

// Both areas together at 2^32 - 1 sectors: behind the CD-ROM area their
// end lies past what a 32-bit block number reaches. What would land there
// is refused before anything is written, never wrapped onto the CD-ROM
// area; what still fits is written in full.
class LargestBridgeTest : public SecureAreaTest {
protected:
    static constexpr uint64_t T = 0xFFFFFFFF;
    decltype(&ZorvexSetPartitionDiskSizePhysical) publicSize_ =
        ZORVEX_EXPORT(lib_, ZorvexSetPartitionDiskSizePhysical);
    const std::vector<uint8_t> planted_ = std::vector<uint8_t>(512, 0x3C);

    // Marks the sectors beside every range a call could reach or wrap to.
    void Plant(std::initializer_list<uint64_t> sectors) {
        for (uint64_t lba : sectors) {
            chip_->Medium().Write(lba, 1, planted_.data());
        }
    }
};

TEST_F(LargestBridgeTest, SizingRefusesATableBeyondThirtyTwoBits) {
    PlugBridge(T);
    struct Case {
        DWORD secure;
        int result;
        uint64_t table;  // the medium sector of the secure table, when written
    };
    const Case cases[] = {
        {0x10000, -134, 0},  // would wrap to CD-ROM sector 0x6D7FF
        {0x7D800, -134, 0},  // its table would be sector FFFFFFFFh itself
        {0x7D801, 0, 0xFFFFFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secure);
        chip_->MakeFresh();
        const uint64_t beside[] = {kCd - 1,    0x6D7FE,    0x6D7FF,    0x6D800,
                                   0xFFFFFFFD, 0xFFFFFFFF, 0x100000000};
        for (uint64_t lba : beside) {
            Plant({lba});
        }
        size_t before = Stored();
        ASSERT_EQ(size_(0, c.secure, 0), c.result);
        for (uint64_t lba : beside) {
            EXPECT_EQ(Sector(lba), planted_) << lba;
        }
        if (c.result != 0) {
            EXPECT_EQ(Stored(), before) << "nothing written";
            EXPECT_EQ(Sizes().publicSize, T);
            continue;
        }
        ExpectTable(Sector(kCd), T - c.secure);
        ExpectTable(Sector(c.table), c.secure);
        EXPECT_EQ(Sizes().publicSize, T - c.secure);
    }
}

TEST_F(LargestBridgeTest, CleaningRefusesAnAreaBeyondThirtyTwoBits) {
    PlugBridge(T);
    struct Case {
        DWORD publicSize;
        int quick, cleanPublic;
        int result;
    };
    // The public area, cleaned from the host's LBA 0, always ends within
    // 32 bits.
    const Case cases[] = {
        {0xFFF90000, 0, 0, -138},  // wrapped, it zeroed CD-ROM sectors from 0xD800
        {0xFFF90000, 1, 1, -138},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publicSize + c.quick + c.cleanPublic);
        ASSERT_EQ(publicSize_(0, c.publicSize), 0);
        Plant({0xD7FF, 0xD800, 0x10000, kCd - 1, kCd, kCd + c.publicSize - 1, 0xFFFFFFFF});
        // The CD-ROM image's first sector differs from the user's first, so
        // the public area's start can be told.
        chip_->Medium().Write(0, 1, std::vector<uint8_t>(512, 0x3D).data());
        size_t before = Stored();
        platform::TestWindow window;
        EXPECT_EQ(clean_(0, c.quick, c.cleanPublic, window.Handle(), 0x8111), c.result);
        EXPECT_EQ(Stored(), before) << "nothing written";
        for (uint64_t lba : {uint64_t{0xD800}, uint64_t{0x10000}, kCd, kCd + c.publicSize - 1,
                             uint64_t{0xFFFFFFFF}}) {
            EXPECT_EQ(Sector(lba), planted_) << lba;
        }
        // Posted after the call, the marker is the window's first message
        // only when the call posted nothing.
        PostMessageA(window.Handle(), 0x8112, 0, 0);
        ASSERT_TRUE(window.WaitForMessages(1));
        EXPECT_EQ(window.Messages().front().message, 0x8112u) << "no start or failure report";
    }
}

}  // namespace

namespace {

// The kinds of bridge the bench offers, and the medium sector the host
// reads as LBA 0 while the public area has sectors.
struct Kind {
    const char* name;
    bool cdromArea, security;
    uint64_t start;
};
const Kind kDefault{"default", true, true, kCd};
const Kind kNoCdrom{"no CD-ROM area", false, true, 0};
const Kind kAllKinds[] = {
    kDefault, kNoCdrom, {"no security block", true, false, 0}, {"a plain disk", false, false, 0}};

void Put32(std::vector<uint8_t>& s, size_t at, uint64_t value) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = uint8_t(value >> (8 * i));
    }
}

// The table of an area of n sectors, byte for byte: one FAT entry from
// sector 63, CHS at 255 heads and 63 sectors per track.
std::vector<uint8_t> TableOf(uint64_t n) {
    std::vector<uint8_t> s(512, 0);
    const uint8_t head[] = {0x00, 0x01, 0x01, 0x00, 0x06};
    std::copy(std::begin(head), std::end(head), s.begin() + 446);
    std::vector<uint8_t> last = Chs(n - 1);
    std::copy(last.begin(), last.end(), s.begin() + 451);
    Put32(s, 454, 63);
    Put32(s, 458, n - 63);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

std::vector<uint8_t> Filled(uint8_t value) {
    return std::vector<uint8_t>(512, value);
}

class LayoutTest : public SecureAreaTest {
protected:
    static constexpr uint64_t T = 0x200000;
    static constexpr uint64_t W = 0x80000;
    static constexpr uint64_t P = T - W;

    decltype(&ZorvexSetSecurityDiskPercentagePhysical) percentOf_ =
        ZORVEX_EXPORT(lib_, ZorvexSetSecurityDiskPercentagePhysical);

    static BridgeOptions OptionsOf(const Kind& kind) {
        BridgeOptions options;
        options.serial = "S1";
        options.cdromArea = kind.cdromArea;
        options.security = kind.security;
        options.diskSectors = (kind.cdromArea ? kCd : 0) + T + 2;
        return options;
    }
    void PlugKind(const Kind& kind) { Plug(OptionsOf(kind)); }
    // The same, as a bridge that can be told to refuse writes.
    std::shared_ptr<testing_support::WriteLimitedBridge> PlugLimited(const Kind& kind) {
        auto chip = std::make_shared<testing_support::WriteLimitedBridge>(OptionsOf(kind));
        PlugChip(chip);
        return chip;
    }
    // The other medium sector the host's LBA 0 could be.
    static uint64_t Other(const Kind& kind) { return kind.start == kCd ? 0 : kCd; }
    // What lies on the medium before a call: the CD-ROM image's first
    // sector (or the user's at the same place), the user's first sectors
    // and one at host LBA 0x7D800, the log sectors.
    void Seed(const Kind& kind) {
        Write(0, Filled(0xC1));
        Write(kCd, Filled(0xC2));
        Write(kind.start, Filled(0xA1));
        Write(kind.start + 1, Filled(0xA2));
        Write(kind.start + P, Filled(0xA3));
        Write(LogSector(0), Filled(0x71));
        Write(LogSector(1), Filled(0x72));
    }
    void Write(uint64_t sector, const std::vector<uint8_t>& bytes) {
        chip_->Medium().Write(sector, 1, bytes.data());
    }
    uint64_t LogSector(int n) { return chip_->Medium().Sectors() - 2 + n; }
    std::vector<uint8_t> Host(uint32_t lba) { return testing_support::HostSector(*chip_, lba); }
    testing_support::MediumSnapshot Snapshot() { return chip_->Medium().Snapshot(); }
    std::vector<uint64_t> ChangedSince(const testing_support::MediumSnapshot& before) {
        return testing_support::ChangedSectors(before, Snapshot());
    }
};

using Sectors = std::vector<uint64_t>;

// Where one altered answer misleads a sizing: byte 0, and the low byte of
// each size the vendor capacity answers (the combined one at 4..7, the
// public one at 8..11).
const std::vector<uint32_t> kAlterAt = {0, 7, 11};

TEST_F(LayoutTest, EachTableWhereItsReaderReadsItOnEveryBridgeKind) {
    for (const Kind& kind : kAllKinds) {
        SCOPED_TRACE(kind.name);
        PlugKind(kind);
        Seed(kind);
        const testing_support::MediumSnapshot before = Snapshot();
        const int result = size_(0, DWORD(W), 0);
        if (!kind.security) {
            EXPECT_EQ(result, -136);
            EXPECT_EQ(percentOf_(0, 100), -136);
            EXPECT_EQ(clean_(0, 1, 1, nullptr, 0), -136);
            EXPECT_EQ(ChangedSince(before), Sectors{});
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(Host(0), TableOf(P));
        EXPECT_EQ(Sector(kind.start + P), TableOf(W));
        EXPECT_EQ(ChangedSince(before), (Sectors{kind.start, kind.start + P}));
        EXPECT_EQ(Sizes().publicSize, P);
    }
}

// The whole disk secure leaves the host's LBA 0 on the first log sector;
// the layout cannot be confirmed there, and sizing the public area back
// moves the boundary first and then writes its table where the host
// reads it again. The log sectors keep what they hold.
TEST_F(LayoutTest, AllSecureThenAllPublic) {
    for (const Kind& kind : {kDefault, kNoCdrom}) {
        SCOPED_TRACE(kind.name);
        PlugKind(kind);
        Seed(kind);
        const testing_support::MediumSnapshot before = Snapshot();
        ASSERT_EQ(percentOf_(0, 100), 0);
        EXPECT_EQ(Sector(kind.start), TableOf(T));
        EXPECT_EQ(Sizes().publicSize, 0u);
        EXPECT_EQ(Host(0), Filled(0x71)) << "the host's LBA 0 is the first log sector";
        EXPECT_EQ(percentOf_(0, 100), -143);
        EXPECT_EQ(ChangedSince(before), Sectors{kind.start});
        ASSERT_EQ(size_(0, 0, 0), 0);
        EXPECT_EQ(Host(0), TableOf(T));
        EXPECT_EQ(Sizes().publicSize, T);
        ASSERT_EQ(percentOf_(0, 0), 0);
        EXPECT_EQ(Host(0), TableOf(T));
        EXPECT_EQ(ChangedSince(before), Sectors{kind.start});
    }
}

// A table found at a candidate sector proves nothing: a bridge sized
// before may hold, where the CD-ROM area would end, the very table a new
// sizing writes; the host's LBA 0 may hold it too.
TEST_F(LayoutTest, TablesAlreadyOnTheMediumDoNotMisleadTheSizing) {
    struct Case {
        const char* what;
        Kind kind;
        std::vector<uint64_t> seeded;  // medium sectors holding the size-0 public table
    };
    const Case cases[] = {
        {"at 0x7D800 without the CD-ROM area", kNoCdrom, {kCd}},
        {"at both candidates without the CD-ROM area", kNoCdrom, {0, kCd}},
        {"at the host's LBA 0", kDefault, {kCd}},
        {"at both candidates", kDefault, {0, kCd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlugKind(c.kind);
        Seed(c.kind);
        for (uint64_t sector : c.seeded) {
            Write(sector, TableOf(T));
        }
        const testing_support::MediumSnapshot before = Snapshot();
        ASSERT_EQ(size_(0, DWORD(W), 0), 0);
        EXPECT_EQ(Host(0), TableOf(P));
        EXPECT_EQ(Sector(c.kind.start + P), TableOf(W));
        EXPECT_EQ(ChangedSince(before), (Sectors{c.kind.start, c.kind.start + P}));
    }
}

// A locked bridge refuses the new boundary: every sector the sizing wrote
// is back, each by the way it was read.
TEST_F(LayoutTest, ALockedBridgeEndsWithEverySectorBack) {
    for (const Kind& kind : {kDefault, kNoCdrom}) {
        SCOPED_TRACE(kind.name);
        PlugKind(kind);
        ASSERT_EQ(change_(0, "", "pw"), 0);
        chip_->PowerCycle();
        Seed(kind);
        const testing_support::MediumSnapshot before = Snapshot();
        EXPECT_EQ(size_(0, DWORD(W), 0), -141);
        EXPECT_EQ(percentOf_(0, 100), -141);
        EXPECT_EQ(size_(0, 0, 0), -141);
        EXPECT_EQ(ChangedSince(before), Sectors{});
        EXPECT_EQ(Sizes().publicSize, T);
    }
}

// Each of the sizing's first commands failed once, and each answer with
// data it reads altered once at each byte that can mislead it, on every kind of bridge and by
// either route: an answer of 0 means the host's LBA 0 holds the public table, the secure area's
// first sector its table, and nothing else changed; any other answer leaves the medium and the
// boundary as they were.
TEST_F(LayoutTest, AFaultOnceNeverLeavesATableElsewhere) {
    struct Route {
        const char* name;
        Kind kind;
        bool knowsStatus;
        uint64_t secure;
    };
    const Route routes[] = {
        {"default", kDefault, true, W},
        {"no CD-ROM area", kNoCdrom, true, W},
        {"no status command", kDefault, false, 0},
        {"no status command, no CD-ROM area", kNoCdrom, false, 0},
        {"no security block", kAllKinds[2], true, W},
        {"a plain disk", kAllKinds[3], true, W},
    };
    for (const Route& route : routes) {
        PlugKind(route.kind);
        const uint64_t publicSize = T - route.secure;
        BridgeFaults base;
        if (!route.knowsStatus) {
            base.unknownOpcode = 0xF2;
        }
        chip_->MakeFresh();  // a power cycle too: it ends the faults, so it comes first
        Seed(route.kind);
        const auto faults = testing_support::EachFaultOnce(
            *chip_, 20, base, [&] { size_(0, DWORD(route.secure), 0); }, kAlterAt);
        int answers[2] = {};  // failures, successes: the faults bite, and some miss
        for (const auto& [name, fault] : faults) {
            SCOPED_TRACE(std::string(route.name) + " " + name);
            chip_->MakeFresh();
            Seed(route.kind);
            const testing_support::MediumSnapshot before = Snapshot();
            chip_->SetFaults(fault);
            const int result = size_(0, DWORD(route.secure), 0);
            chip_->SetFaults({});
            ++answers[result == 0];
            if (result != 0) {
                EXPECT_EQ(ChangedSince(before), Sectors{});
                if (route.kind.security) {
                    EXPECT_EQ(Sizes().publicSize, T);
                }
                continue;
            }
            EXPECT_EQ(Host(0), TableOf(publicSize));
            Sectors changed{route.kind.start};
            if (route.secure) {
                EXPECT_EQ(Sector(route.kind.start + publicSize), TableOf(route.secure));
                changed.push_back(route.kind.start + publicSize);
            }
            EXPECT_EQ(ChangedSince(before), changed);
            EXPECT_EQ(Sizes().publicSize, publicSize);
        }
        EXPECT_GT(answers[0], 0) << route.name;
        EXPECT_EQ(answers[1] > 0, route.kind.security) << route.name;
    }
}

// Without the status command the host's window is the only way to the
// disk: the public table goes to the host's LBA 0, and a secure area,
// which that window does not reach, is refused before anything is written.
TEST_F(LayoutTest, WithoutTheStatusCommandOnlyThePublicTableIsWritten) {
    PlugKind(kDefault);
    Seed(kDefault);
    BridgeFaults faults;
    faults.unknownOpcode = 0xF2;
    chip_->SetFaults(faults);
    const testing_support::MediumSnapshot before = Snapshot();
    EXPECT_EQ(size_(0, DWORD(W), 0), -143);
    EXPECT_EQ(ChangedSince(before), Sectors{});
    ASSERT_EQ(size_(0, 0, 0), 0);
    EXPECT_EQ(Host(0), TableOf(T));
    EXPECT_EQ(ChangedSince(before), Sectors{kCd});
}

// Cleaning needs the secure area's first sector only when it writes
// there; the public area is zeroed where the host reads it, and never
// touched without the public flag.
TEST_F(LayoutTest, CleaningZeroesWhereTheHostReadsAndRefusesWhatItCannotPlace) {
    for (const Kind& kind : {kDefault, kNoCdrom}) {
        SCOPED_TRACE(kind.name);
        PlugKind(kind);
        Seed(kind);
        testing_support::MediumSnapshot before = Snapshot();
        EXPECT_EQ(clean_(0, 1, 0, nullptr, 0), 0) << "a fresh device has nothing to clean";
        EXPECT_EQ(ChangedSince(before), Sectors{});
        EXPECT_EQ(clean_(0, 1, 1, nullptr, 0), 0);
        EXPECT_EQ(ChangedSince(before), (Sectors{kind.start, kind.start + 1}))
            << "the public area from the host's LBA 0";

        ASSERT_EQ(size_(0, DWORD(W), 0), 0);
        Write(kind.start + P + 1, Filled(0xB1));
        Write(kind.start, Filled(0));  // the host's LBA 0 tells nothing
        before = Snapshot();
        EXPECT_EQ(clean_(0, 1, 0, nullptr, 0), -143);
        EXPECT_EQ(ChangedSince(before), Sectors{});
        Write(kind.start, Filled(0xA1));
        before = Snapshot();
        ASSERT_EQ(clean_(0, 1, 0, nullptr, 0), 0);
        EXPECT_EQ(ChangedSince(before), (Sectors{kind.start + P, kind.start + P + 1}));
        EXPECT_EQ(Host(0), Filled(0xA1));
        Write(kind.start, Filled(0));
        Write(kind.start + P, Filled(0xB2));
        ASSERT_EQ(clean_(0, 1, 1, nullptr, 0), 0) << "the public flag lets the probe write";
        EXPECT_EQ(Sector(kind.start + P), Filled(0));

        ASSERT_EQ(percentOf_(0, 100), 0);
        before = Snapshot();
        EXPECT_EQ(clean_(0, 1, 0, nullptr, 0), -143) << "no public area to find the start by";
        EXPECT_EQ(ChangedSince(before), Sectors{});
    }
}

// Each of a cleaning's first commands failed once, and each answer with
// data it reads altered once at each byte that can mislead it: whatever the answer, only secure
// sectors changed, and 0 means the secure area's first sector is zero.
TEST_F(LayoutTest, AFaultOnceNeverCleansOutsideTheSecureArea) {
    for (const Kind& kind : {kDefault, kNoCdrom}) {
        PlugKind(kind);
        constexpr uint64_t kSecure = 0x100;  // two pieces
        ASSERT_EQ(size_(0, DWORD(kSecure), 0), 0);
        const uint64_t secureStart = kind.start + T - kSecure;
        Write(LogSector(0), Filled(0x71));
        Write(LogSector(1), Filled(0x72));
        Write(secureStart, Filled(0xB3));
        const auto faults = testing_support::EachFaultOnce(
            *chip_, 14, {}, [&] { ASSERT_EQ(clean_(0, 1, 0, nullptr, 0), 0); }, kAlterAt);
        int answers[2] = {};  // failures, successes: the faults bite, and some miss
        for (const auto& [name, fault] : faults) {
            SCOPED_TRACE(std::string(kind.name) + " " + name);
            Write(secureStart, Filled(0xB3));
            Write(secureStart + kSecure - 1, Filled(0xB4));
            const testing_support::MediumSnapshot before = Snapshot();
            chip_->SetFaults(fault);
            const int result = clean_(0, 1, 0, nullptr, 0);
            chip_->SetFaults({});
            ++answers[result == 0];
            for (uint64_t sector : ChangedSince(before)) {
                EXPECT_TRUE(sector >= secureStart && sector < secureStart + kSecure) << sector;
            }
            if (result == 0) {
                EXPECT_EQ(Sector(secureStart), Filled(0));
                EXPECT_EQ(Sector(secureStart + kSecure - 1), Filled(0));
            }
        }
        EXPECT_GT(answers[0], 0) << kind.name;
        EXPECT_GT(answers[1], 0) << kind.name;
    }
}

// Where a sizing cannot restore what it wrote over: every WRITE(10) after
// the first refused, or the link lost from each command on, on a locked
// bridge and an open one, with the user's record at the host's LBA 0 alone
// or also at the other sector LBA 0 could be (so that only a marker can
// tell). 0 leaves exactly the clean run's tables; -145 and -146 are
// answered only while the sector they name (the host's LBA 0, the secure
// table's) differs, and it alone; any other answer leaves the medium and
// the boundary as they were. A locked bridge is refused before anything
// is written.
TEST_F(LayoutTest, ASizingThatCannotPutBackNamesTheOneSectorItLeft) {
    for (const Kind& kind : {kDefault, kNoCdrom}) {
        auto chip = PlugLimited(kind);
        const uint64_t other = Other(kind);
        for (bool locked : {false, true}) {
            for (bool both : {false, true}) {
                const std::string setting = std::string(kind.name) + (locked ? " locked" : "") +
                                            (both ? ", the record at both" : "");
                bool gone = false;
                // Fresh, seeded, locked as asked; the commands of a sizing from here.
                auto prepare = [&] {
                    chip->Unlimit();
                    chip->MakeFresh();
                    if (gone) {
                        ASSERT_TRUE(bench_->PowerCycle("port1"));
                        ASSERT_EQ(enumerate_(nullptr, 0), 1);
                        gone = false;
                    }
                    Seed(kind);
                    if (both) {
                        Write(other, Filled(0xA1));
                    }
                    if (locked) {
                        ASSERT_EQ(change_(0, "", "pw"), 0);
                        chip->PowerCycle();
                    }
                };
                prepare();
                const int first = chip->CommandCount();
                const int clean = size_(0, DWORD(W), 0);
                const int commands = chip->CommandCount() - first;
                ASSERT_EQ(clean, locked ? -141 : 0) << setting;
                struct Run {
                    std::string name;
                    std::function<void()> arm;
                };
                std::vector<Run> runs = {
                    {"every WRITE(10) after the first refused", [&] { chip->Limit(0x2A, 1); }}};
                for (int n = 1; n <= commands + 1; ++n) {
                    runs.push_back({"the link lost at command " + std::to_string(n), [&, n] {
                                        BridgeFaults f;
                                        f.vanishAfter = n;
                                        chip->SetFaults(f);
                                    }});
                }
                for (const Run& run : runs) {
                    SCOPED_TRACE(setting + ", " + run.name);
                    prepare();
                    const testing_support::MediumSnapshot before = Snapshot();
                    run.arm();
                    const int result = size_(0, DWORD(W), 0);
                    gone = chip->Vanished();
                    chip->Unlimit();
                    chip->SetFaults({});
                    const Sectors changed = ChangedSince(before);
                    if (locked) {
                        EXPECT_NE(result, 0);
                        EXPECT_EQ(changed, Sectors{}) << result;
                        continue;
                    }
                    switch (result) {
                        case 0:
                            EXPECT_EQ(Sector(kind.start), TableOf(P));
                            EXPECT_EQ(Sector(kind.start + P), TableOf(W));
                            EXPECT_EQ(changed, (Sectors{kind.start, kind.start + P}));
                            break;
                        // The link lost after both tables: neither goes back,
                        // and the host's LBA 0 is named.
                        case -145:
                            EXPECT_TRUE(changed == Sectors{kind.start} ||
                                        changed == (Sectors{kind.start, kind.start + P}))
                                << testing::PrintToString(changed);
                            break;
                        case -146:
                            EXPECT_EQ(changed, Sectors{kind.start + P});
                            break;
                        default:
                            EXPECT_EQ(changed, Sectors{}) << result;
                            EXPECT_EQ(Sector(kind.start), Filled(0xA1));
                    }
                }
            }
        }
    }
}

// A cleaning of both areas whose marker cannot go back (every WRITE(10)
// after the marker's refused) stops there, before a secure sector is
// zeroed: the host's LBA 0 alone differs, and says so.
TEST_F(LayoutTest, ACleaningWhoseMarkerCannotGoBackStopsThere) {
    for (const Kind& kind : {kDefault, kNoCdrom}) {
        SCOPED_TRACE(kind.name);
        auto chip = PlugLimited(kind);
        ASSERT_EQ(size_(0, DWORD(W), 0), 0);
        Write(kind.start, Filled(0xA1));
        Write(Other(kind), Filled(0xA1));  // only a marker can tell
        Write(kind.start + P, Filled(0xB1));
        const testing_support::MediumSnapshot before = Snapshot();
        chip->Limit(0x2A, 1);
        EXPECT_EQ(clean_(0, 1, 1, nullptr, 0), -145);
        chip->Unlimit();
        EXPECT_EQ(ChangedSince(before), Sectors{kind.start});
    }
}

// Refusals the call can make beforehand come before any write: a size the
// start the reads decide does not let a command reach, and a locked
// bridge. With every write
// refused, the answer is still the refusal's own.
TEST_F(LargestBridgeTest, RefusalsComeBeforeAnyWrite) {
    PlugBridge(T);
    // The user's record at the host's LBA 0, not at the medium's first
    // sector: the reads alone place the public area behind the CD-ROM area.
    chip_->Medium().Write(kCd, 1, std::vector<uint8_t>(512, 0x3E).data());
    BridgeFaults noWrites;
    noWrites.failOpcode = 0x2A;
    chip_->SetFaults(noWrites);
    EXPECT_EQ(size_(0, 0x10000, 0), -134);
    EXPECT_EQ(size_(0, 0x7D800, 0), -134);
    chip_->SetFaults({});
    ASSERT_EQ(change_(0, "", "pw"), 0);
    chip_->PowerCycle();
    chip_->SetFaults(noWrites);
    EXPECT_EQ(size_(0, 0x7D801, 0), -141);
}

}  // namespace
