// The disk-information, ISO-image and data-writing exports of the real
// library on the emulated bridge: the vendor sizes, the image written and
// read back by either route with its size limits, the background writers'
// message sequences, failures (a read-back that differs among them), a
// table closed under them and the library's stop, and the ranges every
// writer refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "library_test.h"
#include "platform/paths.h"
#include "platform/step_hook.h"
#include "platform/test_state.h"
#include "platform/test_window.h"
#include "zorvex/wire.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bench;
using emulator::BridgeFaults;
using emulator::BridgeOptions;

constexpr uint64_t kCd = wire::kCdromAreaSectors;
constexpr DWORD kIsoLimit = wire::kCdromAreaSectors * 512;
constexpr UINT kDone = 0x8200;

class DataWriteTest : public testing_support::OneBridgeTest {
protected:
    decltype(&ZorvexInit) init_ = ZORVEX_EXPORT(lib_, ZorvexInit);
    decltype(&ZorvexExit) exit_ = ZORVEX_EXPORT(lib_, ZorvexExit);
    decltype(&ZorvexGetVendorDiskInfoPhysical) info_ =
        ZORVEX_EXPORT(lib_, ZorvexGetVendorDiskInfoPhysical);
    decltype(&ZorvexSetPartitionDiskSizePhysical) setSize_ =
        ZORVEX_EXPORT(lib_, ZorvexSetPartitionDiskSizePhysical);
    decltype(&ZorvexVirtualWriteISO) iso_ = ZORVEX_EXPORT(lib_, ZorvexVirtualWriteISO);
    decltype(&ZorvexWriteCDRomDataPhysical) cdrom_ =
        ZORVEX_EXPORT(lib_, ZorvexWriteCDRomDataPhysical);
    decltype(&ZorvexWriteATAData) ata_ = ZORVEX_EXPORT(lib_, ZorvexWriteATAData);
    decltype(&ZorvexWriteDiskSectorVendorPhysical) sectorVendor_ =
        ZORVEX_EXPORT(lib_, ZorvexWriteDiskSectorVendorPhysical);
    decltype(&ZorvexWriteDiskSectorSCSI) sectorScsi_ =
        ZORVEX_EXPORT(lib_, ZorvexWriteDiskSectorSCSI);

    void Plug(bool security = true, uint64_t combined = 0x100000,
              emulator::LatencyProfile latency = emulator::LatencyProfile::Zero()) {
        BridgeOptions options;
        options.latency = latency;
        options.security = security;
        PlugBridge(combined, options);
    }
    // A buffer the library may take over.
    static BYTE* Buffer(DWORD bytes, uint8_t seed) {
        auto* data = static_cast<BYTE*>(std::malloc(bytes));
        for (DWORD i = 0; i < bytes; ++i) {
            data[i] = static_cast<BYTE>(i * 13 + seed);
        }
        return data;
    }
    static std::vector<std::pair<WPARAM, LONG>> Posts(const platform::TestWindow& window,
                                                      size_t count) {
        EXPECT_TRUE(window.WaitForMessages(count));
        std::vector<std::pair<WPARAM, LONG>> out;
        for (const platform::RecordedMessage& m : window.Messages()) {
            EXPECT_EQ(m.message, kDone);
            out.emplace_back(m.wParam, static_cast<LONG>(m.lParam));
        }
        return out;
    }
};

using Posted = std::vector<std::pair<WPARAM, LONG>>;

TEST_F(DataWriteTest, VendorDiskInfo) {
    Plug(true, 1000);
    ASSERT_EQ(setSize_(0, 600), 0);
    ULONGLONG combined = 0, publicSize = 0, secure = 0;
    ASSERT_EQ(info_(0, &combined, &publicSize, &secure), 0);
    EXPECT_EQ(combined, 1000u);
    EXPECT_EQ(publicSize, 600u);
    EXPECT_EQ(secure, 400u);
    int before = chip_->CommandCount();
    EXPECT_EQ(info_(0, &combined, nullptr, &secure), -5);
    EXPECT_EQ(chip_->CommandCount(), before);
}

// An image file of `bytes` bytes in the state folder: a pattern in its
// first `pattern` bytes, zeros after them.
std::u16string ImageFile(const char* name, uint64_t bytes, size_t pattern) {
    std::filesystem::path path = std::filesystem::path(platform::TestStateFolder()) / name;
    {
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < std::min<uint64_t>(pattern, bytes); ++i) {
            out.put(static_cast<char>(i * 7 + 1));
        }
    }
    std::filesystem::resize_file(path, bytes);
    std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
}

TEST_F(DataWriteTest, IsoImageByEitherRouteAndItsLimits) {
    for (bool security : {true, false}) {
        SCOPED_TRACE(security ? "vendor commands" : "WRITE(10)");
        Plug(security);
        // Not a whole number of sectors: the tail goes out padded with zeros.
        std::u16string small = ImageFile("small.iso", 3 * 65536 + 100, 3 * 65536 + 100);
        chip_->Medium().Write(3 * 128, 1, std::vector<uint8_t>(512, 0xEE).data());
        ASSERT_EQ(iso_('E', small.c_str(), nullptr, 0), 0);
        std::vector<uint8_t> written = Medium(0, 3 * 65536 + 512);
        for (size_t i = 0; i < written.size(); ++i) {
            ASSERT_EQ(written[i], i < 3 * 65536 + 100 ? uint8_t(i * 7 + 1) : 0) << i;
        }
        EXPECT_EQ(iso_('E', ImageFile("whole.iso", kIsoLimit, 512).c_str(), nullptr, 0), 0);
        int before = chip_->CommandCount();
        EXPECT_EQ(iso_('E', ImageFile("over.iso", kIsoLimit + 1, 0).c_str(), nullptr, 0), -134);
        EXPECT_EQ(iso_('E', u"/no/such/file.iso", nullptr, 0), -42);
        EXPECT_EQ(iso_('E', u"", nullptr, 0), -5);
        EXPECT_EQ(chip_->CommandCount(), before);
        bench_.reset();
    }
}

// A status command that fails for another reason than being unknown must
// not send the image anywhere.
TEST_F(DataWriteTest, IsoImageNotSentWhenTheStatusCommandFails) {
    Plug();
    BridgeFaults faults;
    faults.failOpcode = wire::kSecurityStatus;
    chip_->SetFaults(faults);
    size_t before = chip_->Medium().StoredSectors();
    EXPECT_EQ(iso_('E', ImageFile("a.iso", 65536, 65536).c_str(), nullptr, 0), -139);
    EXPECT_EQ(chip_->Medium().StoredSectors(), before);
}

TEST_F(DataWriteTest, WritersPostProgressThenTheirEnd) {
    Plug();
    struct Case {
        DWORD bytes;
        bool cdrom;
        Posted posts;
    };
    const Case cases[] = {
        {0x10000, true, {{1, 100}, {2, 0}}},
        {0x10200, true, {{1, 99}, {1, 100}, {2, 0}}},
        {0x10200, false, {{1, 99}, {1, 100}, {2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posts.size());
        platform::TestWindow window;
        BYTE* data = Buffer(c.bytes, 3);
        std::vector<uint8_t> expected(data, data + c.bytes);
        int result = c.cdrom ? cdrom_(0, data, c.bytes, window.Handle(), kDone, 100)
                             : ata_('E', data, c.bytes, window.Handle(), kDone, 100);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(Posts(window, c.posts.size()), c.posts);
        EXPECT_EQ(Medium(c.cdrom ? 100 : kCd + 100, c.bytes), expected);
    }
}

// Past 42 MB a 32-bit bytes x 100 would wrap: the percentages still climb
// to 100.
TEST_F(DataWriteTest, PercentagesOfALargeBlock) {
    Plug();
    platform::TestWindow window;
    DWORD bytes = 768 * 0x10000;
    ASSERT_EQ(cdrom_(0, Buffer(bytes, 2), bytes, window.Handle(), kDone, 0), 0);
    Posted posts = Posts(window, 769);
    ASSERT_EQ(posts.size(), 769u);
    for (size_t i = 0; i < 768; ++i) {
        EXPECT_EQ(posts[i], (std::pair<WPARAM, LONG>{1, LONG((i + 1) * 100 / 768)})) << i;
    }
    EXPECT_EQ(posts.back(), (std::pair<WPARAM, LONG>{2, 0}));
}

TEST_F(DataWriteTest, AFailedChunkEndsTheThreadAndKeepsWhatWasWritten) {
    Plug();
    BridgeFaults faults;
    faults.failRange = BridgeFaults::Range{BridgeFaults::Space::Sector, 1000 + 128, 1};
    chip_->SetFaults(faults);
    platform::TestWindow window;
    BYTE* data = Buffer(0x20000, 5);
    std::vector<uint8_t> first(data, data + 0x10000);
    ASSERT_EQ(cdrom_(0, data, 0x20000, window.Handle(), kDone, 1000), 0);
    EXPECT_EQ(Posts(window, 2), (Posted{{1, 50}, {2, -3}}));
    EXPECT_EQ(Medium(1000, 0x10000), first);
}

// A chunk read back unlike what was written ends the thread by either
// route: the chunk stays written, and nothing after it is.
TEST_F(DataWriteTest, AReadBackThatDiffersEndsTheThread) {
    Plug();
    for (bool cdrom : {true, false}) {
        SCOPED_TRACE(cdrom ? "vendor commands" : "WRITE(10)");
        BridgeFaults faults;
        faults.corruptReads = true;
        chip_->SetFaults(faults);
        platform::TestWindow window;
        BYTE* data = Buffer(0x20000, 7);
        std::vector<uint8_t> first(data, data + 0x10000);
        uint64_t at = cdrom ? 200 : kCd + 200;
        std::vector<uint8_t> next = Medium(at + 128, 0x10000);
        int result = cdrom ? cdrom_(0, data, 0x20000, window.Handle(), kDone, 200)
                           : ata_('E', data, 0x20000, window.Handle(), kDone, 200);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(Posts(window, 1), (Posted{{2, -3}}));
        chip_->SetFaults({});
        EXPECT_EQ(Medium(at, 0x10000), first);
        EXPECT_EQ(Medium(at + 128, 0x10000), next);
    }
}

// The thread keeps the generation it started from, so its device handle
// stays open, but a table closed under it is no longer its device's: the
// next chunk finds it gone and the thread ends with its failure report,
// having written exactly the chunks it reported.
TEST_F(DataWriteTest, TableClosedUnderAWriter) {
    Plug();
    platform::TestWindow window;
    DWORD bytes = 64 * 0x10000;
    BYTE* data = Buffer(bytes, 9);
    std::vector<uint8_t> expected(data, data + bytes);
    ASSERT_EQ(cdrom_(0, data, bytes, window.Handle(), kDone, 0), 0);
    close_();
    std::vector<platform::RecordedMessage> posts = testing_support::PostsToTheEnd(window);
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().wParam, 2u);
    EXPECT_EQ(static_cast<LONG>(posts.back().lParam), -3);
    size_t written = (posts.size() - 1) * 0x10000;
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + written, Medium(0, bytes).begin()));
    EXPECT_EQ(Medium(written / 512, 0x10000), std::vector<uint8_t>(0x10000, 0));
}

// Another call's writes to the same sectors never come between a chunk's
// write and its read-back: every chunk compares equal.
TEST_F(DataWriteTest, NoOtherCallInsideAChunk) {
    // Commands that take their time on the real clock leave room between
    // a chunk's write and its read-back.
    Plug(true, 0x100000, emulator::LatencyProfile::Realistic());
    platform::TestWindow window;
    DWORD bytes = 32 * 0x10000;
    ASSERT_EQ(cdrom_(0, Buffer(bytes, 4), bytes, window.Handle(), kDone, 0), 0);
    std::vector<uint8_t> other(0x10000, 0x42);
    // Each write goes to the chunk the thread is at: the one after the
    // chunks it has reported.
    for (int i = 0; i < 4096; ++i) {
        std::vector<platform::RecordedMessage> m = window.Messages();
        if (!m.empty() && m.back().wParam == 2) {
            break;
        }
        auto chunk = static_cast<DWORD>(std::min<size_t>(m.size(), 31));
        EXPECT_EQ(sectorVendor_(0, chunk * 128, other.data(), 0x10000, nullptr, 0), 0);
    }
    ASSERT_TRUE(window.WaitForMessages(33));
    EXPECT_EQ(window.Messages().back().wParam, 2u);
    EXPECT_EQ(static_cast<LONG>(window.Messages().back().lParam), 0);
}

// The library's stop ends a writer between chunks and waits for it; the
// thread still frees the buffer.
TEST_F(DataWriteTest, LibraryStopEndsAWriter) {
    Plug();
    platform::TestWindow window;
    DWORD bytes = kIsoLimit;
    ASSERT_EQ(cdrom_(0, Buffer(bytes, 1), bytes, window.Handle(), kDone, 0), 0);
    ASSERT_EQ(exit_(), 1);
    // The end was posted before ZorvexExit returned; the window handles it
    // on its own thread.
    std::vector<platform::RecordedMessage> posts = testing_support::PostsToTheEnd(window);
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().wParam, 2u);
    EXPECT_EQ(static_cast<LONG>(posts.back().lParam), -3);
    EXPECT_LT(posts.size(), size_t{bytes / 0x10000 + 1});
    init_();
}

// A writer asked for by a start made inside ZorvexExit, at each of its
// steps, inside the exit or once it has returned: it starts and writes to
// the end, the stop reaching only the start it stops.
TEST_F(DataWriteTest, AWriterOfAStartMadeInsideTheExitWritesToTheEnd) {
    Plug();
    constexpr DWORD kBytes = 4 * 0x10000;
    DWORD sector = 100;
    for (const char* step :
         {"library-stop-begun", "library-stop-threads-waited", "library-stop-table-dropped"}) {
        for (bool inside : {true, false}) {
            SCOPED_TRACE(std::string(step) + (inside ? ", asked inside" : ", after"));
            platform::TestWindow window;
            BYTE* data = Buffer(kBytes, static_cast<uint8_t>(sector));
            std::vector<uint8_t> expected(data, data + kBytes);
            int started = 1;
            auto write = [&] {
                EXPECT_EQ(enumerate_(nullptr, 0), 1);
                started = cdrom_(0, data, kBytes, window.Handle(), kDone, sector);
            };
            platform::SetStepHook([&](std::string_view reached) {
                if (reached == step) {
                    EXPECT_EQ(init_(), 1);
                    if (inside) {
                        write();
                    }
                }
            });
            EXPECT_EQ(exit_(), 1);
            platform::SetStepHook(nullptr);
            if (!inside) {
                write();
            }
            ASSERT_EQ(started, 0);
            std::vector<platform::RecordedMessage> posts = testing_support::PostsToTheEnd(window);
            ASSERT_FALSE(posts.empty());
            EXPECT_EQ(posts.size(), 5u);
            EXPECT_EQ(posts.back().wParam, 2u);
            EXPECT_EQ(static_cast<LONG>(posts.back().lParam), 0);
            EXPECT_EQ(Medium(sector, kBytes), expected);
            sector += kBytes / 512;
        }
    }
}

TEST_F(DataWriteTest, RefusedRangesStartNothing) {
    Plug();
    std::vector<uint8_t> buffer(kIsoLimit + 512);
    BYTE* data = buffer.data();
    const std::vector<std::pair<const char*, std::function<int()>>> refused = {
        {"1000 bytes, index", [&] { return cdrom_(0, data, 1000, nullptr, 0, 0); }},
        {"1000 bytes, letter", [&] { return ata_('E', data, 1000, nullptr, 0, 0); }},
        {"1000 bytes, sector writer", [&] { return sectorScsi_('E', 0, data, 1000, nullptr, 0); }},
        {"null", [&] { return cdrom_(0, nullptr, 512, nullptr, 0, 0); }},
        {"one sector over the area",
         [&] { return cdrom_(0, data, kIsoLimit + 512, nullptr, 0, 0); }},
        {"past the image area", [&] { return cdrom_(0, data, 1024, nullptr, 0, kCd - 1); }},
        {"past sector 2^32 - 2", [&] { return ata_('E', data, 512, nullptr, 0, 0xFFFFFFFF); }},
        {"sector writer past 2^32 - 2",
         [&] { return sectorVendor_(0, 0xFFFFFFFF, data, 512, nullptr, 0); }},
        {"no such letter", [&] { return ata_('Q', data, 512, nullptr, 0, 0); }},
    };
    int before = chip_->CommandCount();
    for (const auto& [what, call] : refused) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), -5);
    }
    EXPECT_EQ(chip_->CommandCount(), before);
    EXPECT_EQ(sectorVendor_(0, 0xFFFFFFFE, data, 512, nullptr, 0), -131)
        << "the last sector a block number reaches is tried";
}

}  // namespace
