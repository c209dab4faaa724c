// Firmware files: Intel HEX records, hostile ones included, the raw reader
// and installing a file's firmware.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hex_record.h"
#include "image_layout.h"
#include "intel_hex.h"
#include "memory_file.h"
#include "test_support.h"
#include "win32/windows.h"

namespace config_image::testing {
namespace {

// Keeps all that one call of ReadIntelHex gives back, so a test can check the result, length,
// message and bytes together.
struct HexResult {
    BYTE ok;
    DWORD length;
    std::string message;
    std::vector<BYTE> image;
};

HexResult ReadHex(const std::string& text) {
    // The start values show what the reader leaves alone: bytes no record names stay 0xFF, like
    // erased flash.
    HexResult r{0, 0xDEAD, "untouched", std::vector<BYTE>(kRomSize, 0xFF)};
    r.ok = ReadIntelHex(text, r.image.data(), &r.length, r.message);
    return r;
}

// An end record: no data, address 0, type 01. Its bytes add up to 1, and the checksum FF brings
// the low byte of the sum to zero.
const std::string kEnd = ":00000001FF\r\n";

TEST(IntelHex, TheWorkedExample) {
    // The checksum makes all bytes of a record add up to zero in the low byte: 04 + 01 + 02 + 03 +
    // 04 is 0E, and 0E + F2 is 100.
    HexResult r = ReadHex(":0400000001020304F2\n:00000001FF\n");
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.length, 4u);
    EXPECT_EQ(std::vector<BYTE>(r.image.begin(), r.image.begin() + 5),
              (std::vector<BYTE>{1, 2, 3, 4, 0xFF}));
    // Lines without a colon are passed over, small hex digits count like large ones, and reading
    // stops at the end record, so the broken line behind it does no harm.
    HexResult lower =
        ReadHex("; comment\r\n:0400000001020304f2\n:00000001ff\n:garbage after the end");
    EXPECT_EQ(lower.ok, 1) << lower.message;
    EXPECT_EQ(lower.image, r.image);
}

TEST(IntelHex, BaseAddresses) {
    // A type 04 record gives the upper 16 address bits: 0001 makes the base 0x10000, and the byte
    // lands at 0x10010. The length is the highest address plus one.
    HexResult linear = ReadHex(HexRecord(4, 0, {0x00, 0x01}) + HexRecord(0, 0x10, {0xAA}) + kEnd);
    ASSERT_EQ(linear.ok, 1) << linear.message;
    EXPECT_EQ(linear.image[0x10010], 0xAA);
    EXPECT_EQ(linear.length, 0x10011u);
    // A type 02 record gives a segment that counts in steps of 16: 0x1000 * 16 is 0x10000.
    HexResult segment = ReadHex(HexRecord(2, 0, {0x10, 0x00}) + HexRecord(0, 0x2, {0xBB}) + kEnd);
    ASSERT_EQ(segment.ok, 1) << segment.message;
    EXPECT_EQ(segment.image[0x10002], 0xBB);
    HexResult overwritten = ReadHex(HexRecord(0, 0, {1, 2}) + HexRecord(0, 1, {9}) + kEnd);
    EXPECT_EQ(overwritten.image[1], 9);
    // A later record may write over an earlier one, and the length does not grow with it.
    EXPECT_EQ(overwritten.length, 2u);
}

TEST(IntelHex, HostileRecords) {
    // An image must end below 0x40000, so 0x30000 + 0xFFFC + 4 is already refused. In the wrapping
    // case 0xFFFFFFF0 + 255 would be 0xEF in 32 bits and look small, so the limit has to hold
    // without that wrap. Records that need a wrong form or checksum are written out by hand.
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"ends at the ROM size",
         HexRecord(4, 0, {0, 3}) + HexRecord(0, 0xFFFC, {1, 2, 3, 4}) + kEnd,
         "Tha code size is larger than ROM size."},
        {"largest base and address",
         HexRecord(4, 0, {0xFF, 0xFF}) + HexRecord(0, 0xFFFF, {1}) + kEnd,
         "Tha code size is larger than ROM size."},
        {"segment base near 1 MiB",
         HexRecord(2, 0, {0xFF, 0xFF}) + HexRecord(0, 0xFFFF, {1}) + kEnd,
         "Tha code size is larger than ROM size."},
        {"a base that would wrap 32 bits",
         HexRecord(4, 0, {0xFF, 0xFF}) + HexRecord(0, 0xFFF0, std::vector<BYTE>(255, 7)) + kEnd,
         "Tha code size is larger than ROM size."},
        {"two digits too many", ":0100000001FE00\n" + kEnd, "Invalid file format(3)."},
        {"end record with checksum FE", ":00000001FE\n", "Invalid file format(2)."},
        {"end record with data", ":0100000100FE\n", "Invalid file format(2)."},
        {"blank inside a record", ":04000000 01020304F2\n" + kEnd,
         "Invalid file format[unknown data byte]."},
        {"too few digits", ":0400\n" + kEnd, "Invalid file format(1)."},
        {"no record at all", "just text\r\n", "Invalid file format(1)."},
        {"unknown type", ":00000006FA\n" + kEnd, "Invalid file format[unknown type]."},
        {"linear base with count 1", ":0100000401FA\n" + kEnd, "Invalid file format[Type:0x04]."},
        {"linear base at an address", ":02000104000FEA\n" + kEnd,
         "Invalid file format[Type:0x04]."},
        {"data checksum", ":0400000001020304F3\n" + kEnd, "Check sum error"},
        {"base checksum", ":020000040001F8\n" + kEnd, "Check sum error"},
        {"no end record", HexRecord(0, 0, {1}), "Invalid file format[no end record]."},
        {"empty record", ":", "Invalid file format(1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HexResult r = ReadHex(c.text);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(IntelHex, StartAddressRecordsAreSkippedUnchecked) {
    HexResult r =
        ReadHex(":0400000512345678FF\n:0400000300000000FF\n" + HexRecord(0, 0, {5}) + kEnd);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.image[0], 5);
}

TEST(IntelHex, LargestImageEndsJustBelowTheRom) {
    // The last address that is accepted: 0x30000 + 0xFFFE is 0x3FFFE, and one byte there makes a
    // length of 0x3FFFF.
    std::string text = HexRecord(4, 0, {0, 3}) + HexRecord(0, 0xFFFE, {0xAB}) + kEnd;
    HexResult r = ReadHex(text);
    ASSERT_EQ(r.ok, 1) << r.message;
    EXPECT_EQ(r.length, 0x3FFFFu);
}

class FirmwareFiles : public TestFolder {};

TEST_F(FirmwareFiles, Hex2BinReadsAnOpenFile) {
    // The files exist in memory under these names, and CreateFileA opens them like files on disk.
    MemoryFile empty("mem:\\empty.hex", "");
    MemoryFile good("mem:\\good.hex", ":0400000001020304F2\n:00000001FF\n");
    std::vector<BYTE> image(kRomSize, 0xFF);
    DWORD length = 77;
    std::string message;
    HANDLE file = CreateFileA("mem:\\empty.hex", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(Hex2Bin(file, image.data(), &length, message), 0);
    EXPECT_EQ(message, "An empty file");
    CloseHandle(file);
    EXPECT_EQ(Hex2Bin(INVALID_HANDLE_VALUE, image.data(), &length, message), 0);
    EXPECT_EQ(message, "An error file");

    file = CreateFileA("mem:\\good.hex", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    ASSERT_EQ(Hex2Bin(file, image.data(), &length, message), 1);
    EXPECT_EQ(length, 4u);
    DWORD ignored = 0;
    // The two lines are 20 and 12 bytes long. A size that can still be read shows that Hex2Bin did
    // not close the handle; that is left to the caller.
    EXPECT_EQ(GetFileSize(file, &ignored), 32u);  // the handle stays open
    CloseHandle(file);
}

TEST_F(FirmwareFiles, ReadMainCodeRawAndLimits) {
    WriteBytes(Path("a.bin"), std::string(1000, '\x11'));
    const std::u16string path = WidePath("a.bin");
    std::string message;
    // The limit goes in as the largest size allowed and comes back as the size read. The file has
    // 1000 bytes, so 999 is one too few.
    DWORD limit = 999;
    EXPECT_EQ(ReadMainCode(path.c_str(), 0, &limit, message), nullptr);
    EXPECT_EQ(message, "File too large");
    // One above the ROM size of 0x40000. Such a limit is refused although the file itself would
    // fit, with the same message as a missing file.
    limit = 0x40001;
    EXPECT_EQ(ReadMainCode(path.c_str(), 0, &limit, message), nullptr);
    EXPECT_EQ(message, "File open failed");
    limit = 1000;
    // The caller owns the returned array, hence the array form of unique_ptr. It is longer than
    // the file, and the bytes behind the content are 0xFF.
    std::unique_ptr<BYTE[]> image(ReadMainCode(path.c_str(), 0, &limit, message));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(limit, 1000u);
    EXPECT_EQ(image[999], 0x11);
    EXPECT_EQ(image[1000], 0xFF);
    limit = 1000;
    EXPECT_EQ(ReadMainCode(WidePath("none.bin").c_str(), 0, &limit, message), nullptr);
    EXPECT_EQ(message, "File open failed");
}

TEST_F(FirmwareFiles, HexFileInstallsInTheSmallArea) {
    // Two bytes at 0x3FFE make an image of 0x4000 bytes. That is at most 0x4C00, so the range from
    // 0x4C00 to 0x5BFF is zeroed and the gap before it stays 0xFF.
    std::string text = HexRecord(0, 0x3FFE, {0x12, 0x34}) + kEnd;
    WriteBytes(Path("fw.hex"), text);
    auto image = std::make_unique<CEEP>();
    std::string message = "untouched";
    ASSERT_EQ(image->LoadFirmware(Path("fw.hex").c_str(), message), 1) << message;
    EXPECT_EQ(image->firmwareSize, 0x5C00);
    EXPECT_EQ(image->firmware[0x3FFF], 0x34);
    EXPECT_EQ(image->firmware[0x4000], 0xFF);
    EXPECT_EQ(image->firmware[0x4BFF], 0xFF);
    EXPECT_EQ(image->firmware[0x4C00], 0);
    EXPECT_EQ(image->firmware[0x5BFF], 0);
    EXPECT_EQ(image->config[11], 0x5A);
    EXPECT_EQ(Get32(image->config + 264), 0x5C00u);
    uint32_t sum = 0;
    for (int i = 0; i < 0x5C00; ++i) {
        sum += image->firmware[i];
    }
    EXPECT_EQ(image->GetFwCheckSum(), static_cast<WORD>(sum));
}

TEST_F(FirmwareFiles, RawFileSkipsItsHead) {
    // A raw file starts with 268 bytes that are not firmware, zeros here, so firmware[0] shows
    // whether they were skipped. With them the file has 0x5D0C bytes, more than the small area,
    // though the code alone would fill it exactly.
    std::string file(268, '\x00');
    file += std::string(0x5C00, '\x21');
    WriteBytes(Path("fw.bin"), file);
    auto image = std::make_unique<CEEP>();
    std::string message;
    ASSERT_EQ(image->LoadFirmware(Path("fw.bin").c_str(), message), 1) << message;
    EXPECT_EQ(image->firmwareSize, 0xB800);  // the whole file, head included, decides
    EXPECT_EQ(image->firmware[0], 0x21);
    EXPECT_EQ(image->firmware[0x5BFF], 0x21);
    EXPECT_EQ(image->firmware[0x5C00], 0xFF);
}

TEST_F(FirmwareFiles, KindAndRefusals) {
    // An .sdt in lower case is read as Intel HEX; a raw file shorter than
    // its head, and one whose firmware exceeds the large area, are refused.
    WriteBytes(Path("fw.sdt"), std::string(300, '\x01'));
    WriteBytes(Path("short.eep"), std::string(100, '\x01'));
    // One byte above the large area when the head is counted in.
    WriteBytes(Path("big.bin"), std::string(0xB801, '\x01'));
    WriteBytes(Path("dir.bin"), "");
    std::filesystem::create_directories(Path("x.bin"));
    // This name has no ending of its own; the .bin belongs to the folder. As a raw file the few
    // bytes would be shorter than the head and refused, so a result of 1 shows they were read as
    // Intel HEX.
    WriteBytes(Path("x.bin/fw"), HexRecord(0, 0, {1}) + kEnd);
    struct Case {
        std::string path;
        int result;
        const char* message;
    } cases[] = {
        {Path("fw.sdt"), 0, "Invalid file format(1)."},
        {Path("short.eep"), 0, "File too short"},
        {Path("big.bin"), 0, "untouched"},
        {Path("missing.hex"), 0, "untouched"},
        {"a.b", 0, "untouched"},
        {Path("x.bin/fw"), 1, "untouched"},  // the folder's name says nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto image = std::make_unique<CEEP>();
        // Each case starts with firmware installed, so a failed load can be seen to drop it. A
        // caller who wants to keep the old firmware must copy it before calling LoadFirmware.
        std::vector<BYTE> old(0x10, 0x55);
        image->SetFirmware(old.data(), 0x10);
        // Some failures give no text, and the caller's string then stays as it was. The result,
        // not the message, tells whether the load worked.
        std::string message = "untouched";
        EXPECT_EQ(image->LoadFirmware(c.path.c_str(), message), c.result);
        EXPECT_EQ(message, c.message);
        if (c.result == 0) {  // the old firmware is gone in every failure
            EXPECT_EQ(image->firmware, nullptr);
            EXPECT_EQ(image->GetFwCheckSum(), 0xFFFF);
            EXPECT_EQ(image->firmwareSize, 0);
        }
    }
}

}  // namespace
}  // namespace config_image::testing
