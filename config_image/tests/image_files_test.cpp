// Image files: byte-exact round trips of .eep, .txt and .bin, every result
// code of the reader from a small bad file, and writers that never lose an
// existing good file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image_layout.h"
#include "memory_file.h"
#include "test_support.h"
#include "win32/windows.h"

namespace config_image::testing {
namespace {

// Builds images in memory, writes them through the save calls or as hand-made bytes, and compares
// what a load or a plain file read gives back. The helpers supply an image with filled firmware
// and the bytes of an .eep file, and the fixture gives each test a folder of its own. Where a call
// must reset or keep a field, the object gets a telling value first. The expected numbers rest on
// two firmware areas, 0x5C00 and 0xB800 bytes, padded with 0xFF and covered by a 16-bit byte sum.
class ImageFiles : public TestFolder {};

// The firmware ends up padded to a whole area, so expected sizes don't follow length itself: 0x20
// or 0x4000 bytes give 0x5C00, and 0x5C01 bytes give 0xB800.
std::unique_ptr<CEEP> WithFirmware(int length, BYTE fill = 0x42) {
    auto image = std::make_unique<CEEP>();
    std::vector<BYTE> code(length, fill);
    image->SetFirmware(code.data(), length);
    return image;
}

// An .eep file's bytes: image part, length word, firmware.
std::string EepFile(const CEEP& image, DWORD length, const std::string& firmware) {
    std::string bytes = ImageBytes(image, 264);
    // Low byte first: 0x5C00 becomes 00 5C 00 00 at offset 264. As length is passed apart from
    // firmware, a test can make the two disagree.
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>(length >> (8 * i)));
    }
    return bytes + firmware;
}

TEST_F(ImageFiles, EepRoundTripWithFirmware) {
    auto image = WithFirmware(0x4000);
    const std::u16string path = WidePath("a.eep");
    ASSERT_EQ(image->SaveEepFile(path.c_str()), 1);
    const std::string saved = ReadBytes(Path("a.eep"));
    // 264 bytes of image, 4 of length, then the 0x4000 bytes given, padded to the small area.
    ASSERT_EQ(saved.size(), 268u + 0x5C00);
    EXPECT_EQ(Get32(reinterpret_cast<const BYTE*>(saved.data()) + 264), 0x5C00u);

    auto loaded = std::make_unique<CEEP>();
    ASSERT_EQ(loaded->LoadEEP(path.c_str(), 0x4F64), 0);
    EXPECT_EQ(loaded->firmwareSize, 0x5C00);
    EXPECT_EQ(loaded->GetFwCheckSum(), image->GetFwCheckSum());
    EXPECT_EQ(loaded->IsFwExist(), 1);
    const std::u16string again = WidePath("b.eep");
    ASSERT_EQ(loaded->SaveEepFile(again.c_str()), 1);
    EXPECT_EQ(ReadBytes(Path("b.eep")), saved);
    EXPECT_FALSE(std::filesystem::exists(Path("a.eep.tmp~")));
}

TEST_F(ImageFiles, EepWithoutFirmwareAndShorterOverLonger) {
    auto big = WithFirmware(0x100);
    const std::u16string path = WidePath("a.eep");
    ASSERT_EQ(big->SaveEepFile(path.c_str()), 1);
    auto plain = std::make_unique<CEEP>();
    // The old file is 268 + 0x5C00 bytes long, so a save that didn't cut it would leave a tail of
    // old firmware behind the new image.
    ASSERT_EQ(plain->SaveEepFile(path.c_str()), 1);
    EXPECT_EQ(ReadBytes(Path("a.eep")), ImageBytes(*plain));

    // This object starts with firmware and a set byte 12, so the checks below fail if a file
    // without firmware merely leaves the old state in place.
    auto loaded = WithFirmware(0x100);
    loaded->config[12] = 0x12;
    ASSERT_EQ(loaded->LoadEEP(path.c_str(), 0x4F64), 0);
    EXPECT_EQ(loaded->firmware, nullptr);
    EXPECT_EQ(loaded->firmwareSize, 0);
    EXPECT_EQ(loaded->config[11] | loaded->config[12] | loaded->config[13], 0);
    EXPECT_EQ(loaded->config[14], 0xFF);
}

TEST_F(ImageFiles, StoredLengthChoosesTheArea) {
    // 0x5000 bytes are read into the large area and summed over all of it.
    auto image = std::make_unique<CEEP>();
    std::string firmware(0x5000, '\x01');
    // The 0x5000 stored bytes add 0x5000 and the 0x6800 erased ones behind them 0x6800 * 0xFF. The
    // total, 0x67E800, is cut to 16 bits, so the file has to carry 0xE800.
    WORD sum = static_cast<WORD>(0x5000 + (0xB800 - 0x5000) * 0xFF);
    image->SetField(9, &sum, 2);
    image->config[11] = 0x5A;
    WriteBytes(Path("a.eep"), EepFile(*image, 0x5000, firmware));
    auto loaded = std::make_unique<CEEP>();
    ASSERT_EQ(loaded->LoadEEP(WidePath("a.eep").c_str(), 0x6D13), 0);
    // The size stays as stored, unlike after SetFirmware, although the buffer spans the whole
    // large area and its last byte reads as erased.
    EXPECT_EQ(loaded->firmwareSize, 0x5000);
    EXPECT_EQ(loaded->GetFirmware(nullptr, 0), 0);
    std::vector<BYTE> out(0x5000);
    EXPECT_EQ(loaded->GetFirmware(out.data(), 0x5000), 1);
    EXPECT_EQ(loaded->firmware[0xB7FF], 0xFF);
}

TEST_F(ImageFiles, EachReaderErrorFromASmallBadFile) {
    auto good = std::make_unique<CEEP>();
    // An erased small area, 0x5C00 bytes of 0xFF, sums to 0xA400 in 16 bits. Each 0x01 lowers that
    // by 0xFE, so sixteen of them leave 0x9420.
    WORD sum = 0xA400 - 0x10 * (0xFF - 0x01);  // 0x10 bytes of 0x01 in an erased small area
    good->SetField(9, &sum, 2);
    const std::string firmware(0x10, '\x01');
    auto otherModel = std::make_unique<CEEP>(0x4C31);
    auto foreign = std::make_unique<CEEP>();
    foreign->config[0] ^= 0xFF;
    auto badSum = std::make_unique<CEEP>();
    WORD wrong = sum + 1;
    badSum->SetField(9, &wrong, 2);

    // Each bad file has a defect that the last, good one lacks, so that one shows the parts
    // themselves load. 263 bytes stop just before the length word at 264, 0x10000 exceeds 0xB800,
    // and 0x1A claims 26 bytes where 16 follow.
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"short", ImageBytes(*good, 100), -33},
        {"short of the length word's place", ImageBytes(*good, 263), -33},
        {"wrong signature", EepFile(*foreign, 0, ""), -111},
        {"model outside the set", EepFile(*otherModel, 0, ""), -111},
        {"length above the large area", EepFile(*good, 0x10000, firmware), -111},
        {"firmware shorter than its length", EepFile(*good, 0x1A, firmware), -111},
        {"firmware checksum", EepFile(*badSum, 0x10, firmware), -113},
        {"good", EepFile(*good, 0x10, firmware), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Path("x.eep"), c.bytes);
        // 0x77 and 0x99 differ from anything the bad files carry, so a reader that replaced its
        // state before finishing its checks would be caught.
        auto image = WithFirmware(0x20, 0x77);
        image->fwVer = 0x99;
        EXPECT_EQ(image->LoadEEP(WidePath("x.eep").c_str(), 0x4F64), c.result);
        if (c.result != 0) {  // the firmware, model and version held before stay
            EXPECT_EQ(image->firmware[0], 0x77);
            EXPECT_EQ(image->firmwareSize, 0x5C00);
            EXPECT_EQ(image->fwVer, 0x99u);
        }
    }
    // Failing to open the file clears the image part. A new image isn't zero to begin with (its
    // model bytes are 64 4F), so the loop proves that the load did it.
    auto image = std::make_unique<CEEP>();
    EXPECT_EQ(image->LoadEEP(WidePath("missing.eep").c_str(), 0x4F64), -42);
    for (int i = 0; i < 268; ++i) {
        ASSERT_EQ(image->config[i], 0);
    }
}

TEST_F(ImageFiles, SdtFilesAndTheirModelIndex) {
    auto image = std::make_unique<CEEP>();
    // The byte after the 256 image bytes picks the model: 4 gives 0x6D13, 6 gives 0x4F66, 0xC8
    // gives 0x4F64, and 1 is refused. Without that byte the load still succeeds. The upper-case
    // name is held to the .eep layout, for which 257 bytes are too few.
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        DWORD model;
    } cases[] = {
        {"a.sdt", ImageBytes(*image, 256) + '\x04', 0, 0x6D13},
        {"b.sdt", ImageBytes(*image, 256) + '\x06' + "ignored", 0, 0x4F66},
        {"c.sdt", ImageBytes(*image, 256) + '\xC8', 0, 0x4F64},
        {"d.sdt", ImageBytes(*image, 256) + '\x01', -111, 0},
        {"e.sdt", ImageBytes(*image, 256), 0, 0x4F64},  // the engineering writer's own files
        {"f.sdt", ImageBytes(*image, 200), -33, 0},
        {"g.SDT", ImageBytes(*image, 256) + '\x04', -33, 0},  // upper case: an .eep file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path(c.name), c.bytes);
        auto loaded = std::make_unique<CEEP>();
        ASSERT_EQ(loaded->LoadEEP(Path(c.name).c_str(), 0x4F64), c.result);
        if (c.result == 0) {
            EXPECT_EQ(loaded->chipModel, c.model);
            EXPECT_EQ(loaded->fwVer, 0x30u);
            // The index byte itself is reported, or 0 if the file has none. Without the cast, 0xC8
            // would compare as a negative number where char is signed.
            EXPECT_EQ(loaded->GetChipId(),
                      c.bytes.size() > 256 ? static_cast<BYTE>(c.bytes[256]) : 0u);
            EXPECT_EQ(loaded->GetVID(), image->GetVID());
        }
    }
}

TEST_F(ImageFiles, KindComesFromTheFileNameNotTheFolder) {
    std::filesystem::create_directories(Path("dump.sdt"));
    std::filesystem::create_directories(Path("x.eep"));
    auto image = std::make_unique<CEEP>();
    WriteBytes(Path("dump.sdt/image.eep"), EepFile(*image, 0, ""));
    auto loaded = std::make_unique<CEEP>();
    EXPECT_EQ(loaded->LoadEEP(Path("dump.sdt/image.eep").c_str(), 0x4F64), 0);
    // Windows-style separators count too.
    std::string windowsStyle = Path("dump.sdt") + "\\image.eep";
    // A result of 0 needs the backslash to work for opening the file as well as for finding its
    // kind.
    EXPECT_EQ(loaded->LoadEEP(windowsStyle.c_str(), 0x4F64), 0);

    // The writers answer 0 to a name whose own ending they don't take: here none at all, then .txt
    // after .bin, then .EEP in upper case. No file may appear under the refused name.
    const std::u16string noKind = WidePath("x.eep/plain");
    EXPECT_EQ(image->SaveEepFile(noKind.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("x.eep/plain")));
    EXPECT_EQ(image->SaveBinFile(WidePath("x.eep/a.bin.txt").c_str()), 0);
    EXPECT_EQ(image->SaveEepFile(WidePath("a.EEP").c_str()), 0);
}

TEST_F(ImageFiles, TextDumpOfImageAlone) {
    auto image = std::make_unique<CEEP>();
    ASSERT_EQ(image->SaveEepFile(WidePath("a.txt").c_str()), 1);
    const std::string dump = ReadBytes(Path("a.txt"));
    char first[64];
    std::snprintf(first, sizeof first, "00000000h: %02X %02X %02X %02X 64 4F 00 01 C0 32 40 ",
                  image->config[0], image->config[1], image->config[2], image->config[3]);
    // Searching backwards from position 0 can match only there, so this is a test for how the dump
    // starts.
    EXPECT_EQ(dump.rfind(first, 0), 0u) << dump.substr(0, 40);
    size_t rows = 0;
    for (size_t at = dump.find("\r\n"); at != std::string::npos; at = dump.find("\r\n", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 16u);  // 17 rows, the last one without a line end
    EXPECT_EQ(dump.find('\n', dump.find("00000100h: ")), std::string::npos);
    EXPECT_EQ(dump.substr(dump.find("00000100h: ")),
              "00000100h: 64 4F 00 00 00 00 00 00 00 00 00 00 ");
    // A row starts with 11 characters and each byte takes 3. In a full row the line end replaces
    // the last space, adding one character net: 187 + 804 + 16 = 1007.
    EXPECT_EQ(dump.size(), 17u * 11 + 268 * 3 + 16);
}

TEST_F(ImageFiles, TextDumpRunsOnIntoTheFirmware) {
    auto image = WithFirmware(0x10, 0xAB);
    ASSERT_EQ(image->SaveEepFile(WidePath("a.txt").c_str()), 1);
    const std::string dump = ReadBytes(Path("a.txt"));
    const size_t row = dump.find("00000100h: ");
    ASSERT_NE(row, std::string::npos);
    // The image part ends at 268, which is 0x10C, so the firmware carries on at column 12 of the
    // same row, without a gap or a new row.
    EXPECT_EQ(dump.substr(row + 11 + 12 * 3, 6), "AB AB ");  // the firmware's first byte at 0x10C
    EXPECT_EQ(dump.substr(row + 11 + 15 * 3, 4), "AB\r\n");
    EXPECT_NE(dump.find("00000110h: AB "), std::string::npos);
    // 23820 bytes make 1489 rows, rounded up, of which 1488 are full and gain one character each
    // for the line end: 71460 + 16379 + 1488 = 89327.
    EXPECT_EQ(dump.size(),
              (268u + 0x5C00) * 3 + (268 + 0x5C00 + 15) / 16 * 11 + (268 + 0x5C00) / 16);
}

TEST_F(ImageFiles, BinFileIsTheMemoryImage) {
    // One byte more than the small area holds forces the large one. That last byte must be found
    // at 0x5C00 of the firmware, which follows 256 image bytes with no length word between.
    auto image = WithFirmware(0x5C01, 0x5E);
    ASSERT_EQ(image->SaveBinFile(WidePath("a.bin").c_str()), 1);
    const std::string bin = ReadBytes(Path("a.bin"));
    ASSERT_EQ(bin.size(), 256u + 0xB800);
    EXPECT_EQ(bin.substr(0, 256), ImageBytes(*image, 256));
    EXPECT_EQ(static_cast<BYTE>(bin[256 + 0x5C00]), 0x5E);
    EXPECT_EQ(static_cast<BYTE>(bin.back()), 0xFF);
}

TEST_F(ImageFiles, SaveRecordsTheFirmwareVersion) {
    std::vector<BYTE> code(0x200, 0);
    // The tag is five letters and a zero byte, followed by the version with its highest byte
    // first. The explicit count of 10 is needed because the zero would end a string copy.
    std::memcpy(code.data() + 0x80, "Vemko\x00\x01\x02\x03\x04", 10);
    auto image = std::make_unique<CEEP>();
    image->SetFirmware(code.data(), static_cast<int>(code.size()));
    // Saving records the version found in the firmware inside the image but leaves fwVer alone;
    // loading is what sets fwVer from it.
    image->fwVer = 7;
    ASSERT_EQ(image->SaveEepFile(WidePath("a.eep").c_str()), 1);
    EXPECT_EQ(image->GetChipVer(), 0x01020304u);
    EXPECT_EQ(image->fwVer, 7u);
    auto loaded = std::make_unique<CEEP>();
    ASSERT_EQ(loaded->LoadEEP(WidePath("a.eep").c_str(), 0), 0);
    EXPECT_EQ(loaded->fwVer, 0x01020304u);

    // A tag whose version bytes would lie past the firmware is no tag.
    std::vector<BYTE> full(0x5C00, 0);
    // The tag and two version bytes fill the firmware to its end, so the other two would lie at
    // 0x5C00 and 0x5C01. The version recorded by the first save must not linger either.
    std::memcpy(full.data() + 0x5C00 - 8, "Vemko\x00\x01\x02", 8);
    image->SetFirmware(full.data(), 0x5C00);
    ASSERT_EQ(image->SaveEepFile(WidePath("b.eep").c_str()), 1);
    EXPECT_EQ(image->GetChipVer(), 0u);
}

// Whatever goes wrong while saving, a good file already there stays whole.
TEST_F(ImageFiles, FailedSaveKeepsTheGoodFile) {
    auto good = WithFirmware(0x100);
    const std::string target = Path("keep.eep");
    const std::u16string wide = WidePath("keep.eep");
    ASSERT_EQ(good->SaveEepFile(wide.c_str()), 1);
    const std::string before = ReadBytes(target);

    {  // the disk fills up after 100 bytes
        // Only requests that create a file afresh are taken over; others pass on. The opener has
        // to be removed before the next case, so the check in between is an EXPECT, which doesn't
        // leave the test early.
        int opener =
            platform::AddPathOpener([&](const platform::OpenRequest& r,
                                        std::shared_ptr<platform::KernelObject>* object, DWORD*) {
                if (r.disposition != CREATE_ALWAYS) {
                    return platform::OpenClaim::NotMine;
                }
                *object = std::make_shared<MemoryStream>(std::make_shared<std::string>(), 100);
                return platform::OpenClaim::Opened;
            });
        auto other = WithFirmware(0x300, 0x13);
        // The open succeeded and the writing failed, which gives 0; the cases that can't open or
        // replace a file give -42.
        EXPECT_EQ(other->SaveEepFile(wide.c_str()), 0);
        platform::RemovePathOpener(opener);
    }
    EXPECT_EQ(ReadBytes(target), before);

    auto corrupt = WithFirmware(0x300, 0x13);
    corrupt->config[13] ^= 1;  // the checksum no longer matches the firmware
    EXPECT_EQ(corrupt->SaveEepFile(wide.c_str()), 0);
    EXPECT_EQ(ReadBytes(target), before);

    {  // held open elsewhere without write sharing
        // The handle shares reading only, and it is closed again so that the next case meets just
        // its own obstacle.
        HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(WithFirmware(0x300)->SaveEepFile(wide.c_str()), -42);
        CloseHandle(held);
    }
    EXPECT_EQ(ReadBytes(target), before);

    {  // the folder refuses new files
        RefusedPaths refuse(
            [](const platform::OpenRequest& r) { return r.disposition == CREATE_ALWAYS; },
            ERROR_ACCESS_DENIED);
        EXPECT_EQ(WithFirmware(0x300)->SaveEepFile(wide.c_str()), -42);
    }
    EXPECT_EQ(ReadBytes(target), before);

    // A plain file stands where the path needs a folder, so nothing can be created below it.
    WriteBytes(Path("file"), "not a folder");
    EXPECT_EQ(good->SaveEepFile(WidePath("file/a.eep").c_str()), -42);
    EXPECT_EQ(good->SaveBinFile(WidePath("file/a.bin").c_str()), -42);
    // Runs after all the failures above, so a temporary file left by any of them in this folder is
    // found here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// firmwareSize set beyond the buffer held: nothing is read past it.
TEST_F(ImageFiles, SaveRefusesALengthBeyondTheBuffer) {
    auto image = WithFirmware(0x100);
    // 0x9000 is more than the 0x5C00 bytes held but less than the large area, so a check against
    // the largest size alone would let it through.
    DWORD claimed = 0x9000;
    image->SetField(20, &claimed, 4);
    EXPECT_EQ(image->SaveEepFile(WidePath("a.eep").c_str()), 0);
    EXPECT_EQ(image->SaveBinFile(WidePath("a.bin").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("a.eep")));
}

// File paths are UTF-8: an image loaded from a folder with an accented
// name, as the file dialog gives it (characters) or as a narrow path (its
// UTF-8 bytes), is saved under an accented name that the file system shows
// as such and is read back by that name; its firmware loads the same way.
TEST_F(ImageFiles, AnImageInAFolderWithAnAccentedNameLoadsAndSavesByItsName) {
    std::filesystem::create_directories(dir_ / "caf\xC3\xA9");
    auto image = WithFirmware(0x4000);
    ASSERT_EQ(image->SaveEepFile(WidePath("caf\xC3\xA9/master.eep").c_str()), 1);
    const std::string master = ReadBytes(Path("caf\xC3\xA9/master.eep"));
    ASSERT_EQ(master.size(), 268u + 0x5C00);

    // One folder spelled two ways: the accented letter is the single unit 00E9 in the wide form
    // and the two bytes C3 A9 in the narrow one.
    std::u16string folder = platform::WidenBytes(dir_.string()) + u"/caf\u00E9/";
    const std::string narrowFolder = dir_.string() + "/caf\xC3\xA9/";
    auto wide = std::make_unique<CEEP>();
    ASSERT_EQ(wide->LoadEEP((folder + u"master.eep").c_str(), 0x4F64), 0);
    auto narrow = std::make_unique<CEEP>();
    ASSERT_EQ(narrow->LoadEEP((narrowFolder + "master.eep").c_str(), 0x4F64), 0);
    ASSERT_EQ(wide->SaveEepFile((folder + u"r\u00E9sum\u00E9.eep").c_str()), 1);
    EXPECT_EQ(ReadBytes(Path("caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.eep")), master);
    // Exactly the master and its copy: a name stored in another encoding or a leftover temporary
    // file would make a third entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "caf\xC3\xA9"), {}), 2);

    auto back = std::make_unique<CEEP>();
    ASSERT_EQ(back->LoadEEP((folder + u"r\u00E9sum\u00E9.eep").c_str(), 0x4F64), 0);
    EXPECT_EQ(back->GetFwCheckSum(), image->GetFwCheckSum());
    ASSERT_EQ(back->LoadEEP((narrowFolder + "r\xC3\xA9sum\xC3\xA9.eep").c_str(), 0x4F64), 0);
    std::string message;
    EXPECT_EQ(back->LoadFirmware((folder + u"r\u00E9sum\u00E9.eep").c_str(), message), 1)
        << message;
    EXPECT_EQ(back->LoadFirmware((narrowFolder + "r\xC3\xA9sum\xC3\xA9.eep").c_str(), message), 1)
        << message;
}

TEST_F(ImageFiles, OverlongNarrowPathIsRefused) {
    const std::string longName = Path(std::string(300, 'n') + ".eep");
    auto image = std::make_unique<CEEP>();
    EXPECT_EQ(image->LoadEEP(longName.c_str(), 0x4F64), -42);
    // The cast picks the narrow overload, since a bare nullptr would fit the wide one equally
    // well.
    EXPECT_EQ(image->LoadEEP(static_cast<const char*>(nullptr), 0x4F64), -42);
}

TEST(ErrorTexts, ByCode) {
    CEEP image;
    // Codes outside the table, on either side of zero, share one text, so a positive number isn't
    // reported as success. The last code needs its cast because it doesn't fit a signed int.
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "No error"},
                 {-1, "Can't open the file"},
                 {-2, "File size incorrect"},
                 {-3, "File format incorrect"},
                 {-4, "Out of memory"},
                 {-5, "Firmware check sum incorrect"},
                 {-6, "Firmware version dismatch"},
                 {-7, "Firmware file not loaded"},
                 {-8, "Incorrect chip model"},
                 {-9, "Unknown error"},
                 {1, "Unknown error"},
                 // the reader's own codes name the same faults
                 {-42, "Can't open the file"},
                 {-33, "File size incorrect"},
                 {-111, "File format incorrect"},
                 {-113, "Firmware check sum incorrect"},
                 {static_cast<int>(0xE6010002u), "Out of memory"}};
    for (const Case& c : cases) {
        EXPECT_EQ(image.GetErrMsg(c.code), c.text) << c.code;
    }
}

}  // namespace
}  // namespace config_image::testing
