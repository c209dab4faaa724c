// Every export that writes to a device, run through the real library against
// an emulated bridge: clean, then with each command failed once, each answer
// with data altered once and the link lost at each command (every index up
// to a bound, then a sample). The outcome is read where its user meets it:
// the medium, the host's view of its size and passwords, the chip's memory,
// its flash status, the Pemb memories, the second disk, the pins and the
// drive's logs. A call then answers
//   - nonzero, with nothing changed outside what its row says it may change;
//   - 0, with exactly what a clean run leaves;
//   - or a put-back code, with only the sector that code names differing.
// The public header's every export is a row here or on the exempt list, so
// an export added to it fails this test until it is placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "emulator/bridge/flash_parts.h"
#include "emulator/format_library.h"
#include "host_disk.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/test_state.h"
#include "platform/test_window.h"
#include "platform/text.h"
#include "sweep_sampling.h"
#include "win32/fmifs.h"
#include "zorvex/wire.h"

namespace {

using emulator::BridgeFaults;
using emulator::BridgeOptions;
using testing_support::Eeprom;
using testing_support::Pattern;
using testing_support::SweepSampling;
using Bytes = std::vector<uint8_t>;

// Number of medium sectors in front of the host's LBA 0 when the bridge has a CD-ROM area: host
// sector n then lies at medium sector kCd + n. Regions are given in medium sectors, so a call that
// takes host sector 2 is judged at kCd + 2, while a vendor command that takes sector 16 is judged
// at 16.
constexpr uint64_t kCd = zorvex::wire::kCdromAreaSectors;
// Message number handed to the data writers along with the window. DataWriter does not check it;
// it knows the end post by a wParam of 2.
constexpr UINT kEnd = 0x8300;
// One of the two opcodes that memory rows put in alterOpcode. The helper in Rows() takes this one
// when the row's bridge has a flash part and kMemoryRead when it has none, so that the altered
// answers are those that carry memory content.
constexpr uint8_t kRelayRead = 0xD6;   // data in from the flash
constexpr uint8_t kMemoryRead = 0xD2;  // the bridge's own memory
// The memory a sweep judges: the image, firmware, the 60K block and the RAID record.
constexpr uint32_t kCovered = 0x11000;

// --- What the device holds, as its user meets it ----------------------------

enum class Place { Medium, Memory, Status, Otp, Xdata, Disk2, Pins, Leds, Logs, Sizes, Passwords };

// The strings are looked up by the enumerator's value, so they have to stand in the order of
// Place. A place inserted in the middle without its string here would label the later ones
// wrongly, and one added at the end would read past the array.
const char* NameOf(Place p) {
    static const char* names[] = {"medium sector", "memory byte",   "flash status", "OTP byte",
                                  "XDATA byte",    "disk 2 sector", "pins",         "LED level",
                                  "drive log",     "area sizes",    "passwords"};
    return names[static_cast<int>(p)];
}

// Where a call may leave a change: a range of one place.
struct Region {
    Place place;
    // The defaults cover a place from 0 upward, which is what Whole() relies on. The unit follows
    // the place: sectors for the medium and disk 2, bytes for the memories, and plain 0 for places
    // that are compared as one value.
    uint64_t first = 0;
    uint64_t count = UINT64_MAX;
    bool Holds(Place p, uint64_t at) const {
        // The lower bound is tested first so that the subtraction cannot wrap, and the distance is
        // compared with count because first + count could overflow with the default count.
        // MediumRange(16, 0x100) holds 16 to 271: for 272 the distance is 256, which is not below
        // 256.
        return p == place && at >= first && at - first < count;
    }
};

// One spot where two worlds differ. It records where but not the old or new content, so a
// judgement made from it is about places; only the comparison with the clean world also settles
// what the content must be.
struct Difference {
    Place place;
    uint64_t at;
};

// A copy of the device's state taken by Take() at one moment, so that it can be compared after the
// bridge has been made fresh again. Worlds are comparable only within one row, since the disk
// sizes and the judged fields come from that row.
struct World {
    testing_support::MediumSnapshot medium;
    Bytes memory;
    uint8_t status = 0;
    Bytes otp, xdata, disk2;
    uint16_t pins = 0;
    uint8_t leds = 0;
    std::map<uint8_t, Bytes> logs;
    // Stays 0, and passwords stays empty, for a row without the security flag, so Differences()
    // finds nothing to report there and such a row needs no region for them.
    ULONGLONG sizes = 0;
    std::vector<int> passwords;  // each candidate's check, in order
};

// An index that exists in just one of the two arrays counts as a difference as well. The length
// tests come before the content test so that the shorter array is not read past its end: with
// lengths 4 and 6 and equal first bytes, indexes 4 and 5 are reported.
void AddBytes(std::vector<Difference>& out, Place p, const Bytes& a, const Bytes& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
            out.push_back({p, i});
        }
    }
}

// Lists the places where b differs from a. Judge() uses it three ways: clean against after for a
// success, start against after for what a failure changed, and start against clean for what the
// call writes when nothing goes wrong.
std::vector<Difference> Differences(const World& a, const World& b) {
    std::vector<Difference> out;
    for (uint64_t s : testing_support::ChangedSectors(a.medium, b.medium)) {
        out.push_back({Place::Medium, s});
    }
    AddBytes(out, Place::Memory, a.memory, b.memory);
    if (a.status != b.status) {
        out.push_back({Place::Status, 0});
    }
    AddBytes(out, Place::Otp, a.otp, b.otp);
    AddBytes(out, Place::Xdata, a.xdata, b.xdata);
    // Disk 2 is compared by sector, so its regions count sectors, not bytes. Both copies have to
    // be equally long, because the comparison reads 512 bytes from each without a check; Take()
    // asks for the same sector count for both. A row without a second disk asks for 0 sectors.
    for (size_t i = 0; i < std::max(a.disk2.size(), b.disk2.size()) / 512; ++i) {
        if (!std::equal(a.disk2.begin() + i * 512, a.disk2.begin() + i * 512 + 512,
                        b.disk2.begin() + i * 512)) {
            out.push_back({Place::Disk2, i});
        }
    }
    if (a.pins != b.pins) {
        out.push_back({Place::Pins, 0});
    }
    if (a.leds != b.leds) {
        out.push_back({Place::Leds, 0});
    }
    // The logs are compared as one map and reported at position 0, whichever log or byte differs.
    // A row that may change one log therefore has to allow the whole place.
    if (a.logs != b.logs) {
        out.push_back({Place::Logs, 0});
    }
    if (a.sizes != b.sizes) {
        out.push_back({Place::Sizes, 0});
    }
    if (a.passwords != b.passwords) {
        out.push_back({Place::Passwords, 0});
    }
    return out;
}

// Turns a list of differences into text for a failed expectation. An empty list gives an empty
// string, and the checks depend on that: they compare the text with "" so that a failure prints
// the places themselves instead of a bare false.
std::string Describe(const std::vector<Difference>& ds) {
    std::ostringstream text;
    size_t shown = 0;
    for (const Difference& d : ds) {
        // The counter is raised by the test itself, so it is 1 while the first entry is written
        // and the comma is left out there. Six entries are printed; the seventh ends the list with
        // the total, which comes out in decimal because each entry switches the stream back from
        // hex.
        if (shown++ == 6) {
            text << " ... (" << ds.size() << " in all)";
            break;
        }
        text << (shown > 1 ? ", " : "") << NameOf(d.place) << " 0x" << std::hex << d.at << std::dec;
    }
    return text.str();
}

// The long operations' sampling: every index of the first 160, then every
// 23rd, a prime, so the indexes taken fall on every offset of the 32-byte
// runs and of the status polls between them.
constexpr SweepSampling kEvery{INT_MAX, 1};
// With a stride of 1 this skips no index by itself. It differs from kEvery by its finite head,
// which Sweep() takes as the sign of a long call: the altered answers keep the stride of 1, while
// the failed commands are sampled as in kLong.
constexpr SweepSampling kMany{160, 1};
// 23 shares no factor with 32, so successive samples land at different offsets in a 32-byte run
// and go through all 32 of them. A stride of 16 or 32 would keep hitting the same one or two.
constexpr SweepSampling kLong{160, 23};
// Calls of thousands of commands each run (the firmware, the whole memory
// written back): a short head, then a prime stride that still falls on
// every offset of a 32-byte run within the call.
constexpr SweepSampling kVeryLong{48, 197};
// The image update besides reads its file and writes its log on every run.
constexpr SweepSampling kImageUpdate{16, 809};

// --- The rows ----------------------------------------------------------------

class WriteSweepTest;

// A put-back code and what it names: the one sector (or the tested area)
// that does not read back as it was; for the host's LBA 0 also the old
// boundary, which decides what the host reads there.
struct PutBack {
    // Compared with the call's answer before the row's general allowance is looked at. When it
    // matches, mayChange and the clean run's own writes no longer excuse anything, and at least
    // one difference must exist, since the code claims that something was left changed.
    int code;
    std::vector<Region> names;
};

// One call with all that is needed to run and judge it. The rows are filled by position, mostly up
// to sampling or alterAt, so a field inserted among those first ones would shift the initialisers;
// new fields belong further down, with a default, and are set by name.
struct Row {
    std::string name;
    std::vector<std::string> exports;  // the header's exports this row runs
    BridgeOptions options;
    // The device as every run starts from, after a fresh device.
    std::function<void(WriteSweepTest&)> prepare;
    // The call through its index form, then (when the export has one) its
    // letter form; a data writer's answer is its end post.
    std::function<int(WriteSweepTest&)> call;
    // May be empty: Sweep() then skips the letter run. When present it is run once without extra
    // faults and has to give the same answer and leave the same world as the index form; the
    // faulted runs use call alone.
    std::function<int(WriteSweepTest&)> byLetter;
    // Places a failed call may leave changed beyond those the clean run changes. It has no say in
    // a success, which must match the clean world in full, nor in an answer that is one of the
    // row's put-back codes.
    std::vector<Region> mayChange;
    SweepSampling sampling{INT_MAX, 1};
    // Offsets within an answer at which the data is altered. Each sampled answer gets a separate
    // run for each offset, so {0, 7, 11} makes three times as many altered runs as {0}.
    std::vector<uint32_t> alterAt = {0};
    // Limits the altered answers to those of one opcode. The counting run carries the same value
    // as the altered runs, so that both number the answers alike. Setting it also demands that at
    // least one altered run still succeeds.
    std::optional<uint8_t> alterOpcode = {};
    std::vector<PutBack> putBacks = {};
    // The clean run's own promise, where a row has one beyond "it answers 0".
    std::function<void(WriteSweepTest&, const World& start, const World& clean)> cleanCheck = {};
    // An empty optional is read as 0. With any other value the clean run must give that answer and
    // must also leave the start world as it was.
    std::optional<int> cleanResult = 0;  // a call that refuses even when clean (a locked bridge)
    bool security = false;               // the sizes and passwords are judged
    // Whether a failure may also leave what a clean run changes (a write
    // cut short), or must put every such place back (a table it writes over
    // a user's sector, a test that restores its area).
    bool failureMayLeaveItsWrites = true;
    // Faults every run has, the clean one included: a bridge refusing a
    // command the row's route needs, so the call takes its other route.
    BridgeFaults base = {};
    // Whether the bridge has the letter E. A disk with a volume is tested
    // by the sector test through the system's disk, where no bridge fault
    // reaches: that row runs on a bridge without one.
    bool letter = true;
    // A call that sends the bridge nothing of its own (the format goes
    // through the system's format library) is failed there: each fault set
    // before its run and taken away after it.
    std::vector<std::pair<std::string, std::function<void(bool)>>> otherFaults = {};
    // A fault of the library this row finds and nobody has mended yet.
    const char* knownFault = nullptr;
};

// Runs one Row per test. The members that the rows' functions use are public because those
// functions are free lambdas outside the class. The device is reached by two roads: through the
// library's exports, which the faults can hit, and through Chip(), which seeds and reads the
// emulated bridge directly.
class WriteSweepTest : public testing_support::OneBridgeTest,
                       public ::testing::WithParamInterface<const Row*> {
public:
// Declares a member named after the export with an underscore behind it, typed by the public
// header's declaration, so a changed signature breaks the build here. The lookup happens while the
// fixture is being constructed and needs lib_ ready, which holds because base classes are
// initialised before these members.
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexReadWriteSectorTestPhysical);
    EXPORT(ZorvexReadWriteSectorTest);
    EXPORT(ZorvexReadWriteTestPhysical);
    EXPORT(ZorvexReadWriteTest);
    EXPORT(ZorvexWriteVendorPartitionPhysical);
    EXPORT(ZorvexWriteVendorPartition);
    EXPORT(ZorvexFormatPartition);
    EXPORT(ZorvexSetSecurityDiskSizePhysical);
    EXPORT(ZorvexSetSecurityDiskSize);
    EXPORT(ZorvexSetSecurityDiskPercentagePhysical);
    EXPORT(ZorvexSetSecurityDiskPercentage);
    EXPORT(ZorvexCleanSecurityDiskPhysical);
    EXPORT(ZorvexCleanSecurityDisk);
    EXPORT(ZorvexSetPartitionDiskSizePhysical);
    EXPORT(ZorvexSetPartitionDiskSize);
    EXPORT(ZorvexKesnarSetPartitionDiskSize);
    EXPORT(ZorvexChangePasswordPhysical);
    EXPORT(ZorvexChangePassword);
    EXPORT(ZorvexKesnarChangePassword);
    EXPORT(ZorvexClearPasswordPhysical);
    EXPORT(ZorvexClearPassword);
    // This export and the capacity query after it have no row of their own. Take() uses them to
    // read back the passwords and sizes as the library reports them.
    EXPORT(ZorvexCheckPasswordPhysical);
    EXPORT(ZorvexGetDiskCombineCapacityVendorPhysical);
    EXPORT(ZorvexDurvaneSmartWriteLogPhysical);
    EXPORT(ZorvexDurvaneSmartWriteLog);
    EXPORT(ZorvexVirtualWriteISOPhysical);
    EXPORT(ZorvexVirtualWriteISO);
    EXPORT(ZorvexWriteCDRomDataPhysical);
    EXPORT(ZorvexWriteCDRomData);
    EXPORT(ZorvexWriteATADataPhysical);
    EXPORT(ZorvexWriteATAData);
    EXPORT(ZorvexWriteDiskSectorVendorPhysical);
    EXPORT(ZorvexWriteDiskSectorVendor);
    EXPORT(ZorvexWriteDiskSectorSCSIPhysical);
    EXPORT(ZorvexWriteDiskSectorSCSI);
    EXPORT(ZorvexChipLockPhysical);
    EXPORT(ZorvexChipLock);
    EXPORT(ZorvexEraseChipPhysical);
    EXPORT(ZorvexEraseChip);
    EXPORT(ZorvexEraseSectorPhysical);
    EXPORT(ZorvexEraseSector);
    EXPORT(ZorvexEraseFirmwarePhysical);
    EXPORT(ZorvexEraseFirmware);
    EXPORT(ZorvexWriteFirmwarePhysical);
    EXPORT(ZorvexWriteFirmware);
    EXPORT(ZorvexEepromWritePhysical);
    EXPORT(ZorvexEepromWrite);
    EXPORT(ZorvexWriteSectorPhysical);
    EXPORT(ZorvexWriteSector);
    EXPORT(ZorvexWriteDirectPhysical);
    EXPORT(ZorvexWriteDirect);
    EXPORT(ZorvexWriteEep60KPhysical);
    EXPORT(ZorvexWriteEep60K);
    EXPORT(ZorvexUpdateEepPhysical);
    EXPORT(ZorvexUpdateEep);
    EXPORT(ZorvexWriteEepSnWcharPhysical);
    EXPORT(ZorvexWriteEepSnWchar);
    EXPORT(ZorvexWriteEepProductDescriptorWcharPhysical);
    EXPORT(ZorvexWriteEepProductDescriptorWchar);
    EXPORT(ZorvexWriteEepVendorDescriptorWcharPhysical);
    EXPORT(ZorvexWriteEepVendorDescriptorWchar);
    EXPORT(ZorvexSetRaidModePhysical);
    EXPORT(ZorvexSetRaidMode);
    EXPORT(ZorvexSetRaid1RecoveryPhysical);
    EXPORT(ZorvexSetRaid1Recovery);
    EXPORT(ZorvexPembOtpWritePhysical);
    EXPORT(ZorvexPembOtpWrite);
    EXPORT(ZorvexPembXdataWritePhysical);
    EXPORT(ZorvexPembXdataWrite);
    EXPORT(ZorvexSetGPIOPhysical);
    EXPORT(ZorvexSetGPIO);
    EXPORT(ZorvexSetGPIOPhysicalVelmo);
    EXPORT(ZorvexGPIOSendDiskSize);
    EXPORT(ZorvexDisplayLedLight);
    EXPORT(ZorvexDisplayLedLight2Port);
    EXPORT(ZorvexDisplay8LedLight);
#undef EXPORT

    // Do not keep the reference beyond one run: Start(), Take() and PlugAtE() can set chip_ again
    // after a power cycle or a new bench.
    emulator::Bridge& Chip() { return *chip_; }
    // A data writer's answer: its own when it refuses, else its end post's.
    template <typename Start>
    static int DataWriter(DWORD bytes, uint8_t seed, Start start) {
        // The block goes over to an accepted call: it is freed here only when start refuses. That
        // is why it comes from malloc and is not held by a local vector, which would release it
        // while the writer may still be at work.
        auto* data = static_cast<BYTE*>(std::malloc(bytes));
        for (DWORD i = 0; i < bytes; ++i) {
            // The i * 13 part repeats every 256 bytes and would make all sectors alike; i / 509
            // shifts it so that neighbouring sectors differ. Sector 0 begins with seed and sector
            // 1, at i = 512, with seed + 1, so a sector written in the wrong place shows.
            data[i] = static_cast<BYTE>(i * 13 + seed + i / 509);
        }
        platform::TestWindow window;
        int result = start(data, window.Handle());
        if (result != 0) {
            std::free(data);
            return result;
        }
        std::vector<platform::RecordedMessage> posts = testing_support::PostsToTheEnd(window);
        // A writer that was accepted reports its outcome in its last post: wParam 2 marks the end
        // and lParam carries the answer. Without such a post INT_MIN is returned, which cannot
        // pass for the 0 of a success.
        if (posts.empty() || posts.back().wParam != 2) {
            return INT_MIN;  // no end post
        }
        // The narrowing to LONG restores the sign of a negative answer from the low 32 bits of
        // lParam.
        return static_cast<int>(static_cast<LONG>(posts.back().lParam));
    }
    // Puts a recognisable sector straight onto the medium, past the library and the faults. The
    // sector number is the medium's, so the host's sectors need kCd added by the caller.
    void Write(uint64_t sector, uint8_t fill) {
        Bytes bytes(512);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(fill + i * 7);
        }
        chip_->Medium().Write(sector, 1, bytes.data());
    }
    // The log sectors are counted from the end of the medium, so n is 0 or 1 whatever the size of
    // the disk.
    uint64_t LogSector(int n) { return chip_->Medium().Sectors() - 2 + n; }

protected:
    void SetUp() override {
        // The clock starts from the same fixed time in each test, and TearDown() has to give the
        // real one back because the clock is shared by the process.
        platform::UseVirtualClock(1700000000000000);
        folder_ = std::filesystem::path(platform::TestStateFolder()) / "write_sweep";
        // Removed before it is created, so files left by an earlier test cannot be picked up in
        // this one.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        // EepFile() and IsoFile() build their paths from the working folder, which makes this step
        // necessary before any row is run. The old folder is kept because the working folder
        // belongs to the whole process.
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        // The base class is torn down first, while the sweep's folder and the virtual clock are
        // still in force; the process-wide settings are put back after it for the next test.
        OneBridgeTest::TearDown();
        std::filesystem::current_path(previous_);
        platform::UseRealClock();
    }

    // A fresh device, back on the bus when a fault took it off, then the
    // row's own state.
    void Start(const Row& row) {
        // Faults go first: the power cycle, the enumeration and the row's own preparation all need
        // a bridge that obeys. It follows that a caller has to set its faults after Start(), since
        // any set earlier are dropped here.
        chip_->SetFaults({});
        if (chip_->Vanished()) {
            ASSERT_TRUE(bench_->PowerCycle("port1"));
            ASSERT_EQ(enumerate_(nullptr, 0), 1);
            // The pointer is fetched anew after the device has been off the bus, rather than
            // trusting the one from before the power cycle.
            chip_ = emulator::BridgeOn(*bench_, "port1");
        }
        chip_->MakeFresh();
        // Runs after MakeFresh(), which would otherwise undo it. A row with an empty function
        // starts from the fresh device as it is.
        if (row.prepare) {
            row.prepare(*this);
        }
    }

    // Copies the state a row is judged by. It also ends the faults of the run before it, so the
    // call's answer and its command counts have to be read before Take() is called.
    World Take(const Row& row) {
        chip_->SetFaults({});
        World w;
        w.medium = chip_->Medium().Snapshot();
        // Bounded by the smaller of the two sizes, since some rows run on a memory shorter than
        // the judged range. Bytes past 0x11000 are not looked at, even on a larger part.
        w.memory = chip_->ReadMemory(0, std::min(chip_->MemorySize(), kCovered));
        w.status = chip_->FlashStatus();
        w.otp = chip_->Otp();
        w.xdata = chip_->Xdata();
        w.disk2 = chip_->ReadDisk2(0, static_cast<uint32_t>(row.options.secondDiskSectors));
        w.pins = chip_->Pins();
        w.leds = chip_->LedLevel();
        chip_->EditDrive([&](emulator::AtaDrive& drive) { w.logs = drive.Smart().logs; });
        // Comes last because it sends commands through the library: the raw copies above are
        // already made and cannot show a side effect of these queries.
        if (row.security) {
            // Asked through the library, as its user asks: the device back
            // on the bus first when the link went.
            if (chip_->Vanished()) {
                EXPECT_TRUE(bench_->PowerCycle("port1"));
                EXPECT_EQ(enumerate_(nullptr, 0), 1);
                chip_ = emulator::BridgeOn(*bench_, "port1");
            }
            EXPECT_EQ(ZorvexGetDiskCombineCapacityVendorPhysical_(0, &w.sizes), 0);
            // The passwords the rows set: WithPassword() uses "old", the changing rows "new" and
            // Locked() "pw". A row that sets another one has to add it here, or its effect would
            // go unseen. The raw answers are stored and compared, not interpreted.
            for (const char* candidate : {"old", "new", "pw"}) {
                w.passwords.push_back(ZorvexCheckPasswordPhysical_(0, candidate));
            }
        }
        return w;
    }

    // One faulted run judged: the answer and what it left.
    void Judge(const Row& row, const std::string& fault, int result, const World& start,
               const World& clean, const World& after) {
        SCOPED_TRACE(fault + ", answered " + std::to_string(result));
        // A success is measured against the clean run, not the start, so a call that answers 0
        // after skipping part of its work fails here although it changed nothing forbidden.
        if (result == 0) {
            EXPECT_EQ(Describe(Differences(clean, after)), "")
                << "0 leaves what a clean run leaves";
            return;
        }
        std::vector<Difference> changed = Differences(start, after);
        // Tested before the put-back codes and before the row's allowance, so with this answer no
        // difference is tolerated, even in places the row may otherwise change.
        if (result == kZorvexReadsDisagree) {
            EXPECT_EQ(Describe(changed), "") << "reads that never agree erase nothing";
            return;
        }
        // The first entry with the same code settles the judgement. For the sector test, for
        // example, the code for an area not put back allows differences in the 16 sectors from
        // kCd, and one in sector kCd + 16 would be reported as outside.
        for (const PutBack& p : row.putBacks) {
            if (result == p.code) {
                std::vector<Difference> outside;
                for (const Difference& d : changed) {
                    if (std::none_of(p.names.begin(), p.names.end(),
                                     [&](const Region& r) { return r.Holds(d.place, d.at); })) {
                        outside.push_back(d);
                    }
                }
                EXPECT_FALSE(changed.empty()) << "a put-back code only where a sector differs";
                EXPECT_EQ(Describe(outside), "")
                    << "only what the put-back code names differs; all: " << Describe(changed);
                return;
            }
        }
        std::vector<Region> may = row.mayChange;
        // Adds every place the clean run changes as a region of length 1. A write cut short may
        // thus leave these places in any state, old, new or mixed, since only the position is
        // compared. Rows that must undo their writes turn this off and are left with mayChange.
        if (row.failureMayLeaveItsWrites) {
            for (const Difference& d : Differences(start, clean)) {
                may.push_back({d.place, d.at, 1});
            }
        }
        std::vector<Difference> outside;
        for (const Difference& d : changed) {
            if (std::none_of(may.begin(), may.end(),
                             [&](const Region& r) { return r.Holds(d.place, d.at); })) {
                outside.push_back(d);
            }
        }
        // Reached by failures without a code of their own. Unlike with a put-back code, an
        // unchanged device is fine here.
        EXPECT_EQ(Describe(outside), "") << "a failure changes only what the row may change";
    }

    // The row's bridge alone on the bench, at the letter E.
    void PlugAtE(const BridgeOptions& options, bool letter) {
        // The library lets go of its devices before the old bench is destroyed, and the new bench
        // has to exist before the enumeration can find its bridge. chip_ is set last; the old
        // pointer dangles from the reset on.
        close_();
        bench_.reset();
        emulator::BenchSpec spec = emulator::StationBench({testing_support::BridgeMaker(options)});
        spec.devices[0].driveLetters = letter ? "E" : "";
        bench_ = std::make_unique<emulator::Bench>(spec);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        chip_ = emulator::BridgeOn(*bench_, "port1");
    }

    // Runs one row from end to end: the start world, a clean run that counts commands and answers,
    // the letter form, and then one run per fault, each from the same fresh start. The counts of
    // the clean run are the bounds of the fault loops, and its world is the measure for successes.
    void Sweep(const Row& row) {
        PlugAtE(row.options, row.letter);
        Start(row);
        const World start = Take(row);
        // Started a second time because Take() sends commands of its own for rows with the
        // security flag. The clean run then begins from the same state as the faulted runs do.
        Start(row);

        BridgeFaults counting = row.base;
        // An index no call reaches: nothing is altered in the clean run, yet the bridge is set to
        // number the answers with data as it will in the altered runs. The row's base faults are
        // kept, so the clean run takes the route the faulted runs take.
        counting.alterNthRead = INT_MAX;
        counting.alterOpcode = row.alterOpcode;
        chip_->SetFaults(counting);
        // Read after Start() so that the commands of the preparation are left out. The fault
        // indexes count from SetFaults() in the same way, which makes command n of the clean run
        // the one that failNth = n hits.
        const int before = chip_->CommandCount();
        const int cleanResult = row.call(*this);
        const int commands = chip_->CommandCount() - before;
        const int reads = chip_->ReadsAnswered();
        // Stops the row at once: without the expected clean run there would be no valid world to
        // judge the others by. The counts were taken before Take(), whose own commands must not be
        // included.
        ASSERT_EQ(cleanResult, row.cleanResult.value_or(0)) << "the clean run";
        const World clean = Take(row);
        if (row.cleanCheck) {
            row.cleanCheck(*this, start, clean);
        }
        if (row.cleanResult.value_or(0) != 0) {
            EXPECT_EQ(Describe(Differences(start, clean)), "") << "a clean refusal changes nothing";
        }
        if (row.byLetter) {
            Start(row);
            // Start() has cleared the faults, so the base ones are set again; otherwise the letter
            // form could take another route than the index form it is compared with.
            chip_->SetFaults(row.base);
            EXPECT_EQ(row.byLetter(*this), cleanResult) << "the letter form";
            EXPECT_EQ(Describe(Differences(clean, Take(row))), "") << "the letter form";
        }
        // With no commands the fault loops below would not run at all and the row would pass
        // without testing anything. A row whose work does not go through the bridge has to bring
        // otherFaults instead.
        ASSERT_TRUE(commands > 0 || !row.otherFaults.empty()) << "the call reaches the bridge";

        // Sampling of the altered answers, taken from the row as it stands. The failed commands
        // and the lost link get samplings of their own below, and each passes through
        // ForThisBuild() as well.
        const SweepSampling taken = testing_support::ForThisBuild(row.sampling);
        // Every answer of a long call, but its commands (a status poll
        // after each 32-byte write) sampled: one of every run of them fails.
        const SweepSampling failedPlain =
            row.sampling.stride == 1 && row.sampling.head != INT_MAX ? kLong : row.sampling;
        // Worked through for the constants: kEvery stays as it is, kMany becomes kLong, and kLong,
        // kVeryLong and kImageUpdate keep their own values because their stride is not 1.
        const SweepSampling failed = testing_support::ForThisBuild(failedPlain);
        // The link lost: as a failed command from there on, so fewer runs.
        const SweepSampling lost = testing_support::ForThisBuild(
            failedPlain.head == INT_MAX
                ? failedPlain
                : SweepSampling{24, testing_support::PrimeFrom(failedPlain.stride * 3)});
        int runs = 0;
        // One faulted run: fresh device, faults, call, judgement. The call's answer is stored
        // before Take() is evaluated, because Take() clears the faults and queries the device. The
        // answer is returned for the loop that counts failed runs.
        auto run = [&](const std::string& fault, const BridgeFaults& faults) {
            ++runs;
            Start(row);
            chip_->SetFaults(faults);
            const int result = row.call(*this);
            Judge(row, fault, result, start, clean, Take(row));
            return result;
        };
        for (int n = 1; n <= commands; n = failed.Next(n)) {
            // Starts from the row's base faults, so that the nth failure is added to them and the
            // call is still on the route that was counted.
            BridgeFaults f = row.base;
            f.failNth = n;
            run("command " + std::to_string(n) + " of " + std::to_string(commands) + " failed", f);
        }
        int altered = 0;
        int alteredFailed = 0;
        for (int n = 1; n <= reads; n = taken.Next(n)) {
            for (uint32_t at : row.alterAt) {
                BridgeFaults f = row.base;
                // Indexes start at 1, as for the commands. An alteration leaves the command itself
                // successful: the library gets a good status with wrong data, which it can notice
                // only by its own checks.
                f.alterNthRead = n;
                f.alterAt = at;
                f.alterOpcode = row.alterOpcode;
                ++altered;
                alteredFailed +=
                    run("answer " + std::to_string(n) + " of " + std::to_string(reads) +
                            " altered at " + std::to_string(at),
                        f) != 0;
            }
        }
        if (row.alterOpcode && altered > 0) {
            // A believed read's one altered reply fails nothing: some runs
            // that altered one answer succeed.
            EXPECT_LT(alteredFailed, altered);
        }
        for (int n = 1; n <= commands; n = lost.Next(n)) {
            BridgeFaults f = row.base;
            // From this point the bridge is gone for the rest of the call, including any attempt
            // to put sectors back. The next Start() brings it back to the bus.
            f.vanishAfter = n;
            run("link lost at command " + std::to_string(n), f);
        }
        for (const auto& [fault, set] : row.otherFaults) {
            Start(row);
            set(true);
            // The fault is switched on after Start() and off again before the judgement, so it
            // reaches neither the preparation, nor Take(), nor the next run. Unlike a bridge
            // fault, which a call may survive, each of these must make the call fail.
            const int result = row.call(*this);
            set(false);
            ++runs;
            EXPECT_NE(result, 0) << fault;
            Judge(row, fault, result, start, clean, Take(row));
        }
        std::printf("%s: %d commands, %d answers with data, %d faulted runs\n", row.name.c_str(),
                    commands, reads, runs);
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

// --- The devices and their contents -----------------------------------------

constexpr uint64_t kCombined = 0x20000;      // 64 MiB behind the CD-ROM area
// 0x1000 sectors are 2 MiB. Cleaning writes the area in full on each of the many faulted runs, so
// the disk is kept small.
constexpr uint64_t kSmallCombined = 0x1000;  // what a cleaning row zeroes whole

// Lays out the medium as the CD-ROM area when there is one, then the combined public and secure
// sectors, then the log sectors. The first log sector is thus kCd + combined, and without the
// CD-ROM area the host's LBA 0 is medium sector 0.
BridgeOptions Disk(uint64_t combined = kCombined, bool cdromArea = true) {
    BridgeOptions options;
    options.serial = "SW0001";
    options.cdromArea = cdromArea;
    options.diskSectors = (cdromArea ? kCd : 0) + combined + zorvex::wire::kLogSectors;
    return options;
}

// A bridge whose memory is the named flash part. The part decides the memory size and the lock
// bits a row expects, and a part name that is not empty is also what makes the memory rows alter
// the flash reads.
BridgeOptions Flash(const std::string& part) {
    BridgeOptions options;
    options.flashPart = part;
    options.serial = "FL0001";
    options.secondDiskSectors = 2000;  // a RAID pair, so the mode record has a reader
    return options;
}

// The user's data where the calls reach: the CD-ROM image's first sector,
// the host's first sectors, a sector deep in the public area and one at
// the host's LBA 0x2800, the log sectors.
void SeedDisk(WriteSweepTest& t) {
    // The sectors get different fill values, so that a sector lost, swapped or written at the
    // wrong address differs from what belongs there. Host sector 3, for instance, begins with
    // 0xA3.
    t.Write(0, 0xC1);
    t.Write(1, 0xC3);
    for (uint64_t s = 0; s < 8; ++s) {
        t.Write(kCd + s, static_cast<uint8_t>(0xA0 + s));
    }
    t.Write(kCd + 0x2800, 0xA9);
    t.Write(kCd + 0x2801, 0xAA);
    // Only a disk with enough sectors has this one: with the default 0x20000 combined sectors it
    // lies past the end, with 0x100000 it is in the public area.
    if (kCd + 0x80000 < t.Chip().Medium().Sectors()) {
        t.Write(kCd + 0x80000, 0xAB);
    }
    // Seeded like the user's data, so that a call which strays into the log sectors is seen.
    t.Write(t.LogSector(0), 0x71);
    t.Write(t.LogSector(1), 0x72);
}

// The memory as a sweep of it starts: its factory image, a pattern behind
// it, the flash unprotected.
void SeedMemory(WriteSweepTest& t) {
    // Keeps the first 0x100 bytes as the bridge came with them, because the descriptor rows edit
    // that image, and fills the rest up to the judged range with a pattern, so that an erase or a
    // stray write shows. The memory must hold at least 0x100 bytes, or the length of the rest
    // would wrap.
    emulator::Bridge& chip = t.Chip();
    Bytes memory = chip.ReadMemory(0, 0x100);
    Bytes rest = Pattern(std::min(chip.MemorySize(), kCovered) - 0x100, 5);
    memory.insert(memory.end(), rest.begin(), rest.end());
    chip.WriteMemory(0, memory);
    // Unlocking goes through the library and is done only for a flash that reports a nonzero
    // status. The start world then has status 0, which lets a row see both a lock that was set and
    // a protection that was lost.
    if (!chip.Options().flashPart.empty() && chip.FlashStatus() != 0) {
        ASSERT_EQ(t.ZorvexChipLockPhysical_(0, 0), 0) << "some parts power up protected";
    }
}

// Sets a password and then cuts the bridge's power, after which it refuses a sizing with -141, as
// the row on a locked bridge expects. The disk is seeded first, while the bridge is still open.
void Locked(WriteSweepTest& t) {
    SeedDisk(t);
    ASSERT_EQ(t.ZorvexChangePasswordPhysical_(0, "", "pw"), 0);
    t.Chip().PowerCycle();
}

// Sets the password that the changing rows give as their old one. There is no power cycle here, in
// contrast to Locked().
void WithPassword(WriteSweepTest& t) {
    SeedDisk(t);
    ASSERT_EQ(t.ZorvexChangePasswordPhysical_(0, "", "old"), 0);
}

Region MediumRange(uint64_t first, uint64_t count) {
    return {Place::Medium, first, count};
}
Region MemoryRange(uint64_t first, uint64_t count) {
    return {Place::Memory, first, count};
}
Region Whole(Place p) {
    return {p};
}

// Held in a static so that the pointer given to the library stays valid during the call and the
// content is the same in each run. It differs from the pattern SeedMemory() lays down, which uses
// another seed, so written bytes can be told from old ones.
const Bytes& Image() {
    static const Bytes bytes = Pattern(0x100, 0xA7);
    return bytes;
}
const Bytes& Firmware() {
    static const Bytes bytes = Pattern(0x5C00, 0xA7);
    return bytes;
}
const Bytes& Top() {
    static const Bytes bytes = Pattern(0x1000, 0xA7);
    return bytes;
}

// The sector test's results, which the sweep does not judge.
int SectorTest(WriteSweepTest& t, bool byLetter, DWORD start, DWORD bytes) {
    // The speeds, the compare result and the counters go into locals that are dropped; they depend
    // on the run and could not be compared. What counts is the answer and whether the tested area
    // was put back.
    double w = 0, r = 0;
    int compare = 0, lowRead = 0, lowWrite = 0, errorData = 0;
    return byLetter
               ? t.ZorvexReadWriteSectorTest_('E', start, &w, &r, &compare, &lowRead, &lowWrite,
                                              &errorData, bytes, nullptr, 0)
               : t.ZorvexReadWriteSectorTestPhysical_(0, start, &w, &r, &compare, &lowRead,
                                                      &lowWrite, &errorData, bytes, nullptr, 0);
}

// Builds an image file with 0x1000 bytes of firmware in the test's working folder and returns its
// path. The update rows call it inside the call itself, so each run gets a freshly written file;
// this touches no bridge command and does not move the fault indexes.
std::u16string EepFile() {
    CEEP image(0x4F64);
    Bytes firmware = Pattern(0x1000, 4);
    EXPECT_EQ(image.SetFirmware(firmware.data(), static_cast<int>(firmware.size())), 1);
    std::string path = (std::filesystem::current_path() / "sweep.eep").string();
    EXPECT_EQ(image.SaveEepFile(platform::WidenBytes(path).c_str()), 1);
    return platform::WidenBytes(path);
}

std::u16string IsoFile() {
    std::string path = (std::filesystem::current_path() / "sweep.iso").string();
    std::ofstream out(path, std::ios::binary);
    // 1636 bytes: three whole sectors and 100 bytes more, so the length ends inside a sector and
    // the call has to deal with an incomplete last one. The stream is closed when the function
    // returns, before the caller opens the path.
    for (size_t i = 0; i < 3 * 512 + 100; ++i) {
        out.put(static_cast<char>(i * 7 + 1));
    }
    return platform::WidenBytes(path);
}

// A descriptor row's clean promise: only the asked descriptor changed.
std::function<void(WriteSweepTest&, const World&, const World&)> OnlyDescriptor(
    int (CEEP::*apply)(const char*, int)) {
    // Works out the expected image instead of storing one: the CEEP setter is applied to the first
    // 0x100 bytes of the start world, and the device must then hold exactly that. This also covers
    // whatever else in the image the setter adjusts. The text has to be the one the descriptor
    // rows write, 12 characters long.
    return [apply](WriteSweepTest&, const World& start, const World& clean) {
        CEEP asked;
        Bytes own(start.memory.begin(), start.memory.begin() + 0x100);
        asked.SetConfigData(own.data(), 0x100);
        ASSERT_EQ((asked.*apply)("SWEEP-000042", 12), 1);
        Bytes expected(0x100);
        asked.GetConfigData(expected.data(), 0x100);
        EXPECT_EQ(Bytes(clean.memory.begin(), clean.memory.begin() + 0x100), expected);
        // Behind the image nothing may differ, even though a flash write erases and rewrites a
        // larger unit around it.
        EXPECT_TRUE(std::equal(clean.memory.begin() + 0x100, clean.memory.end(),
                               start.memory.begin() + 0x100));
    };
}

using Call = std::function<int(WriteSweepTest&)>;

// Builds the table in the order the tests run. Variants are made by copying a row, changing fields
// and pushing it again, so a copy inherits whatever is not set anew; check the inherited fields
// when a variant behaves unexpectedly.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    const Region table = MediumRange(kCd, 1);  // the host's LBA 0
    const Region sizes = Whole(Place::Sizes);

    // --- The sector tests ---
    // The letter forms test the disk through its volume, the system's own
    // route, which no bridge fault reaches: these rows run by index on a
    // bridge without a letter, the route whose commands the sweep can fail.
    {
        // Both exports are listed although only the index form is called: the list says which
        // exports the row stands for in the table test.
        Row sectorTest{"SectorTestAtTheHostsFirstSectors",
                       {"ZorvexReadWriteSectorTestPhysical", "ZorvexReadWriteSectorTest"},
                       Disk(),
                       SeedDisk,
                       [](WriteSweepTest& t) { return SectorTest(t, false, 0, 0x2000); },
                       {},
                       {},
                       kEvery};
        sectorTest.letter = false;
        // The sector test overwrites the user's sectors and restores them, so its clean run
        // changes nothing and a failure may not leave its writes either.
        sectorTest.failureMayLeaveItsWrites = false;
        // 0x2000 bytes at 512 per sector are 16 sectors from the host's LBA 0. These may differ,
        // but only with the code that says the area was not put back.
        sectorTest.putBacks = {{kZorvexTestAreaNotPutBack, {MediumRange(kCd, 0x2000 / 512)}}};
        rows.push_back(sectorTest);
        // The same object with another name and call. It keeps the missing letter, the strict
        // failure rule and the 16 named sectors, which fit because this export takes no start
        // sector and tests the same length.
        sectorTest.name = "SectorTestAtSectorZero";
        sectorTest.exports = {"ZorvexReadWriteTestPhysical", "ZorvexReadWriteTest"};
        sectorTest.call = [](WriteSweepTest& t) {
            double w = 0, r = 0;
            int compare = 0;
            return t.ZorvexReadWriteTestPhysical_(0, &w, &r, &compare, 0x2000);
        };
        rows.push_back(sectorTest);
    }

    // --- The partition record and its volume ---
    rows.push_back(
        {"PartitionRecordAtTheHostsLbaZero",
         {"ZorvexWriteVendorPartitionPhysical", "ZorvexWriteVendorPartition"},
         Disk(),
         SeedDisk,
         [](WriteSweepTest& t) {
             return t.ZorvexWriteVendorPartitionPhysical_(0, 1, 7, 0, nullptr, 0);
         },
         [](WriteSweepTest& t) { return t.ZorvexWriteVendorPartition_('E', 1, 7, 0, nullptr, 0); },
         {table},
         kEvery});
    rows.push_back({"PartitionRecordAtAHighSector",
                    {"ZorvexWriteVendorPartitionPhysical"},
                    Disk(0x100000),
                    SeedDisk,
                    [](WriteSweepTest& t) {
                        return t.ZorvexWriteVendorPartitionPhysical_(0, 1, 7, 0x80000, nullptr, 0);
                    },
                    {},
                    {MediumRange(kCd + 0x80000, 1)},
                    kEvery});
    {
        // A bridge that refuses WRITE(10): the record goes by the vendor
        // write, which addresses the medium, and is put back where the host
        // does not read it.
        BridgeFaults noWrite10;
        // Opcode of WRITE(10). As part of the base faults it is refused in each run of the row,
        // the clean one too.
        noWrite10.failOpcode = 0x2A;
        Row vendor{"PartitionRecordByVendorCommands",
                   {"ZorvexWriteVendorPartitionPhysical"},
                   Disk(),
                   SeedDisk,
                   [](WriteSweepTest& t) {
                       return t.ZorvexWriteVendorPartitionPhysical_(0, 1, 7, 0, nullptr, 0);
                   },
                   {},
                   {},
                   kEvery};
        vendor.base = noWrite10;
        // As a nonzero clean answer this makes Sweep() check that the refusal left the medium as
        // it was: the record written at medium sector 0 has to be taken back.
        vendor.cleanResult = -139;  // the medium's sector 0 is not the host's
        vendor.failureMayLeaveItsWrites = false;
        // The vendor write addresses the medium, so the sector named is 0 and not kCd. The copy
        // for the high sector names 0x80000 for the same reason, where the row using the host's
        // route has kCd + 0x80000.
        vendor.putBacks = {{kZorvexVendorSectorNotPutBack, {MediumRange(0, 1)}}};
        rows.push_back(vendor);
        vendor.name = "PartitionRecordByVendorCommandsAtAHighSector";
        vendor.options = Disk(0x100000);
        vendor.putBacks = {{kZorvexVendorSectorNotPutBack, {MediumRange(0x80000, 1)}}};
        vendor.call = [](WriteSweepTest& t) {
            return t.ZorvexWriteVendorPartitionPhysical_(0, 1, 7, 0x80000, nullptr, 0);
        };
        rows.push_back(vendor);
    }
    {
        Row format{"FormatPartition",
                   {"ZorvexFormatPartition"},
                   Disk(),
                   SeedDisk,
                   [](WriteSweepTest& t) {
                       return t.ZorvexFormatPartition_('E', u"SWEEP", "NTFS", 1, 0, 0, nullptr, 0);
                   },
                   {},
                   {},
                   kMany};
        // The script is a setting of the format library shared by the process, not of the bridge.
        // It reports 40 percent progress and then a failure; the empty value brings back the
        // normal behaviour, which later rows need.
        format.otherFaults = {{"the format library reports a failure", [](bool set) {
                                   if (set) {
                                       emulator::SetFormatScript(
                                           emulator::FormatScript{{{FORMAT_PROGRESS, 40}}, false});
                                   } else {
                                       emulator::SetFormatScript(std::nullopt);
                                   }
                               }}};
        rows.push_back(format);
    }

    // --- The secure area: sizing, cleaning, the public size, passwords ---
    auto sizing = [&](std::string name, std::vector<std::string> exports, Call call, Call letter,
                      BridgeOptions options, std::function<void(WriteSweepTest&)> prepare,
                      std::optional<int> cleanResult, uint64_t combined) {
        // A failed sizing puts back every sector it wrote over and keeps the
        // boundary: it leaves nothing changed but what a put-back code names.
        // A link lost after both tables were written leaves both: the host's
        // LBA 0 is named, and the secure table written with it may stand.
        Row row{name, exports, options, prepare, call, letter, {}, kEvery, {0, 7, 11}};
        // A sizing that fails must restore what it wrote, so the clean run's changes are no
        // excuse. With an empty mayChange, only the two put-back codes allow a difference.
        row.failureMayLeaveItsWrites = false;
        const uint64_t hostZero = options.cdromArea ? kCd : 0;
        // every sizing row asks for a secure area of 0x8000 sectors
        const Region secureTable = MediumRange(hostZero + combined - 0x8000, 1);
        // The first code names the host's LBA 0 together with the sizes, because the boundary
        // decides what is read there, and the secure table. The second names the secure table
        // alone, so with it the host's first sector and the sizes must be as before.
        row.putBacks = {{kZorvexHostZeroNotPutBack, {MediumRange(hostZero, 1), sizes, secureTable}},
                        {kZorvexSecureTableNotPutBack, {secureTable}}};
        row.cleanResult = cleanResult;
        row.security = true;
        rows.push_back(row);
    };
    sizing(
        "SecureAreaSizeBySectors",
        {"ZorvexSetSecurityDiskSizePhysical", "ZorvexSetSecurityDiskSize"},
        [](WriteSweepTest& t) { return t.ZorvexSetSecurityDiskSizePhysical_(0, 0x8000, 0); },
        [](WriteSweepTest& t) { return t.ZorvexSetSecurityDiskSize_('E', 0x8000, 0); }, Disk(),
        SeedDisk, 0, kCombined);
    sizing(
        "SecureAreaSizeWithoutTheCdromArea", {"ZorvexSetSecurityDiskSizePhysical"},
        [](WriteSweepTest& t) { return t.ZorvexSetSecurityDiskSizePhysical_(0, 0x8000, 0); }, {},
        Disk(0x200000, false),
        [](WriteSweepTest& t) {
            // Without a CD-ROM area the host's first sectors are the medium's first ones.
            // SeedDisk() would put its host sectors behind kCd, so this row seeds sectors 0 to 7
            // itself.
            for (uint64_t s = 0; s < 8; ++s) {
                t.Write(s, static_cast<uint8_t>(0xA0 + s));
            }
        },
        0, 0x200000);
    sizing(
        "SecureAreaSizeOnASmallDiskWithoutTheCdromArea", {"ZorvexSetSecurityDiskSizePhysical"},
        [](WriteSweepTest& t) { return t.ZorvexSetSecurityDiskSizePhysical_(0, 0x8000, 0); }, {},
        Disk(kCombined, false),
        [](WriteSweepTest& t) {
            for (uint64_t s = 0; s < 8; ++s) {
                t.Write(s, static_cast<uint8_t>(0xA0 + s));
            }
        },
        0, kCombined);
    // Refers to the row that the sizing call just above has pushed; nothing may be pushed in
    // between.
    rows.back().knownFault =
        "without a CD-ROM area and with fewer combined sectors than that area's, a clean sizing "
        "answers -139";
    // 25 percent of the 0x20000 combined sectors is 0x8000, the same size as in the other sizing
    // rows, so the shared region for the secure table holds here too.
    sizing(
        "SecureAreaSizeByPercent",
        {"ZorvexSetSecurityDiskPercentagePhysical", "ZorvexSetSecurityDiskPercentage"},
        [](WriteSweepTest& t) { return t.ZorvexSetSecurityDiskPercentagePhysical_(0, 25); },
        [](WriteSweepTest& t) { return t.ZorvexSetSecurityDiskPercentage_('E', 25); }, Disk(),
        SeedDisk, 0, kCombined);
    sizing(
        "SecureAreaSizeOnALockedBridge", {"ZorvexSetSecurityDiskSizePhysical"},
        [](WriteSweepTest& t) { return t.ZorvexSetSecurityDiskSizePhysical_(0, 0x8000, 0); }, {},
        Disk(), Locked, -141, kCombined);
    {
        Row clean{
            "SecureAreaCleaning",
            {"ZorvexCleanSecurityDiskPhysical", "ZorvexCleanSecurityDisk"},
            Disk(kSmallCombined),
            [](WriteSweepTest& t) {
                SeedDisk(t);
                // A secure area of 0x400 out of 0x1000 combined sectors puts the boundary at
                // 0xC00. The sector written next, at 0xC05, is therefore user data inside the
                // secure area, which a cleaning has to remove.
                ASSERT_EQ(t.ZorvexSetSecurityDiskSizePhysical_(0, 0x400, 0), 0);
                t.Write(kCd + 0xC00 + 5, 0xB5);
            },
            [](WriteSweepTest& t) {
                return t.ZorvexCleanSecurityDiskPhysical_(0, 1, 1, nullptr, 0);
            },
            [](WriteSweepTest& t) { return t.ZorvexCleanSecurityDisk_('E', 1, 1, nullptr, 0); },
            // both areas: cleaning them is what it does
            {MediumRange(kCd, kSmallCombined)},
            kLong,
            {0, 7, 11}};
        clean.security = true;
        // With this code only the host's LBA 0 and the sizes may differ, which is much narrower
        // than the two areas that other failures may leave half cleaned.
        clean.putBacks = {{kZorvexHostZeroNotPutBack, {table, sizes}}};
        rows.push_back(clean);
        Row secureOnly = clean;
        secureOnly.name = "SecureAreaCleaningWithoutThePublicArea";
        secureOnly.exports = {"ZorvexCleanSecurityDiskPhysical"};
        secureOnly.call = [](WriteSweepTest& t) {
            return t.ZorvexCleanSecurityDiskPhysical_(0, 0, 0, nullptr, 0);
        };
        secureOnly.byLetter = {};
        // The secure area alone, 0x400 sectors from the boundary at 0xC00 to the end of the
        // combined sectors, plus the sector at the host's LBA 0. Any other public sector changed
        // by a failure is an error in this variant.
        secureOnly.mayChange = {table, MediumRange(kCd + 0xC00, 0x400)};
        rows.push_back(secureOnly);
    }
    {
        Row publicSize{
            "PublicSize",
            {"ZorvexSetPartitionDiskSizePhysical", "ZorvexSetPartitionDiskSize"},
            Disk(),
            SeedDisk,
            [](WriteSweepTest& t) { return t.ZorvexSetPartitionDiskSizePhysical_(0, 0x18000); },
            [](WriteSweepTest& t) { return t.ZorvexSetPartitionDiskSize_('E', 0x18000); },
            {sizes},
            kEvery,
            {0, 7, 11}};
        publicSize.security = true;
        rows.push_back(publicSize);
        Row kesnar = publicSize;
        kesnar.name = "PublicSizeKesnar";
        kesnar.exports = {"ZorvexKesnarSetPartitionDiskSize"};
        kesnar.call = [](WriteSweepTest& t) {
            // This export takes a drive letter, so the letter call stands in the place of the
            // index call and is the one the faults are tried on. The empty byLetter below keeps
            // the copy from running the copied form.
            return t.ZorvexKesnarSetPartitionDiskSize_('E', 0x18000, 0, 1);
        };
        kesnar.byLetter = {};
        rows.push_back(kesnar);

        // Copied from the public size row for its security flag and its altered offsets.
        // Preparation, calls and allowance are replaced, and the allowance no longer has the
        // sizes: a password change that moves the boundary fails.
        Row change = publicSize;
        change.name = "PasswordChange";
        change.exports = {"ZorvexChangePasswordPhysical", "ZorvexChangePassword"};
        change.prepare = WithPassword;
        change.call = [](WriteSweepTest& t) {
            return t.ZorvexChangePasswordPhysical_(0, "old", "new");
        };
        change.byLetter = [](WriteSweepTest& t) {
            return t.ZorvexChangePassword_('E', "old", "new");
        };
        change.mayChange = {Whole(Place::Passwords)};
        rows.push_back(change);
        Row kesnarChange = change;
        kesnarChange.name = "PasswordChangeKesnar";
        kesnarChange.exports = {"ZorvexKesnarChangePassword"};
        // The call gives an empty old password, so it has to start on a bridge that has none; the
        // inherited preparation would have set one.
        kesnarChange.prepare = SeedDisk;
        kesnarChange.call = [](WriteSweepTest& t) {
            return t.ZorvexKesnarChangePassword_('E', 0, 1, "", "new");
        };
        kesnarChange.byLetter = {};
        rows.push_back(kesnarChange);
        // Copied from the first change row and not from the Kesnar one, so it starts with the
        // password "old" in place and has something to clear.
        Row clear = change;
        clear.name = "PasswordClear";
        clear.exports = {"ZorvexClearPasswordPhysical", "ZorvexClearPassword"};
        clear.call = [](WriteSweepTest& t) { return t.ZorvexClearPasswordPhysical_(0); };
        clear.byLetter = [](WriteSweepTest& t) { return t.ZorvexClearPassword_('E'); };
        // the bridge drops every password and the secure area
        clear.mayChange = {Whole(Place::Passwords), sizes, MediumRange(kCd, kCombined)};
        rows.push_back(clear);
    }

    // --- The drive-vendor log ---
    {
        Row log{"VendorLog",
                {"ZorvexDurvaneSmartWriteLogPhysical", "ZorvexDurvaneSmartWriteLog"},
                Disk(),
                SeedDisk,
                [](WriteSweepTest& t) {
                    // Two sectors of data, which fill both of the log sectors the row allows. The
                    // block is built in the call so that each run sends the same bytes.
                    Bytes block = Pattern(1024, 0x3C);
                    return t.ZorvexDurvaneSmartWriteLogPhysical_(0, block.data(), 1024);
                },
                [](WriteSweepTest& t) {
                    Bytes block = Pattern(1024, 0x3C);
                    return t.ZorvexDurvaneSmartWriteLog_('E', block.data(), 1024);
                },
                // the drive's two logs and the sectors past the public area
                {Whole(Place::Logs), MediumRange(kCd + kCombined, zorvex::wire::kLogSectors)},
                kEvery,
                {0, 4, 7}};
        rows.push_back(log);
    }

    // --- The ISO image and the data writers ---
    rows.push_back({"IsoImage",
                    {"ZorvexVirtualWriteISOPhysical", "ZorvexVirtualWriteISO"},
                    Disk(),
                    SeedDisk,
                    [](WriteSweepTest& t) {
                        // Written anew in each run, before any command is sent, so the file's
                        // creation is not touched by the bridge's faults.
                        std::u16string iso = IsoFile();
                        return t.ZorvexVirtualWriteISOPhysical_(0, iso.c_str(), nullptr, 0);
                    },
                    [](WriteSweepTest& t) {
                        std::u16string iso = IsoFile();
                        return t.ZorvexVirtualWriteISO_('E', iso.c_str(), nullptr, 0);
                    },
                    {MediumRange(0, kCd)},
                    kEvery});
    rows.push_back({"DataIntoTheCdromArea",
                    {"ZorvexWriteCDRomDataPhysical", "ZorvexWriteCDRomData"},
                    Disk(),
                    SeedDisk,
                    [](WriteSweepTest& t) {
                        // 0x20000 bytes are 0x100 sectors, written from sector 16, which gives the
                        // region 16 to 0x10F. The row's CD-ROM area begins at medium sector 0, so
                        // nothing is added to the sector number.
                        return WriteSweepTest::DataWriter(0x20000, 3, [&](BYTE* d, HWND w) {
                            return t.ZorvexWriteCDRomDataPhysical_(0, d, 0x20000, w, kEnd, 16);
                        });
                    },
                    [](WriteSweepTest& t) {
                        return WriteSweepTest::DataWriter(0x20000, 3, [&](BYTE* d, HWND w) {
                            return t.ZorvexWriteCDRomData_('E', d, 0x20000, w, kEnd, 16);
                        });
                    },
                    {MediumRange(16, 0x100)},
                    kEvery});
    rows.push_back({"DataWhereTheHostReads",
                    {"ZorvexWriteATADataPhysical", "ZorvexWriteATAData"},
                    Disk(),
                    SeedDisk,
                    [](WriteSweepTest& t) {
                        // The start sector 2 is the host's here, so the allowed region begins at
                        // kCd + 2. A call that took it for a medium sector would change the CD-ROM
                        // area and be reported.
                        return WriteSweepTest::DataWriter(0x20000, 4, [&](BYTE* d, HWND w) {
                            return t.ZorvexWriteATADataPhysical_(0, d, 0x20000, w, kEnd, 2);
                        });
                    },
                    [](WriteSweepTest& t) {
                        return WriteSweepTest::DataWriter(0x20000, 4, [&](BYTE* d, HWND w) {
                            return t.ZorvexWriteATAData_('E', d, 0x20000, w, kEnd, 2);
                        });
                    },
                    {MediumRange(kCd + 2, 0x100)},
                    kEvery});
    rows.push_back(
        {"SectorsByVendorCommands",
         {"ZorvexWriteDiskSectorVendorPhysical", "ZorvexWriteDiskSectorVendor"},
         Disk(),
         SeedDisk,
         [](WriteSweepTest& t) {
             // Vendor commands address the medium, so sector 16 is judged as it is given, unlike
             // the next row, whose sector 2 is the host's and is judged at kCd + 2.
             Bytes data = Pattern(0x20000, 5);
             return t.ZorvexWriteDiskSectorVendorPhysical_(0, 16, data.data(), 0x20000, nullptr, 0);
         },
         [](WriteSweepTest& t) {
             Bytes data = Pattern(0x20000, 5);
             return t.ZorvexWriteDiskSectorVendor_('E', 16, data.data(), 0x20000, nullptr, 0);
         },
         {MediumRange(16, 0x100)},
         kEvery});
    rows.push_back(
        {"SectorsWhereTheHostReads",
         {"ZorvexWriteDiskSectorSCSIPhysical", "ZorvexWriteDiskSectorSCSI"},
         Disk(),
         SeedDisk,
         [](WriteSweepTest& t) {
             Bytes data = Pattern(0x20000, 6);
             return t.ZorvexWriteDiskSectorSCSIPhysical_(0, 2, data.data(), 0x20000, nullptr, 0);
         },
         [](WriteSweepTest& t) {
             Bytes data = Pattern(0x20000, 6);
             return t.ZorvexWriteDiskSectorSCSI_('E', 2, data.data(), 0x20000, nullptr, 0);
         },
         {MediumRange(kCd + 2, 0x100)},
         kEvery});

    // --- The configuration memory, the image and the firmware ---
    auto memory = [&](std::string name, std::vector<std::string> exports, BridgeOptions options,
                      Call call, Call letter, std::vector<Region> may, SweepSampling sampling,
                      uint32_t at = 9) {
        // Common to the memory rows: the same preparation, one altered offset per answer and the
        // read opcode that fits the bridge's memory. The offset is a parameter because some rows
        // need the altered byte to fall on particular data.
        Row row{name, exports, options, SeedMemory, call, letter, may, sampling, {at}};
        row.alterOpcode = options.flashPart.empty() ? kMemoryRead : kRelayRead;
        rows.push_back(row);
        // The pointer lets the caller finish the row, but it is good only until the next row is
        // pushed, when the vector may move its elements. The users below set their fields at once.
        return &rows.back();
    };
    const Region unlocked = Whole(Place::Status);  // a failure may leave the flash unprotected
    memory(
        "ChipLock", {"ZorvexChipLockPhysical", "ZorvexChipLock"}, Flash("MX25L3205D"),
        [](WriteSweepTest& t) { return t.ZorvexChipLockPhysical_(0, 1); },
        [](WriteSweepTest& t) { return t.ZorvexChipLock_('E', 1); }, {unlocked}, kEvery, 0);
    memory(
        "EraseChip", {"ZorvexEraseChipPhysical", "ZorvexEraseChip"}, Flash("MX25L1005"),
        [](WriteSweepTest& t) { return t.ZorvexEraseChipPhysical_(0, nullptr, 0); },
        [](WriteSweepTest& t) { return t.ZorvexEraseChip_('E', nullptr, 0); },
        {Whole(Place::Memory), unlocked}, kMany);
    // 0x1000 bytes from 0x3000: bytes at 0x2FFF and 0x4000 must survive any failure.
    memory(
        "EraseSector", {"ZorvexEraseSectorPhysical", "ZorvexEraseSector"}, Flash("MX25L3205D"),
        [](WriteSweepTest& t) {
            return t.ZorvexEraseSectorPhysical_(0, 0x3000, 0x1000, nullptr, 0);
        },
        [](WriteSweepTest& t) { return t.ZorvexEraseSector_('E', 0x3000, 0x1000, nullptr, 0); },
        {MemoryRange(0x3000, 0x1000), unlocked}, kMany);
    // Only 0x100 bytes are written, but a failure may leave the full 0x1000 unit around them
    // changed, because the unit is erased before it is written.
    memory(
        "EepromWrite", {"ZorvexEepromWritePhysical", "ZorvexEepromWrite"}, Flash("MX25L3205D"),
        [](WriteSweepTest& t) {
            return t.ZorvexEepromWritePhysical_(0, Image().data(), 0, 0x100, nullptr, 0);
        },
        [](WriteSweepTest& t) {
            return t.ZorvexEepromWrite_('E', Image().data(), 0, 0x100, nullptr, 0);
        },
        {MemoryRange(0, 0x1000), unlocked}, kMany);
    // 0x20 bytes from 0x1FF0 end at 0x200F: 16 of them lie in the unit at 0x1000 and 16 in the one
    // at 0x2000. Both units may be left changed, which makes the region 0x1000 to 0x2FFF.
    memory(
        "SectorWriteAcrossTwoUnits", {"ZorvexWriteSectorPhysical", "ZorvexWriteSector"},
        Flash("MX25L3205D"),
        [](WriteSweepTest& t) {
            return t.ZorvexWriteSectorPhysical_(0, Image().data(), 0x1FF0, 0x20, nullptr, 0);
        },
        [](WriteSweepTest& t) {
            return t.ZorvexWriteSector_('E', Image().data(), 0x1FF0, 0x20, nullptr, 0);
        },
        {MemoryRange(0x1000, 0x2000), unlocked}, kMany);
    memory(
        "WriteDirect", {"ZorvexWriteDirectPhysical", "ZorvexWriteDirect"}, Flash("MX25L3205D"),
        [](WriteSweepTest& t) {
            return t.ZorvexWriteDirectPhysical_(0, Image().data(), 0x2000, 0x40, nullptr, 0);
        },
        [](WriteSweepTest& t) {
            return t.ZorvexWriteDirect_('E', Image().data(), 0x2000, 0x40, nullptr, 0);
        },
        {MemoryRange(0x2000, 0x1000), unlocked}, kMany);
    memory(
        "EraseFirmware", {"ZorvexEraseFirmwarePhysical", "ZorvexEraseFirmware"},
        Flash("MX25L3205D"),
        [](WriteSweepTest& t) { return t.ZorvexEraseFirmwarePhysical_(0, nullptr, 0); },
        [](WriteSweepTest& t) { return t.ZorvexEraseFirmware_('E', nullptr, 0); },
        {MemoryRange(0, 0x10000), unlocked}, kMany);
    // Has no letter run because the call is long; the letter export is listed as placed all the
    // same. The allowance ends at 0x10000, so the judged bytes behind it, where the RAID record
    // lies, have to survive a failed write.
    memory(
        "WriteFirmware", {"ZorvexWriteFirmwarePhysical", "ZorvexWriteFirmware"}, Flash("MX25L1005"),
        [](WriteSweepTest& t) {
            return t.ZorvexWriteFirmwarePhysical_(0, Firmware().data(), 0x5C00, nullptr, 0);
        },
        {}, {MemoryRange(0, 0x10000), unlocked}, kVeryLong);
    memory(
        "Block60KOnFlash", {"ZorvexWriteEep60KPhysical", "ZorvexWriteEep60K"}, Flash("MX25L1005"),
        [](WriteSweepTest& t) {
            return t.ZorvexWriteEep60KPhysical_(0, Top().data(), 0x1000, nullptr, 0);
        },
        [](WriteSweepTest& t) {
            return t.ZorvexWriteEep60K_('E', Top().data(), 0x1000, nullptr, 0);
        },
        // the whole memory is erased and written back, not undone on a failure
        {Whole(Place::Memory), unlocked}, kVeryLong);
    // This bridge has no flash part, so there is no protection to lose and the status is left out
    // of the allowance.
    memory(
        "Block60KByMemoryCommands", {"ZorvexWriteEep60KPhysical"}, Eeprom(2),
        [](WriteSweepTest& t) {
            return t.ZorvexWriteEep60KPhysical_(0, Top().data(), 0x1000, nullptr, 0);
        },
        {}, {Whole(Place::Memory)}, kLong);
    memory(
        "ImageUpdate", {"ZorvexUpdateEepPhysical", "ZorvexUpdateEep"}, Flash("MX25L1005"),
        [](WriteSweepTest& t) {
            std::u16string path = EepFile();
            return t.ZorvexUpdateEepPhysical_(0, path.c_str(), u"SN%s%n01", nullptr, 0);
        },
        [](WriteSweepTest& t) {
            std::u16string path = EepFile();
            return t.ZorvexUpdateEep_('E', path.c_str(), u"SN%s%n01", nullptr, 0);
        },
        {MemoryRange(0, 0x10000), unlocked}, kImageUpdate);

    // What differs between the descriptor exports. The setter is a pointer to the CEEP method that
    // makes the same change in a plain image, from which the expected memory is computed.
    struct Descriptor {
        const char* name;
        const char* exportName;
        const char* letterName;
        Call call;
        Call letter;
        int (CEEP::*apply)(const char*, int);
        uint32_t at;  // the byte altered: a product id's or the USB power's
    };
    const Descriptor descriptors[] = {
        {"SerialNumber", "ZorvexWriteEepSnWcharPhysical", "ZorvexWriteEepSnWchar",
         [](WriteSweepTest& t) { return t.ZorvexWriteEepSnWcharPhysical_(0, u"SWEEP-000042"); },
         [](WriteSweepTest& t) { return t.ZorvexWriteEepSnWchar_('E', u"SWEEP-000042"); },
         &CEEP::SetSerialNumber, 4},
        {"Product", "ZorvexWriteEepProductDescriptorWcharPhysical",
         "ZorvexWriteEepProductDescriptorWchar",
         [](WriteSweepTest& t) {
             return t.ZorvexWriteEepProductDescriptorWcharPhysical_(0, u"SWEEP-000042");
         },
         [](WriteSweepTest& t) {
             return t.ZorvexWriteEepProductDescriptorWchar_('E', u"SWEEP-000042");
         },
         &CEEP::SetProductDescriptor, 9},
        {"Vendor", "ZorvexWriteEepVendorDescriptorWcharPhysical",
         "ZorvexWriteEepVendorDescriptorWchar",
         [](WriteSweepTest& t) {
             return t.ZorvexWriteEepVendorDescriptorWcharPhysical_(0, u"SWEEP-000042");
         },
         [](WriteSweepTest& t) {
             return t.ZorvexWriteEepVendorDescriptorWchar_('E', u"SWEEP-000042");
         },
         &CEEP::SetVendorDescriptor, 4},
    };
    struct Memory {
        const char* name;
        BridgeOptions options;
    };
    const Memory memories[] = {{"OnFlash", Flash("MX25L3205D")},
                               {"ByMemoryCommands", Eeprom(2)},
                               {"InASmallEeprom", Eeprom(1)}};
    // Three memories times three descriptors give nine rows, named from the parts, such as
    // SerialNumberDescriptorOnFlash. The expected image does not depend on the memory, so one
    // clean check serves all of them.
    for (const Memory& m : memories) {
        for (const Descriptor& d : descriptors) {
            Row* row = memory(std::string(d.name) + "Descriptor" + m.name,
                              {d.exportName, d.letterName}, m.options, d.call, d.letter,
                              {MemoryRange(0, 0x1000), unlocked}, kMany, d.at);
            row->cleanCheck = OnlyDescriptor(d.apply);
        }
    }

    // --- RAID ---
    for (const char* part : {"MX25L3205D", "MX25L1005"}) {
        Row* row = memory(
            std::string("RaidMode") +
                (std::string(part) == "MX25L3205D" ? "OnA4MiBPart" : "OnA128KiBPart"),
            {"ZorvexSetRaidModePhysical", "ZorvexSetRaidMode"}, Flash(part),
            [](WriteSweepTest& t) { return t.ZorvexSetRaidModePhysical_(0, 2, nullptr, 0); },
            [](WriteSweepTest& t) { return t.ZorvexSetRaidMode_('E', 2, nullptr, 0); },
            {MemoryRange(0x10000, 0x1000), unlocked}, kEvery, 0);
        // Replaces the single offset the helper has set, so that each sampled answer is altered
        // once at its first and once at its second byte.
        row->alterAt = {0, 1};
        // The parts are locked with different status bits. The check masks with 0x3C, the wider
        // value, so on the 128 KiB part it also requires the two upper bits, 0x30, to be clear,
        // and other status bits are ignored.
        const uint8_t lockBits = std::string(part) == "MX25L3205D" ? 0x3C : 0x0C;
        row->cleanCheck = [lockBits](WriteSweepTest&, const World&, const World& clean) {
            EXPECT_EQ(Bytes(clean.memory.begin() + 0x10000, clean.memory.begin() + 0x10004),
                      (Bytes{0x15, 0x3E, 2, 2}))
                << "vendor id, then the mode twice";
            EXPECT_EQ(clean.status & 0x3C, lockBits) << "locked with the part's own value";
        };
    }
    {
        BridgeOptions pair = Disk();
        pair.secondDiskSectors = 2000;
        pair.flashPart = "MX25L1005";
        rows.push_back(
            {"Raid1Recovery",
             {"ZorvexSetRaid1RecoveryPhysical", "ZorvexSetRaid1Recovery"},
             pair,
             [](WriteSweepTest& t) {
                 SeedDisk(t);
                 // Swapped in after the first disk has been seeded, so there is data to copy and
                 // the blank second disk shows each sector that arrives. The allowance is the 64
                 // sectors asked for, counted in sectors of disk 2.
                 t.Chip().SwapInBlankDisk2();
             },
             [](WriteSweepTest& t) {
                 return t.ZorvexSetRaid1RecoveryPhysical_(0, 0, 64, 0, nullptr, 0);
             },
             [](WriteSweepTest& t) { return t.ZorvexSetRaid1Recovery_('E', 0, 64, 0, nullptr, 0); },
             {{Place::Disk2, 0, 64}},
             kEvery});
    }

    // --- The Pemb memories ---
    rows.push_back({"PembOtp",
                    {"ZorvexPembOtpWritePhysical", "ZorvexPembOtpWrite"},
                    Disk(),
                    {},
                    [](WriteSweepTest& t) {
                        // Two bytes at 0x20, which is exactly the region allowed: a neighbouring
                        // byte changed by a failed write is an error. The row has no preparation,
                        // since MakeFresh() alone gives the start state.
                        const BYTE data[2] = {0xF0, 0x3C};
                        return t.ZorvexPembOtpWritePhysical_(0, 0x1FF, 0, 0, 0x20, 2, data);
                    },
                    [](WriteSweepTest& t) {
                        const BYTE data[2] = {0xF0, 0x3C};
                        return t.ZorvexPembOtpWrite_('E', 0x1FF, 0, 0, 0x20, 2, data);
                    },
                    {{Place::Otp, 0x20, 2}},
                    kEvery});
    rows.push_back({"PembXdata",
                    {"ZorvexPembXdataWritePhysical", "ZorvexPembXdataWrite"},
                    Disk(),
                    {},
                    [](WriteSweepTest& t) {
                        const BYTE data[16] = {0x12, 0x34, 0xF0, 0x0F, 5,  6,  7,  8,
                                               9,    10,   11,   12,   13, 14, 15, 16};
                        return t.ZorvexPembXdataWritePhysical_(0, 0x1234, 16, data);
                    },
                    [](WriteSweepTest& t) {
                        const BYTE data[16] = {0x12, 0x34, 0xF0, 0x0F, 5,  6,  7,  8,
                                               9,    10,   11,   12,   13, 14, 15, 16};
                        return t.ZorvexPembXdataWrite_('E', 0x1234, 16, data);
                    },
                    {{Place::Xdata, 0x1234, 16}},
                    kEvery});

    // --- The pins and LEDs ---
    auto pins = [&](std::string name, std::vector<std::string> exports, Call call, Call letter,
                    std::vector<Region> may) {
        // The pin rows need no preparation and alter the first and the second byte of an answer.
        rows.push_back({name, exports, Disk(), {}, call, letter, may, kEvery, {0, 1}});
    };
    // Stands for the pins, in spite of its name. The LED level is a place of its own, and the rows
    // whose call also sets it add Whole(Place::Leds).
    const Region leds = Whole(Place::Pins);
    pins(
        "Gpio", {"ZorvexSetGPIOPhysical", "ZorvexSetGPIO"},
        [](WriteSweepTest& t) { return t.ZorvexSetGPIOPhysical_(0, 0x0030, 0x0010); },
        [](WriteSweepTest& t) { return t.ZorvexSetGPIO_('E', 0x0030, 0x0010); }, {leds});
    pins("GpioVelmo", {"ZorvexSetGPIOPhysicalVelmo"},
         [](WriteSweepTest& t) { return t.ZorvexSetGPIOPhysicalVelmo_(0, 0x0030, 0x0010); }, {},
         {leds});
    pins("DiskSizeLevel", {"ZorvexGPIOSendDiskSize"},
         [](WriteSweepTest& t) { return t.ZorvexGPIOSendDiskSize_('E', 5); }, {},
         {leds, Whole(Place::Leds)});
    pins("Led", {"ZorvexDisplayLedLight"},
         [](WriteSweepTest& t) { return t.ZorvexDisplayLedLight_('E', 0x0000); }, {}, {leds});
    pins("LedTwoPorts", {"ZorvexDisplayLedLight2Port"},
         [](WriteSweepTest& t) { return t.ZorvexDisplayLedLight2Port_('E', 0x0001); }, {}, {leds});
    pins("EightLedBar", {"ZorvexDisplay8LedLight"},
         [](WriteSweepTest& t) { return t.ZorvexDisplay8LedLight_('E', 60); }, {},
         {leds, Whole(Place::Leds)});
    return rows;
}

// Built on first use and kept until the process ends. The test parameters are pointers into this
// vector, so it must not be changed once it has been handed out.
const std::vector<Row>& TheRows() {
    static const std::vector<Row> rows = Rows();
    return rows;
}

// The header's exports that write nothing a row could judge, each with why.
const std::map<std::string, const char*>& Exempt() {
    static const std::map<std::string, const char*> exempt = [] {
        std::map<std::string, const char*> names;
        // Files the same reason under each name of a list. A name given in two lists would
        // silently keep the later reason.
        auto add = [&](const char* why, std::initializer_list<const char*> list) {
            for (const char* name : list) {
                names[name] = why;
            }
        };
        add("the library's own start, stop and error",
            {"ZorvexInit", "ZorvexExit", "ZorvexGetLibraryError"});
        add("the device table, its enumerations and closes: no device command stores anything",
            {"ZorvexEnumDevicePhysical", "ZorvexCloseDevicePhysical", "ZorvexCloseDevice",
             "ZorvexForceDriveEnumDevice", "ZorvexForceEnumDevice", "ZorvexEnumDeviceType",
             "ZorvexEnumDevice", "ZorvexEnumDevicePhysicalVelmo", "ZorvexCloseDevicePhysicalVelmo",
             "ZorvexForceScanHardwareChanges", "ZorvexGetIndexLetter", "ZorvexGetDriveList"});
        // The password checks are among these although the sweep calls one: they store nothing,
        // and Take() uses the index form to find out which passwords hold.
        add("removal, resets and start/stop commands: the device's state, no stored bytes",
            {"ZorvexSafetyRemovePhysical", "ZorvexSafetyRemove", "ZorvexDeviceSoftResetPhysical",
             "ZorvexDeviceSoftReset", "ZorvexPembEnableSataInterruptPhysical",
             "ZorvexPembEnableSataInterrupt", "ZorvexPembDeviceSoftResetPhysical",
             "ZorvexPembDeviceSoftReset", "ZorvexApStartStop", "ZorvexStopApp", "ZorvexSmartEnable",
             "ZorvexSmartShortSelfTestImm", "ZorvexCheckPasswordPhysical", "ZorvexCheckPassword",
             "ZorvexKesnarCheckPassword"});
        add("notification registrations and polling: reads only",
            {"ZorvexRegisterMessage", "ZorvexRegisterMessagePhysical", "ZorvexRegisterGPIOMessage",
             "ZorvexRegisterDeviceMessage", "ZorvexRegisterOnlyDeviceMessage",
             "ZorvexKQRegisterMessage", "KV410MUXRegisterMessage",
             "ZorvexKQRegisterMessagePhysical", "ZorvexPausePolling", "ZorvexWaitService"});
        add("raw pass-through: the caller's own command, sent as given",
            {"ZorvexATA2ATAExecutePhysical", "ZorvexATA2ATAExecute", "ZorvexATACBExecutePhysical",
             "ZorvexATACBExecute", "ZorvexATACBExecuteExPhysical", "ZorvexATACBExecuteEx",
             "ZorvexSAT2_ATA2SCSI12Physical", "ZorvexSAT2_ATA2SCSI12",
             "ZorvexSAT2_ATA2SCSI16Physical", "ZorvexSAT2_ATA2SCSI16", "ZorvexSCSIExecutePhysical",
             "ZorvexSCSIExecute", "ZorvexSCSIExecuteExPhysical", "ZorvexSCSIExecuteEx"});
        add("pure queries", {"ZorvexGetChipInfoPhysical",
                             "ZorvexGetChipInfo",
                             "ZorvexGetChipInfoDataPhysical",
                             "ZorvexGetChipInfoData",
                             "ZorvexGetInstanceIDPhysical",
                             "ZorvexGetInstanceID",
                             "ZorvexInquiryPhysical",
                             "ZorvexInquiry",
                             "ZorvexGetCustomerVidPidPhysical",
                             "ZorvexGetCustomerVidPid",
                             "ZorvexGetUsbPortInfoPhysical",
                             "ZorvexGetUsbPortInfo",
                             "ZorvexChipLockCheckPhysical",
                             "ZorvexChipLockCheck",
                             "ZorvexReadFirmwarePhysical",
                             "ZorvexReadFirmware",
                             "ZorvexEepromReadPhysical",
                             "ZorvexEepromRead",
                             "ZorvexReadDirectPhysical",
                             "ZorvexReadDirect",
                             "ZorvexGetChipIDPhysical",
                             "ZorvexGetChipID",
                             "ZorvexReadEep60KPhysical",
                             "ZorvexReadEep60K",
                             "ZorvexGetEepInfoWchar",
                             "ZorvexReadEepSnWcharPhysical",
                             "ZorvexReadEepSnWchar",
                             "ZorvexReadEepProductDescriptorWcharPhysical",
                             "ZorvexReadEepProductDescriptorWchar",
                             "ZorvexReadEepVendorDescriptorWcharPhysical",
                             "ZorvexReadEepVendorDescriptorWchar",
                             "ZorvexReadEepFirmWareVersionWcharPhysical",
                             "ZorvexReadEepFirmWareVersionWchar",
                             "ZorvexGetGPIOPhysical",
                             "ZorvexGetGPIO",
                             "ZorvexGetGPIOPhysicalVelmo",
                             "ZorvexDiskGetPhysicalInfo",
                             "ZorvexGetDiskPerformancePhysical",
                             "ZorvexDiskGetLogicalInfo",
                             "ZorvexGetSecurityStatusPhysical",
                             "ZorvexGetSecurityStatus",
                             "ZorvexGetDiskCombineCapacityVendorPhysical",
                             "ZorvexGetDiskCombineCapacityVendor",
                             "ZorvexGetDiskCapacitySCSIPhysical",
                             "ZorvexGetDiskCapacitySCSI",
                             "ZorvexGetDiskGeometryPhysical",
                             "ZorvexGetDiskGeometry",
                             "ZorvexKesnarGetSecurityStatus",
                             "ZorvexKesnarGetDiskCombineCapacityVendor",
                             "ZorvexGetVendorDiskInfoPhysical",
                             "ZorvexGetVendorDiskInfo",
                             "ZorvexSmartIdentify",
                             "ZorvexSmartReadData",
                             "ZorvexSmartGetAttributeName",
                             "ZorvexSmartGetStatus",
                             "ZorvexDurvaneSmartReadLogPhysical",
                             "ZorvexDurvaneSmartReadLog",
                             "ZorvexGetRaidModePhysical",
                             "ZorvexGetRaidMode",
                             "ZorvexGetRaidEachDiskSizePhysical",
                             "ZorvexGetRaidEachDiskSize",
                             "ZorvexGetFwAutoRaid1RecoveryConditionPhysical",
                             "ZorvexGetFwAutoRaid1RecoveryCondition",
                             "ZorvexPembXdataReadPhysical",
                             "ZorvexPembXdataRead",
                             "ZorvexPembOtpReadPhysical",
                             "ZorvexPembOtpRead"});
        return names;
    }();
    return exempt;
}

// Every function the public header marks, in its order.
std::vector<std::string> HeaderExports() {
    // A header that cannot be opened gives an empty text and so an empty list, which the table
    // test catches by asking for more than 150 names.
    std::ifstream in(ZORVEX_PUBLIC_HEADER);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> names;
    const std::string mark = "ZORVEX_API";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        // Start of the line that holds the mark. On the first line rfind finds nothing and returns
        // npos, and adding 1 wraps it to 0, the start of the text.
        const size_t line = text.rfind('\n', at) + 1;
        // Leaves out the marks in line comments and in the macro's own definitions, provided the
        // line begins with them in its first column.
        if (text.compare(line, 2, "//") == 0 || text.compare(line, 7, "#define") == 0) {
            continue;
        }
        // The function's name is the word just before the first parenthesis after the mark: from
        // there the search steps back over spaces and then over letters, digits and underscores.
        // From "ZORVEX_API int Name (int a)" it takes Name. Return type and calling convention are
        // passed over, and the declaration may run over several lines.
        const size_t open = text.find('(', at);
        size_t end = open;
        while (end > at && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
            --end;
        }
        size_t begin = end;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) ||
                              text[begin - 1] == '_')) {
            --begin;
        }
        names.push_back(text.substr(begin, end - begin));
    }
    return names;
}

// Compares the header with the rows and the exemptions in both directions. An export must be in
// exactly one of the two, and a name in either must be in the header, so that a misspelt or
// removed export is noticed too.
TEST(WriteSweepTable, EveryExportOfTheHeaderIsARowOrExempt) {
    const std::vector<std::string> exports = HeaderExports();
    // Without this an unreadable header would give no names and the first loop would pass with
    // nothing checked.
    ASSERT_GT(exports.size(), 150u) << "the header was read";
    std::set<std::string> rowed;
    for (const Row& row : TheRows()) {
        for (const std::string& name : row.exports) {
            rowed.insert(name);
        }
    }
    std::set<std::string> declared(exports.begin(), exports.end());
    for (const std::string& name : exports) {
        EXPECT_TRUE(rowed.count(name) || Exempt().count(name))
            << name << ": a row of the sweep or an exemption";
        EXPECT_FALSE(rowed.count(name) && Exempt().count(name)) << name << ": both";
    }
    for (const std::string& name : rowed) {
        EXPECT_TRUE(declared.count(name)) << name << ": a row for no export";
    }
    for (const auto& [name, why] : Exempt()) {
        EXPECT_TRUE(declared.count(name)) << name << ": exempt, but not in the header";
    }
}

TEST_P(WriteSweepTest, FailsCleanlyOrLeavesWhatACleanRunLeaves) {
    // The row stays in the table, so its exports still count as placed; the skip shows the reason
    // in the test output.
    if (GetParam()->knownFault) {
        GTEST_SKIP() << GetParam()->knownFault;
    }
    Sweep(*GetParam());
}

// Hands out addresses instead of copies, so the tests share the rows that TheRows() keeps alive.
std::vector<const Row*> RowPointers() {
    std::vector<const Row*> out;
    for (const Row& row : TheRows()) {
        out.push_back(&row);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Rows, WriteSweepTest, ::testing::ValuesIn(RowPointers()),
                         [](const ::testing::TestParamInfo<const Row*>& info) {
                             // The row's name becomes part of the test's name, so it has to be
                             // unique and made of letters, digits and underscores, as GoogleTest
                             // requires of such names.
                             return info.param->name;
                         });

}  // namespace
