// The dated log writers: file names by prefix and local date, text-mode
// line ends, the UTF-16 file of the wide writer, and its own printf.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config_image/dated_log.h"
#include "platform/clock.h"
#include "platform/host_io_faults.h"
#include "test_support.h"
#include "wide_format.h"

namespace config_image::testing {
namespace {

// 14 March 2024, 23:59:59 UTC.
constexpr int64_t kMarch14Late = 1710460799LL * 1000000;

// The program's path and the current folder both lead into dir_, so whichever of the two a writer
// builds its file name from, the file is found through Path(). The folder, the module name and the
// clock belong to the whole process, which is why TearDown puts them back.
class DatedLog : public TestFolder {
protected:
    void SetUp() override {
        TestFolder::SetUp();
        setenv("TZ", "UTC", 1);
        // The C library may keep the zone it read earlier, so the changed TZ counts only after
        // this call; without it the date could be another zone's.
        tzset();
        platform::UseVirtualClock(kMarch14Late);
        platform::OverrideModuleFileName(Path("TavrixMFG"));
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        platform::SetHostIoFaults({});
        platform::OverrideModuleFileName("");
        platform::UseRealClock();
    }

    std::filesystem::path previous_;
};

TEST_F(DatedLog, NarrowLinesGetTextModeLineEnds) {
    // Text mode puts a \r before each \n whatever stands there already: \r\n becomes \r\r\n, and
    // the lone \n of the next line becomes \r\n.
    WriteLogMBS("AB-", "%s", "Pass\tX\r\n");
    WriteLogMBS("AB-", "%s%d\n", "NG\t", 7);
    EXPECT_EQ(ReadBytes(Path("AB-20240314.log")), "Pass\tX\r\r\nNG\t7\r\n");
    // The clock counts microseconds, so this is one second: 23:59:59 turns into 00:00:00 on 15
    // March.
    platform::AdvanceVirtualClock(1000000);  // past midnight: the next day's file
    WriteLogMBS("AB-", "next");
    EXPECT_EQ(ReadBytes(Path("AB-20240315.log")), "next");
}

TEST_F(DatedLog, OutsideTextIsNeverAFormat) {
    // As an argument of %s this text must come out character for character. Read as a format, %s
    // and %n would fetch arguments that were not passed.
    const char* serial = "SN%s%n%x";
    WriteLogMBS("AB-", "%s configure success\n", serial);
    EXPECT_EQ(ReadBytes(Path("AB-20240314.log")), "SN%s%n%x configure success\r\n");
    WriteLogWCS(u"Quantrel_Log-", u"%s", u"SN%n%s\r\n");
    std::string wide = ReadBytes(Path("Quantrel_Log-20240314.log"));
    // Nine UTF-16 units, the added \r included, make 18 bytes, and the mark makes 20. The length
    // is given because the text holds zero bytes, at which a plain literal would end.
    EXPECT_EQ(wide, std::string("\xFF\xFE"
                                "S\0N\0%\0n\0%\0s\0\r\0\r\0\n\0",
                                20));
}

TEST_F(DatedLog, WideFileBeginsWithItsByteOrderMarkOnce) {
    WriteLogWCS(u"W-", u"%s %d\n", u"\u0141x", -5);
    WriteLogWCS(u"W-", u"y");
    const std::string bytes = ReadBytes(Path("W-20240314.log"));
    // Two bytes of mark and eight units give 18; the second call adds y without another mark. The
    // literal is split before 5 because \0 followed by 5 would be read as one octal escape.
    EXPECT_EQ(bytes, std::string("\xFF\xFE\x41\x01x\0 \0-\0"
                                 "5\0\r\0\n\0y\0",
                                 18));
}

// The wide writer's file lands in the current folder whatever its name:
// the folder's bytes reach the file system unchanged, UTF-8 or not.
TEST_F(DatedLog, TheWideLogLandsInAFolderWithAnAccentedName) {
    // The second name holds the lone byte E9, which is not valid UTF-8, so a conversion to UTF-16
    // and back would lose it.
    for (const char* folder : {"\xC3\xA9-logs", "\xE9-latin"}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directories(dir_ / folder);
        std::filesystem::current_path(dir_ / folder);
        EXPECT_TRUE(WriteLogWCS(u"W-", u"y"));
        std::filesystem::current_path(dir_);
        EXPECT_EQ(ReadBytes((dir_ / folder / "W-20240314.log").string()),
                  std::string("\xFF\xFEy\0", 4));
    }
}

// The cut differs by writer: WriteLogMBS stops at 65535 bytes and WriteLogWCS at 65535 units,
// 131072 bytes with the mark, while WriteLogTCS writes all 70000.
TEST_F(DatedLog, LongMessagesAreCut) {
    const std::string message(70000, 'm');
    WriteLogMBS("L-", "%s", message.c_str());
    EXPECT_EQ(ReadBytes(Path("L-20240314.log")).size(), 65535u);
    WriteLogTCS("T-", "%s", message.c_str());
    EXPECT_EQ(ReadBytes(Path("T-20240314.log")).size(), 70000u);
    const std::u16string wide(70000, u'w');
    WriteLogWCS(u"W-", u"%s", wide.c_str());
    EXPECT_EQ(ReadBytes(Path("W-20240314.log")).size(), 2u + 2 * 65535);
}

TEST_F(DatedLog, UnwritablePlacesAreSkippedAndSaidSo) {
    EXPECT_FALSE(WriteLogMBS("missing/AB-", "x"));
    EXPECT_FALSE(WriteLogWCS(u"missing/W-", u"x"));
    EXPECT_FALSE(WriteLogTCS(std::string(300, 'p').c_str(), "x"));
    EXPECT_FALSE(WriteLogMBS(nullptr, "x"));
    // The failed calls must leave nothing behind: neither an empty file nor the missing folder
    // made on the way.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 0);
    EXPECT_EQ(LogFileMBS(std::string(300, 'p').c_str()), "");
}

// The log is the record of which devices passed: a line that did not reach
// the disk is said, never lost silently. A full disk (at once, or part-way
// through the line) and a folder where the file would be, for each writer;
// the lines written before stay.
TEST_F(DatedLog, EveryWriterSaysWhetherItsLineWasWritten) {
    // The file member stops before the day's last digit, so "4.log" and "5.log" complete it to the
    // two dates.
    struct Writer {
        const char* name;
        std::string file;  // today's; tomorrow's is the same with 15
        std::function<bool()> write;
    };
    const std::vector<Writer> writers = {
        {"beside the program", "N-2024031", [] { return WriteLogMBS("N-", "%s", "Pass\tX\n"); }},
        {"text, current folder", "T-2024031", [] { return WriteLogTCS("T-", "%s", "Pass\tX\n"); }},
        {"wide", "W-2024031", [] { return WriteLogWCS(u"W-", u"%s", u"Pass\tX\n"); }},
    };
    EXPECT_EQ(LogFileMBS("N-"), Path("N-20240314.log")) << "the file it names";
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        // The round before ended on the 15th; each writer has to start on the 14th again.
        platform::UseVirtualClock(kMarch14Late);
        const std::string today = Path(writer.file + "4.log");
        ASSERT_TRUE(writer.write());
        const std::string before = ReadBytes(today);
        platform::SetHostIoFaults({0, 0});
        EXPECT_FALSE(writer.write()) << "a full disk";
        EXPECT_EQ(ReadBytes(today), before);
        platform::SetHostIoFaults({0, 3});
        EXPECT_FALSE(writer.write()) << "a disk that fills part-way";
        // Part of the failed line may stay in the file, so just the bytes from before it are
        // compared.
        EXPECT_EQ(ReadBytes(today).substr(0, before.size()), before);
        platform::SetHostIoFaults({});

        platform::AdvanceVirtualClock(1000000);
        const std::string tomorrow = Path(writer.file + "5.log");
        std::filesystem::create_directory(tomorrow);
        EXPECT_FALSE(writer.write()) << "a folder in the file's place";
        std::filesystem::remove(tomorrow);
        // The same writer works again at once, so a failed open must not be remembered.
        EXPECT_TRUE(writer.write()) << "once it is gone";
    }
}

// Turns the variable arguments into the va_list FormatWide takes. The limit of 100 is what the
// last check of Conversions runs into: 150 characters come back as 100.
std::u16string Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = FormatWide(format, args, 100);
    va_end(args);
    return text;
}

TEST(WideFormat, Conversions) {
    EXPECT_EQ(Format(u"%s configure fail error code %+05d\r\n", u"SN1", -42),
              u"SN1 configure fail error code -0042\r\n");
    EXPECT_EQ(Format(u"%+05d|%-4d|%4i|% d", 42, 7, -3, 5), u"+0042|7   |  -3| 5");
    EXPECT_EQ(Format(u"%s%09llX", u"QN", 0xABCDEFULL), u"QN000ABCDEF");
    EXPECT_EQ(Format(u"%x %X %#x %08x %.3u", 255u, 255u, 255u, 0xBEEFu, 7u),
              u"ff FF 0xff 0000beef 007");
    // In a wide format %hs and %S take narrow strings and %ls a wide one. %5.2s first cuts abc to
    // ab, then pads it to five places.
    EXPECT_EQ(Format(u"%hs|%S|%ls|%5.2s|%-3c|%hc", "nar", "row", u"wide", u"abc", u'W', 'n'),
              u"nar|row|wide|   ab|W  |n");
    // The h sizes cut the value: 70000 - 65536 is 4464, and 300 - 256 is 44.
    EXPECT_EQ(Format(u"%ld %lld %hd %hhu", -1L, -2LL, 70000, 300), u"-1 -2 4464 44");
    EXPECT_EQ(Format(u"%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 3), u"   1|2  |003");
    EXPECT_EQ(Format(u"100%% %s", static_cast<const WCHAR*>(nullptr)), u"100% (null)");
    // %n, the unknown %q and a lone % at the end come out as they stand. None may touch an
    // argument, since none is passed.
    EXPECT_EQ(Format(u"%n %q %"), u"%n %q %");
    // Zero with precision 0 prints no digit. The lowest int is written as a difference because
    // 2147483648 does not fit an int.
    EXPECT_EQ(Format(u"%.0d|%d", 0, -2147483647 - 1), u"|-2147483648");
    EXPECT_EQ(Format(u"%s", std::u16string(150, u'z').c_str()).size(), 100u);
}

}  // namespace
}  // namespace config_image::testing
