// Host files through the Win32-shaped calls: dispositions, sharing, file
// pointer and size, and the handle table's errors and its threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/handles.h"
#include "platform/paths.h"
#include "win32/windows.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::path(platform::StateDirectory()) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    std::string Path(const std::string& name) { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

void WriteAll(HANDLE h, const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
}

TEST_F(FilesTest, DispositionsFollowWindowsRules) {
    std::string p = Path("a.bin");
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
        std::filesystem::remove(p);
        if (c.exists) {
            HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
        }
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               0, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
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
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
    char buf[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(std::string(buf, read), "789");
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    CloseHandle(h);
    h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);
}

TEST_F(FilesTest, SharingViolationsAreRefused) {
    std::string p = Path("c.log");
    HANDLE reader =
        CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The reader shares only reading: a writer must wait.
    EXPECT_EQ(CreateFileA(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    HANDLE second =
        CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
    CloseHandle(reader);
    HANDLE writer = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

// /dev/full answers every write with ENOSPC, as a full disk does.
TEST_F(FilesTest, AWriteToAFullDiskFailsAsDiskFull) {
    HANDLE h = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 1;
    EXPECT_FALSE(WriteFile(h, "data", 4, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 0u);
    CloseHandle(h);
}

TEST_F(FilesTest, BackslashIsASeparatorAndWidePathsMatchNarrow) {
    std::string narrow = dir_.string() + "\\d\xE9.txt";  // Latin-1 e-acute, as the ANSI page
    HANDLE h = CreateFileA(narrow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    std::u16string wide;
    for (unsigned char c : narrow) {
        wide.push_back(c);
    }
    h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(wide.c_str()));
    EXPECT_FALSE(DeleteFileA(narrow.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, ClosedOrUnknownHandlesAreInvalid) {
    HANDLE h = CreateFileA(Path("e").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_TRUE(CloseHandle(h));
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
    std::vector<std::vector<HANDLE>> handed(kThreads);
    std::vector<int> misfound(kThreads, 0);
    const uint64_t repeated = platform::RepeatedCloses();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                HANDLE h = platform::AddHandle(std::make_shared<Tagged>(t * kEach + i));
                auto found = platform::FindHandleAs<Tagged>(h);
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
            EXPECT_EQ(platform::FindHandle(h) != nullptr, i % 2 == 0);
            EXPECT_EQ(platform::RemoveHandle(h), i % 2 == 0);
        }
    }
    EXPECT_EQ(values.size(), size_t{kThreads * kEach});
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
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(std::string(small), "/opt/st");
    platform::OverrideModuleFileName("");
}

}  // namespace
