// The emulated format library, reached as a program does: LoadLibraryA,
// GetProcAddress, FormatEx with a callback, and the volume queries after.
#include <gtest/gtest.h>

#include "emulator/bench.h"
#include "emulator/format_library.h"
#include "emulator/usb_storage.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "win32/windows.h"

namespace {

using emulator::FormatScript;
using emulator::FormatStep;

// What the callback saw: command and, for progress and the end, the value.
struct Seen {
    DWORD command;
    // Stays 0 for commands whose info Record does not read, such as structure progress.
    DWORD value;
    bool operator==(const Seen&) const = default;
};
// Global because the callback is a plain function with no context argument. It grows over
// successive formats, so a test that compares it again clears it first.
std::vector<Seen> seen;
int stopAfter = -1;  // the callback returns FALSE at this call

// The type behind info depends on the command: a DWORD for progress, a BOOLEAN for the end. For
// other commands the pointer is not touched.
BOOLEAN Record(DWORD command, DWORD, void* info) {
    DWORD value = command == FORMAT_PROGRESS ? *static_cast<DWORD*>(info)
                  : command == FORMAT_DONE   ? *static_cast<BOOLEAN*>(info)
                                             : 0;
    seen.push_back({command, value});
    // Compared after the push, so the count starts at 1 and the stopping call is itself recorded:
    // with stopAfter at 2, two entries remain. No size equals -1, which therefore never stops.
    return static_cast<int>(seen.size()) != stopAfter;
}

// Gives each test a removable volume at E: and the two entry points looked up by name. The globals
// are cleared on the way in because they outlive the fixture; the library's script and call
// records also live outside it, hence the reset on the way out.
struct FormatTest : ::testing::Test {
    FormatTest() : bench(Spec()) {
        module = LoadLibraryA("FMIFS.DLL");
        formatEx = reinterpret_cast<FORMATEX_ENTRY>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "FormatEx")));
        compress = reinterpret_cast<ENABLEVOLUMECOMPRESSION_ENTRY>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "EnableVolumeCompression")));
        seen.clear();
        stopAfter = -1;
    }
    ~FormatTest() override {
        FreeLibrary(module);
        emulator::ResetFormatLibrary();
    }

    // Static, since it runs in the initialiser of bench, before the other members exist.
    static emulator::BenchSpec Spec() {
        emulator::BenchSpec spec = emulator::StationBench({[] {
            emulator::UsbDiskSpec disk;
            disk.serial = "SN1";
            disk.sectors = 1 << 15;  // 16 MiB
            return emulator::MakeUsbDisk(disk);
        }});
        spec.devices[0].driveLetters = "E";
        return spec;
    }

    // Leaves a file on the volume, to tell whether the root was emptied.
    void LeaveFile() {
        // CREATE_ALWAYS lets this run before every case, whether the previous format removed the
        // file or left it.
        HANDLE f = CreateFileA("E:\\old.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(f, "old", 3, &done, nullptr);
        CloseHandle(f);
    }

    emulator::Bench bench;
    HMODULE module = nullptr;
    FORMATEX_ENTRY formatEx = nullptr;
    ENABLEVOLUMECOMPRESSION_ENTRY compress = nullptr;
};

// Any failure to open counts as gone, so a missing volume would look the same as an emptied root.
bool OldFileThere() {
    HANDLE f = CreateFileA("E:\\old.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(f);
    return true;
}

std::vector<Seen> Structures(int n) {
    return std::vector<Seen>(n, {FORMAT_STRUCTURE_PROGRESS, 0});
}

// Takes its lists by value, so the expected sequences can be nested without changing a shared one
// such as fullProgress.
std::vector<Seen> Then(std::vector<Seen> a, std::vector<Seen> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The cases format one volume in turn, so each starts from what the last success left. The refused
// ones are therefore compared with a snapshot taken just before the call: the unknown file system,
// for example, finds the NTFS volume that the twelve-structure case made.
TEST_F(FormatTest, FormatsWithScriptedCallbacksAndOutcomes) {
    ASSERT_TRUE(formatEx && compress);
    std::vector<Seen> fullProgress;
    // Eleven reports, 0 to 100 in steps of ten, which a full format makes ahead of its structures
    // and a quick one leaves out.
    for (DWORD p = 0; p <= 100; p += 10) {
        fullProgress.push_back({FORMAT_PROGRESS, p});
    }
    struct Case {
        const char* what;
        // Empty for the library's own behaviour: three structure reports, then an end that tells
        // whether the arguments were good.
        std::optional<FormatScript> script;
        const char16_t* root;
        const char16_t* fileSystem;
        const char16_t* label;
        bool quick;
        // 0 leaves the choice to the library, and the size is then not checked.
        DWORD cluster;
        std::vector<Seen> callbacks;
        const char* fileSystemAfter;  // null: the volume is as it was
    } cases[] = {
        {"quick NTFS", std::nullopt, u"E:\\", u"NTFS", u"Portable disk", true, 0,
         Then(Structures(3), {{FORMAT_DONE, 1}}), "NTFS"},
        {"full FAT32", std::nullopt, u"e:\\", u"fat32", u"DATA", false, 8192,
         Then(Then(fullProgress, Structures(3)), {{FORMAT_DONE, 1}}), "FAT32"},
        {"twelve structures",
         FormatScript{std::vector<FormatStep>(12, {FORMAT_STRUCTURE_PROGRESS}), true}, u"E:\\",
         u"NTFS", u"X", true, 0, Then(Structures(12), {{FORMAT_DONE, 1}}), "NTFS"},
        {"scripted failure",
         FormatScript{{{FORMAT_PROGRESS, 40}, {FORMAT_OUTPUT}}, false},
         u"E:\\",
         u"NTFS",
         u"X",
         false,
         0,
         {{FORMAT_PROGRESS, 40}, {FORMAT_OUTPUT, 0}, {FORMAT_DONE, 0}},
         nullptr},
        {"unknown file system", std::nullopt, u"E:\\", u"XFS", u"X", true, 0,
         Then(Structures(3), {{FORMAT_DONE, 0}}), nullptr},
        {"label too long for FAT", std::nullopt, u"E:\\", u"FAT32", u"TWELVE CHARS", true, 0,
         Then(Structures(3), {{FORMAT_DONE, 0}}), nullptr},
        {"odd cluster size", std::nullopt, u"E:\\", u"NTFS", u"X", true, 3000,
         Then(Structures(3), {{FORMAT_DONE, 0}}), nullptr},
        {"no such volume", std::nullopt, u"K:\\", u"NTFS", u"X", true, 0,
         Then(Structures(3), {{FORMAT_DONE, 0}}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeaveFile();
        std::shared_ptr<platform::Volume> volume = platform::machine::FindMount('E')->volume;
        platform::FileSystemFormat before = volume->Format();
        // Set for every case, also when empty, so that a script does not carry over into the next
        // one.
        emulator::SetFormatScript(c.script);
        seen.clear();
        // FormatEx returns nothing; its outcome reaches the caller only as the value of
        // FORMAT_DONE. Bad arguments show up there as well, after the usual structure reports, and
        // not as an early return.
        formatEx(c.root, FORMAT_MEDIA_REMOVABLE, c.fileSystem, c.label, c.quick, c.cluster, Record);
        EXPECT_EQ(seen, c.callbacks);

        WCHAR label[64], fileSystem[64];
        ASSERT_TRUE(
            GetVolumeInformationW(u"E:\\", label, 64, nullptr, nullptr, nullptr, fileSystem, 64));
        bool kept = OldFileThere();
        if (c.fileSystemAfter) {
            EXPECT_EQ(platform::NarrowBytes(fileSystem), c.fileSystemAfter);
            // The lower-case root and file system of the full format are accepted, and the volume
            // still reports "FAT32".
            EXPECT_EQ(std::u16string(label), c.label);
            EXPECT_FALSE(kept) << "the root is empty";
            if (c.cluster) {
                EXPECT_EQ(volume->Format().bytesPerCluster, c.cluster);
            }
        } else {
            // Holds for the missing K: too: a format aimed elsewhere must not touch E:.
            EXPECT_EQ(platform::NarrowBytes(fileSystem), before.name);
            EXPECT_EQ(platform::NarrowBytes(label), before.label);
            EXPECT_TRUE(kept);
        }
    }
    // Failed formats are listed as well, one entry for each case in table order, so entry 1 is the
    // full FAT32 format.
    EXPECT_EQ(emulator::FormatCalls().size(), std::size(cases));
    EXPECT_EQ(emulator::FormatCalls()[1].label, "DATA");
}

// A format whose emptying of the volume fails reports its end as failed
// and leaves the file system, label and serial as they were, the files it
// could not remove still there; formatted again once the emptying works,
// the volume is new and empty.
TEST_F(FormatTest, AFormatThatCannotEmptyTheVolumeFailsAndChangesNothing) {
    LeaveFile();
    std::shared_ptr<platform::Volume> volume = platform::machine::FindMount('E')->volume;
    // Joins file system, label and serial into one string, so a single comparison shows that none
    // of them moved.
    auto information = [] {
        char label[64] = {};
        char fileSystem[64] = {};
        DWORD serial = 0;
        EXPECT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, &serial, nullptr, nullptr,
                                          fileSystem, sizeof fileSystem));
        return std::string(fileSystem) + "|" + label + "|" + std::to_string(serial);
    };
    const std::string before = information();
    volume->SetFaults({.emptying = true});
    formatEx(u"E:\\", FORMAT_MEDIA_REMOVABLE, u"NTFS", u"X", TRUE, 0, Record);
    // The callbacks run as in a good format; only the final 0 tells that the emptying failed.
    EXPECT_EQ(seen, Then(Structures(3), {{FORMAT_DONE, 0}}));
    EXPECT_EQ(information(), before);
    EXPECT_TRUE(OldFileThere());

    volume->SetFaults({});
    seen.clear();
    formatEx(u"E:\\", FORMAT_MEDIA_REMOVABLE, u"NTFS", u"X", TRUE, 0, Record);
    EXPECT_EQ(seen, Then(Structures(3), {{FORMAT_DONE, 1}}));
    // Seven characters cover "NTFS|X|" and stop short of the serial, whose value is not fixed
    // here.
    EXPECT_EQ(information().substr(0, 7), "NTFS|X|");
    EXPECT_FALSE(OldFileThere());
}

TEST_F(FormatTest, StoppedByItsCallbackAndCompressionOnNtfsOnly) {
    LeaveFile();
    stopAfter = 2;
    formatEx(u"E:\\", FORMAT_MEDIA_REMOVABLE, u"NTFS", u"X", TRUE, 0, Record);
    // A stopped format sends no FORMAT_DONE, so a caller waiting for one after returning FALSE
    // would wait in vain.
    EXPECT_EQ(seen, Structures(2)) << "no further callbacks, no end";
    // The bench's volume starts as FAT32, and stopping the format kept it so.
    EXPECT_EQ(platform::machine::FindMount('E')->volume->Format().name, "FAT32");

    EXPECT_FALSE(compress(u"E:\\", 1)) << "FAT32 does not compress";
    stopAfter = -1;
    // The earlier entries stay in seen here; this format matters only for the NTFS volume it
    // leaves.
    formatEx(u"E:\\", FORMAT_MEDIA_REMOVABLE, u"NTFS", u"X", TRUE, 0, Record);
    EXPECT_TRUE(compress(u"E:\\", 1));
    DWORD flags = 0;
    ASSERT_TRUE(GetVolumeInformationA("E:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    EXPECT_TRUE(flags & FILE_VOLUME_IS_COMPRESSED);
    // The refused call on FAT32 is counted beside the one that worked.
    EXPECT_EQ(emulator::CompressionCalls().size(), 2u);

    // The module stays loaded and only this name disappears from the lookup, so a program has to
    // check each entry point and not just the library.
    platform::SetEntryPointAbsent("fmifs.dll", "EnableVolumeCompression", true);
    EXPECT_EQ(GetProcAddress(module, "EnableVolumeCompression"), nullptr);
    // The absence is not tied to the fixture's module handle, so it is undone here for the tests
    // that follow.
    platform::ResetModuleAbsence();
}

}  // namespace
