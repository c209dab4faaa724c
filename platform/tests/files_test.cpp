// Host files through the Win32-shaped calls: dispositions, sharing, file
// pointer and size, and the handle table's errors and its threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/handles.h"
#include "platform/host_io_faults.h"
#include "platform/paths.h"
#include "platform/test_state.h"
#include "platform/text.h"
#include "win32/windows.h"

namespace {

// Drives the Win32-shaped file, mapping and handle calls against real host files and checks the
// return value, the last error and the bytes left on disk. The fixture gives its tests a fresh
// folder; most then make a file, close it and reopen it under the access, sharing or disposition
// being tested. Expected outcomes often sit in tables whose rows are run in order, so a row must
// restore the state the next one relies on. Injected I/O faults, the current folder, the module
// name and the handle table belong to the whole process, not to a test.
class FilesTest : public ::testing::Test {
protected:
    // The folder is named after the running test and emptied before it is made, because CREATE_NEW
    // in the tests would fail on a file left by an earlier run. It is not removed afterwards, so
    // the files can still be looked at.
    void SetUp() override {
        dir_ = std::filesystem::path(platform::TestStateFolder()) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    // Only joins the name to the test's folder; nothing is created.
    std::string Path(const std::string& name) { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// An ASSERT in a helper returns from the helper alone: after a failed write the test is marked
// failed but the caller carries on.
void WriteAll(HANDLE h, const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
}

TEST_F(FilesTest, DispositionsFollowWindowsRules) {
    std::string p = Path("a.bin");
    // exists is the state set up before the call; opens and error are what the call must then
    // give. Success and an error code can go together: CREATE_ALWAYS on an existing file returns a
    // handle and still reports ERROR_ALREADY_EXISTS.
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
    } cases[] = {
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
        {CREATE_NEW, false, true, ERROR_SUCCESS},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        // Removing a file that is not there is no error, so each row can start from nothing,
        // whatever the row before left.
        std::filesystem::remove(p);
        if (c.exists) {
            HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            // The handle shares nothing, so it must be closed before the call under test, which
            // would otherwise meet a sharing violation.
            CloseHandle(h);
        }
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               0, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        // Checked on success too, so a successful open must clear an old error: the first
        // CREATE_NEW row follows one that left ERROR_FILE_NOT_FOUND and expects ERROR_SUCCESS.
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
}

TEST_F(FilesTest, CreateAlwaysTruncatesAndPointerMoves) {
    std::string p = Path("b.bin");
    HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    WriteAll(h, "0123456789");
    CloseHandle(h);
    h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    // Ten bytes less three puts the pointer at 7, leaving "789" to read.
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
    char buf[8] = {};
    DWORD read = 0;
    // Asks for eight bytes with three left. Reaching the end is a success with a smaller count,
    // which is why the string is built from read and not from the buffer's size.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(std::string(buf, read), "789");
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    CloseHandle(h);
    // The file still holds ten bytes here, so a size of 0 can only come from CREATE_ALWAYS cutting
    // it.
    h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
}

TEST_F(FilesTest, SharingViolationsAreRefused) {
    std::string p = Path("c.log");
    // OPEN_ALWAYS makes the file, as the folder starts empty, even though only read access is
    // asked for.
    HANDLE reader =
        CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The reader shares only reading: a writer must wait.
    EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Two readers fit together: each asks only to read, and each lets the other do so.
    HANDLE second =
        CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
    CloseHandle(reader);
    // This writer shares nothing, so it opens only if closing both readers also gave up their
    // claims on the file.
    HANDLE writer = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

// /dev/full answers every write with ENOSPC, as a full disk does.
TEST_F(FilesTest, AWriteToAFullDiskFailsAsDiskFull) {
    HANDLE h = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 1 so that the 0 expected below must have been stored by the failing call.
    DWORD written = 1;
    EXPECT_FALSE(WriteFile(h, "data", 4, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 0u);
    CloseHandle(h);
}

// One system call may move less than asked: a transfer goes on until done,
// and a disk that fills part-way fails the call with what did land.
TEST_F(FilesTest, ShortTransfersAreCompletedAndAFullDiskPartWayIsReported) {
    // The faults are a cap on the bytes one system call moves, then the bytes that fit before the
    // disk is full; UINT64_MAX leaves the disk without a limit, and a cap of 0 means no cap, since
    // the second row still lands four bytes. With {3, UINT64_MAX} ten bytes go as 3+3+3+1. With
    // {1, 4} four single bytes land and the next finds the disk full, so the call fails yet
    // reports 4.
    struct Case {
        const char* name;
        platform::HostIoFaults faults;
        BOOL ok;
        DWORD written;
        DWORD error;
    } cases[] = {
        {"three bytes a call", {3, UINT64_MAX}, TRUE, 10, ERROR_SUCCESS},
        {"disk fills after four", {0, 4}, FALSE, 4, ERROR_DISK_FULL},
        {"disk fills after four, a byte a call", {1, 4}, FALSE, 4, ERROR_DISK_FULL},
        {"disk already full", {0, 0}, FALSE, 0, ERROR_DISK_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = Path("short.bin");
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Set only after the file is open and taken back before it is closed, so just the
        // transfers in between run under the faults.
        platform::SetHostIoFaults(c.faults);
        // 99 matches no row, so a count the call leaves untouched shows up as a failure.
        DWORD written = 99;
        SetLastError(ERROR_SUCCESS);
        BOOL ok = WriteFile(h, "0123456789", 10, &written, nullptr);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        // Lifts the disk limit but keeps the cap per call, so the read back below has to piece its
        // bytes together as well.
        platform::SetHostIoFaults({c.faults.perCall, UINT64_MAX});
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(error, c.error);

        ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
        char back[16] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(h, back, sizeof back, &read, nullptr));
        // The buffer is larger than the ten bytes written, so the comparison catches extra bytes
        // in the file as well as missing ones.
        EXPECT_EQ(std::string(back, read), std::string("0123456789").substr(0, c.written));
        platform::SetHostIoFaults({});
        CloseHandle(h);
    }
}

// Without a high part the position must fit 32 bits: a move to 4 GiB or
// past it fails and leaves the position where it was.
TEST_F(FilesTest, APointerMoveWithoutAHighPartStaysBelowFourGiB) {
    std::string p = Path("large.bin");
    HANDLE h =
        CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::filesystem::resize_file(p, 0xFFFFFFF0ull);  // sparse: no real blocks
    // The file ends 16 bytes short of 4 GiB. Moving 0x0F past the end gives 0xFFFFFFFF, a valid
    // position with the same value as INVALID_SET_FILE_POINTER, so only the last error tells it
    // from a failure. Moving 0x10 reaches 4 GiB exactly and is refused. The last row's distance is
    // the lowest LONG, written as a subtraction because its positive counterpart does not fit.
    struct Case {
        LONG distance;
        DWORD method;
        DWORD result;
        DWORD error;
    } cases[] = {
        {0x0F, FILE_END, 0xFFFFFFFF, ERROR_SUCCESS},
        {0x10, FILE_END, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
        {0x7FFFFFFF, FILE_END, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
        {-0x10, FILE_END, 0xFFFFFFE0, ERROR_SUCCESS},
        {0x20, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
        {-0x7FFFFFFF - 1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << " from " << c.method);
        LARGE_INTEGER start{};
        start.QuadPart = 0xFFFFFFF0ll;
        // Puts every row at the same position, which the FILE_CURRENT row counts from and a
        // refused move must keep. The Ex call takes a 64-bit distance, so it can reach a place
        // this high from the start of the file.
        ASSERT_TRUE(SetFilePointerEx(h, start, nullptr, FILE_BEGIN));
        // Plants an unrelated error: a successful move must clear it, or a caller could not tell
        // position 0xFFFFFFFF from a failure.
        SetLastError(ERROR_IO_DEVICE);
        EXPECT_EQ(SetFilePointer(h, c.distance, nullptr, c.method), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        LARGE_INTEGER at{};
        // A move of zero from the current position only reports where the pointer is.
        ASSERT_TRUE(SetFilePointerEx(h, {}, &at, FILE_CURRENT));
        if (c.error != ERROR_SUCCESS) {
            EXPECT_EQ(at.QuadPart, 0xFFFFFFF0ll) << "a refused move leaves the position";
        }
    }
    LONG high = 0;
    // 0xFFFFFFF0 + 0x10 is 0x100000000, which splits into a low part of 0 and a high part of 1.
    EXPECT_EQ(SetFilePointer(h, 0x10, &high, FILE_END), 0u);
    EXPECT_EQ(high, 1) << "with a high part the move passes 4 GiB";
    CloseHandle(h);
}

// Backslashes separate levels. A wide path reaches the file system as
// UTF-8: it names the file its narrow UTF-8 form names, in a folder with
// an accented or a Cyrillic name too; a narrow path reaches it with its
// bytes unchanged, a Latin-1 byte as that byte, and the wide form of such
// a name (as GetCurrentDirectoryW gives one) names the same file.
TEST_F(FilesTest, BackslashIsASeparatorAndPathsAreUtf8) {
    const struct {
        const char* folder;  // the folder and file as the file system names them
        const char* file;
    } cases[] = {
        {"caf\xC3\xA9", "r\xC3\xA9sum\xC3\xA9.eep"},
        {"\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8", "a.bin"},
        {"latin", "d\xE9.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::create_directories(dir_ / c.folder);
        // The test folder keeps its forward slashes and the rest is joined with backslashes, so
        // both kinds occur in one path.
        const std::string narrow = dir_.string() + "\\" + c.folder + "\\" + c.file;
        HANDLE h = CreateFileA(narrow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        WriteAll(h, "x");
        CloseHandle(h);
        EXPECT_TRUE(std::filesystem::exists(dir_ / c.folder / c.file)) << "bytes unchanged";
        const std::u16string wide = platform::WideFromHostPath(narrow);
        h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        // The wide name deletes the file and the narrow name then finds nothing, which shows that
        // both led to the same file.
        EXPECT_TRUE(DeleteFileW(wide.c_str()));
        EXPECT_FALSE(DeleteFileA(narrow.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // What a file dialog gives: characters, not bytes.
    std::u16string wide;
    for (char c : dir_.string()) {
        // The cast keeps a byte above 0x7F from being sign-extended into a different character.
        wide.push_back(static_cast<unsigned char>(c));
    }
    // The folder is still there from the first case, which deleted only its file. The name mixes
    // U+0417 with U+00E9: as UTF-8 they are D0 97 and C3 A9, and the second check below rules out
    // U+00E9 being written as the single byte E9.
    wide += u"/caf\u00E9/\u0417\u00E9.txt";
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "caf\xC3\xA9" / "\xD0\x97\xC3\xA9.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "caf\xC3\xA9" / "\xD0\x97\xE9.txt"));
    // The current folder's wide name is its characters too.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir_ / "caf\xC3\xA9");
    WCHAR current[1024] = {};
    const DWORD length = GetCurrentDirectoryW(1024, current);
    // The current folder belongs to the whole process, so it is put back before the check.
    std::filesystem::current_path(before);
    EXPECT_EQ(std::u16string_view(current, length).substr(length - 5), u"/caf\u00E9");
}

TEST_F(FilesTest, ClosedOrUnknownHandlesAreInvalid) {
    HANDLE h = CreateFileA(Path("e").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_TRUE(CloseHandle(h));
    // The value must stay dead after its close; were it given out again at once, a late second
    // close would hit someone else's object.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD n = 1;
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
}

TEST(HandleTableTest, ThreadsOpeningAndClosingAtOnceNeverShareAValue) {
    // Eight threads add, find and close handles side by side: every value
    // is new, each finds its own object, and only a second close of a
    // value handed out counts as repeated.
    struct Tagged : platform::KernelObject {
        explicit Tagged(int tag) : tag(tag) {}
        int tag;
    };
    constexpr int kThreads = 8, kEach = 500;
    // One slot per thread, sized before any thread starts: each thread writes only its own, so the
    // lists need no lock and the only contention is in the handle table.
    std::vector<std::vector<HANDLE>> handed(kThreads);
    std::vector<int> misfound(kThreads, 0);
    // The count covers the whole process and other tests close handles twice, so only the growth
    // from here is compared.
    const uint64_t repeated = platform::RepeatedCloses();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; what is
        // captured by reference outlives them through the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                HANDLE h = platform::AddHandle(std::make_shared<Tagged>(t * kEach + i));
                auto found = platform::FindHandleAs<Tagged>(h);
                // Tags run from 0 to 3999 without repeats, so finding another thread's object
                // counts as a miss just as finding none does.
                misfound[t] += !found || found->tag != t * kEach + i;
                handed[t].push_back(h);
                if (i % 2) {
                    misfound[t] += !platform::RemoveHandle(h);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<HANDLE> values;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(misfound[t], 0) << "thread " << t;
        for (int i = 0; i < kEach; ++i) {
            HANDLE h = handed[t][i];
            EXPECT_NE(h, nullptr);
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            values.insert(h);
            // Odd entries were closed by their thread and even ones are still open. The lookup
            // comes before the removal, which takes the even ones out of the table and is the
            // second close of the odd ones.
            EXPECT_EQ(platform::FindHandle(h) != nullptr, i % 2 == 0);
            EXPECT_EQ(platform::RemoveHandle(h), i % 2 == 0);
        }
    }
    EXPECT_EQ(values.size(), size_t{kThreads * kEach});
    // Half of the 8 * 500 handles were closed twice, so the count grows by 2000.
    EXPECT_EQ(platform::RepeatedCloses(), repeated + kThreads * kEach / 2);
    EXPECT_FALSE(platform::RemoveHandle(reinterpret_cast<HANDLE>(uintptr_t{1} << 40)));
    EXPECT_EQ(platform::RepeatedCloses(), repeated + kThreads * kEach / 2)
        << "a value never handed out is no repeated close";
}

TEST_F(FilesTest, ModuleFileNameCanBeOverriddenAndIsCutSafely) {
    char buffer[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, buffer, MAX_PATH), 0u);
    EXPECT_NE(std::string(buffer).find("platform_files_test"), std::string::npos);
    platform::OverrideModuleFileName("/opt/station/TavrixMFG");
    char small[8];
    // A name that does not fit returns the buffer's full size, 8, and leaves seven characters and
    // the terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small), "/opt/st");
    platform::OverrideModuleFileName("");
}

}  // namespace

namespace {

// Three 64 KiB blocks, each byte telling its place.
std::string Pattern() {
    std::string text(0x30000, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, which would make the three blocks identical. Adding
        // the block number makes them start with 0, 1 and 2, so a view at the wrong 64 KiB offset
        // shows wrong bytes.
        text[i] = static_cast<char>(i * 7 + i / 0x10000);
    }
    return text;
}

}  // namespace

TEST_F(FilesTest, AViewShowsTheFileAndOutlivesItsHandles) {
    const std::string text = Pattern();
    const std::string p = Path("mapped.bin");
    HANDLE w = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    WriteAll(w, text);
    CloseHandle(w);

    HANDLE file =
        CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Sizes of zero take the file's own size as the mapping's.
    HANDLE whole = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(whole, nullptr) << GetLastError();
    // Covers only the first two of the three blocks, so the end of this mapping is not the end of
    // the file.
    HANDLE head = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0x20000, nullptr);
    ASSERT_NE(head, nullptr) << GetLastError();
    const auto* all = static_cast<const char*>(MapViewOfFile(whole, FILE_MAP_READ, 0, 0, 0));
    const auto* middle =
        static_cast<const char*>(MapViewOfFile(whole, FILE_MAP_READ, 0, 0x10000, 0x100));
    // A length of zero runs to the end of the mapping: 0x20000 - 0x10000 leaves one block.
    const auto* rest = static_cast<const char*>(MapViewOfFile(head, FILE_MAP_READ, 0, 0x10000, 0));
    ASSERT_TRUE(all && middle && rest);
    // A view holds what it needs: the file and mapping handles may go first.
    CloseHandle(whole);
    CloseHandle(head);
    CloseHandle(file);
    EXPECT_EQ(std::string(all, text.size()), text);
    EXPECT_EQ(std::string(middle, 0x100), text.substr(0x10000, 0x100));
    EXPECT_EQ(std::string(rest, 0x10000), text.substr(0x10000, 0x10000));
    // Each view is unmapped by its own address, and only after its bytes were compared, since the
    // memory is gone afterwards.
    for (const char* view : {all, middle, rest}) {
        EXPECT_TRUE(UnmapViewOfFile(view));
    }
    EXPECT_FALSE(UnmapViewOfFile(all));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST_F(FilesTest, MappingsAndViewsRefuseWhatTheyCannotShow) {
    const std::string p = Path("small.bin");
    const std::string empty = Path("empty.bin");
    HANDLE w = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    WriteAll(w, Pattern());
    CloseHandle(w);
    CloseHandle(CreateFileA(empty.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    // Reader and writer each share reading and writing, so both can be open on the one file at the
    // same time.
    HANDLE reader = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE writer = CreateFileA(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE nothing =
        CreateFileA(empty.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A valid handle of the wrong kind, unlike INVALID_HANDLE_VALUE, though both must give
    // ERROR_INVALID_HANDLE.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The file holds 0x30000 bytes, so 0x30001 is one too many for a read-only mapping, which
    // cannot grow it. The writer is refused because even a read-only mapping needs read access.
    // Windows takes INVALID_HANDLE_VALUE as a request for memory without a file; here it is
    // refused.
    const struct {
        const char* what;
        HANDLE file;
        DWORD protect, sizeLow;
        const char* name;
        DWORD error;
    } mappings[] = {
        {"no read access", writer, PAGE_READONLY, 0, nullptr, ERROR_ACCESS_DENIED},
        {"empty file", nothing, PAGE_READONLY, 0, nullptr, ERROR_FILE_INVALID},
        {"past the end", reader, PAGE_READONLY, 0x30001, nullptr, ERROR_INVALID_PARAMETER},
        {"named", reader, PAGE_READONLY, 0, "Shared", ERROR_NOT_SUPPORTED},
        {"writable", reader, 0x04, 0, nullptr, ERROR_NOT_SUPPORTED},
        {"no file", event, PAGE_READONLY, 0, nullptr, ERROR_INVALID_HANDLE},
        {"invalid handle", INVALID_HANDLE_VALUE, PAGE_READONLY, 0, nullptr, ERROR_INVALID_HANDLE},
    };
    for (const auto& m : mappings) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(CreateFileMappingA(m.file, nullptr, m.protect, 0, m.sizeLow, m.name), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }

    HANDLE mapping = CreateFileMappingA(reader, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    // An offset must fall on a 64 KiB block, and 0x8000 is half of one. 0x10000 + 0x20001 ends one
    // byte past the mapping's 0x30000, and a view starting at 0x30000 has nothing left to show, so
    // its length of zero does not help.
    const struct {
        const char* what;
        HANDLE mapping;
        DWORD access, offset;
        SIZE_T bytes;
        DWORD error;
    } views[] = {
        {"between blocks", mapping, FILE_MAP_READ, 0x8000, 0, ERROR_MAPPED_ALIGNMENT},
        {"longer than the mapping", mapping, FILE_MAP_READ, 0x10000, 0x20001, ERROR_ACCESS_DENIED},
        {"at the end", mapping, FILE_MAP_READ, 0x30000, 0, ERROR_ACCESS_DENIED},
        {"writable", mapping, 0x0002, 0, 0, ERROR_NOT_SUPPORTED},
        {"a file for a mapping", reader, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(MapViewOfFile(v.mapping, v.access, 0, v.offset, v.bytes), nullptr);
        EXPECT_EQ(GetLastError(), v.error);
    }
    // The refused calls made no views or mappings, so these five handles are all there is to
    // release.
    for (HANDLE h : {mapping, reader, writer, nothing, event}) {
        CloseHandle(h);
    }
}
