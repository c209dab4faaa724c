// The registry: types and the A/W meeting, the size query, persistence
// across processes, atomic groups under SIGKILL, two writers, volatile
// device tables, and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "held_transaction.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry_control.h"
#include "platform/registry_volatile.h"
#include "platform/test_state.h"
#include "platform/text.h"
#include "win32/windows.h"

namespace {

using testing_support::Reap;
using testing_support::Spawn;

// Each test works under a key of its own, so a run of the whole program on
// one database keeps the tests apart.
class RegistryTest : public ::testing::Test {
protected:
    // The name of the running test makes the key, for example "Software\Tavrix
    // Tests\SizeQueryThenRead", so every call within one test gives the same path. It needs a test
    // to be running, since current_test_info() is null otherwise. Tests that start a child copy
    // the path into a string first and let the child capture that.
    std::string KeyPath() const {
        return std::string("Software\\Tavrix Tests\\") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // Creates the key or opens the one already there, and leaves closing to the caller. A failure
    // is recorded with EXPECT, because ASSERT cannot be used in a function that returns a value,
    // so the test goes on with a null handle.
    HKEY Create(REGSAM access = KEY_ALL_ACCESS) const {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath().c_str(), 0, nullptr, 0, access,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // Folds every failure into a null handle and drops the error code. Tests that care which error
    // came back call RegOpenKeyExA themselves. The caller closes the handle.
    static HKEY OpenKey(const std::string& path, REGSAM access = KEY_READ) {
        HKEY key = nullptr;
        return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, access, &key) == ERROR_SUCCESS
                   ? key
                   : nullptr;
    }
};

// Success here does not mean the value is stored: under an ordinary key the write joins the
// handle's open group and is committed by RegFlushKey or RegCloseKey. On a root such as
// HKEY_CURRENT_USER it is committed at once.
LONG SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

// The value's data, or -1 when it cannot be read.
int64_t GetDword(HKEY key, const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The wider return type keeps -1 apart from every possible DWORD: 0xDEADBEEF comes back as a
    // positive number. The value's type is not asked for, and a missing value, a refused handle
    // and data over four bytes all end as -1.
    return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                   ERROR_SUCCESS
               ? static_cast<int64_t>(value)
               : -1;
}

// The size counts bytes, terminators included: the narrow text of three characters is passed as 4,
// and the same text in wide form as 8.
std::vector<BYTE> Bytes(const void* data, size_t size) {
    auto* p = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(p, p + size);
}

TEST_F(RegistryTest, ValuesKeepTheirTypesAndTextMeetsAcrossForms) {
    HKEY key = Create();
    DWORD dword = 0xDEADBEEF;
    uint64_t qword = 0x0123456789ABCDEFull;
    BYTE binary[] = {0, 1, 0xFF, 0};
    std::u16string wide = u"AB\u00e9\u4e2d";  // the last unit has no narrow byte
    // The terminator is part of the stored data. With it the text is five units, so ten bytes are
    // written, and the narrow read gives five: A, B, 0xE9, "?" for the unit without a narrow byte,
    // and the null.
    wide.push_back(0);
    // Each row picks the form of the write and of the read separately. Only text is converted
    // between them: the binary row is read through the wide call and must come back as the same
    // four bytes.
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> written;
        bool writeWide;
        bool readWide;
        std::vector<BYTE> expected;
    } cases[] = {
        {"Dword", REG_DWORD, Bytes(&dword, 4), false, false, Bytes(&dword, 4)},
        {"Qword", REG_QWORD, Bytes(&qword, 8), false, false, Bytes(&qword, 8)},
        {"Enable I/O test", REG_BINARY, Bytes(binary, 4), false, true, Bytes(binary, 4)},
        // Narrow text reads back widened byte for byte, terminator included.
        {"Narrow text", REG_SZ, Bytes("AB\xe9", 4), false, true, Bytes(u"AB\u00e9", 8)},
        {"Wide text", REG_SZ, Bytes(wide.data(), wide.size() * 2), true, false,
         Bytes("AB\xe9?", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string wideName = platform::WidenBytes(c.name);
        LONG set = c.writeWide ? RegSetValueExW(key, wideName.c_str(), 0, c.type, c.written.data(),
                                                static_cast<DWORD>(c.written.size()))
                               : RegSetValueExA(key, c.name, 0, c.type, c.written.data(),
                                                static_cast<DWORD>(c.written.size()));
        ASSERT_EQ(set, ERROR_SUCCESS);
        // The read below goes through a second handle, which sees committed groups only. Without
        // the flush it would find no value.
        ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
        HKEY reader = OpenKey(KeyPath());
        ASSERT_NE(reader, nullptr);
        std::vector<BYTE> got(64);
        // The size goes in as the room in the buffer and comes out as the bytes stored, so the
        // buffer is cut to it before the comparison. 64 bytes are more than any row needs.
        DWORD size = static_cast<DWORD>(got.size());
        DWORD type = 0;
        LONG read =
            c.readWide
                ? RegQueryValueExW(reader, wideName.c_str(), nullptr, &type, got.data(), &size)
                : RegQueryValueExA(reader, c.name, nullptr, &type, got.data(), &size);
        ASSERT_EQ(read, ERROR_SUCCESS);
        got.resize(size);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(got, c.expected);
        RegCloseKey(reader);
    }
    // Key and value names ignore letter case.
    std::string shouted = KeyPath();
    for (char& ch : shouted) {
        // The cast to unsigned char comes first because toupper is undefined for negative values
        // other than EOF, which a plain char can hold.
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    }
    HKEY upper = OpenKey(shouted);
    ASSERT_NE(upper, nullptr);
    // Both lookups differ in case from what was written: the whole path is in capitals, and
    // "DWORD" has to find the value stored as "Dword".
    EXPECT_EQ(GetDword(upper, "DWORD"), 0xDEADBEEF);
    RegCloseKey(upper);
    RegCloseKey(key);
}

TEST_F(RegistryTest, SizeQueryThenRead) {
    HKEY key = Create();
    const char text[] = "Quantrel";
    ASSERT_EQ(RegSetValueExA(key, "LastSN1-Header", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             sizeof text),
              ERROR_SUCCESS);
    DWORD size = 0;
    DWORD type = 0;
    // A null buffer asks for the size alone and succeeds. The value was written narrow, so the
    // wide call has to report the size after widening: nine bytes with the terminator become 18.
    ASSERT_EQ(RegQueryValueExW(key, u"LastSN1-Header", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text * 2);
    std::vector<BYTE> buffer(size - 1, 0x55);
    // One byte too few, 17 for a value of 18. The call must fail and still put the full size into
    // the variable, so that a caller can grow its buffer and ask again.
    DWORD small = size - 1;
    EXPECT_EQ(RegQueryValueExW(key, u"LastSN1-Header", nullptr, &type, buffer.data(), &small),
              ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    buffer.resize(size);
    ASSERT_EQ(RegQueryValueExW(key, u"LastSN1-Header", nullptr, &type, buffer.data(), &size),
              ERROR_SUCCESS);
    // The string is built from a bare pointer and ends at the first null, so this also relies on
    // the terminator having been stored and widened with the text.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data())), u"Quantrel");
    // A size query for a missing value reports that it is missing and does not succeed with a size
    // of zero.
    EXPECT_EQ(RegQueryValueExA(key, "LastSN2-Header", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesSurviveReopeningAndReachAnotherProcess) {
    HKEY key = Create();
    ASSERT_EQ(SetDword(key, "StationID", 7), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Ends this process's connection, so the open below has to start from the database file and
    // cannot be answered by what the old connection held.
    platform::CloseRegistryDatabase();
    HKEY again = OpenKey(KeyPath());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetDword(again, "StationID"), 7);
    RegCloseKey(again);

    std::string path = KeyPath();
    // The child's return value becomes its exit status, which Reap hands back: 1 means it did not
    // read 7, 2 that it could not store 9.
    pid_t child = Spawn([&] {
        HKEY k = OpenKey(path, KEY_ALL_ACCESS);
        if (k == nullptr || GetDword(k, "StationID") != 7) {
            return 1;
        }
        // The result of the close counts as much as that of the write, because the close is what
        // commits it.
        return SetDword(k, "StationID", 9) == ERROR_SUCCESS && RegCloseKey(k) == ERROR_SUCCESS ? 0
                                                                                               : 2;
    });
    ASSERT_EQ(Reap(child), 0);
    HKEY after = OpenKey(KeyPath());
    EXPECT_EQ(GetDword(after, "StationID"), 9);
    RegCloseKey(after);
}

TEST_F(RegistryTest, AGroupIsSeenWholeAfterTheFlushOnly) {
    // Two handles of one process on the same key are enough to show the isolation: a group belongs
    // to the handle that wrote it, not to the process.
    HKEY writer = Create();
    HKEY reader = OpenKey(KeyPath());
    ASSERT_EQ(SetDword(writer, "A", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(writer, "B", 2), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(writer, "A"), 1);  // the writer sees its own group
    EXPECT_EQ(GetDword(reader, "A"), -1);
    ASSERT_EQ(RegFlushKey(writer), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(reader, "A"), 1);
    EXPECT_EQ(GetDword(reader, "B"), 2);

    // A deletion joins the group like a write does. The writer no longer finds the value, so
    // deleting it a second time fails, while the reader still gets 1 until the commit.
    ASSERT_EQ(RegDeleteValueA(writer, "A"), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(writer, "A"), -1);
    EXPECT_EQ(GetDword(reader, "A"), 1);
    EXPECT_EQ(RegDeleteValueA(writer, "A"), ERROR_FILE_NOT_FOUND);
    // Closing commits the open group just as a flush does, and this is where the reader loses the
    // value.
    ASSERT_EQ(RegCloseKey(writer), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(reader, "A"), -1);
    RegCloseKey(reader);
}

// Writes the four values of one group, each equal to the round.
int WriteGroups(const std::string& path, int rounds, bool dieMidGroup) {
    // The return value serves as the child's exit status: 1 when the key cannot be opened, 2 when
    // a commit fails.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return 1;
    }
    for (DWORD round = 1; round <= static_cast<DWORD>(rounds); ++round) {
        for (const char* name : {"LastDate", "LastSN1", "LastSN1-Header", "LastSN1-USB"}) {
            SetDword(key, name, round);
            // Character 6 is "t" in "LastDate" and "1" in "LastSN1", so the test is first true
            // right after the second write of round 2. The group then holds two of its four
            // values, and no flush has been made for it.
            if (dieMidGroup && round == 2 && name[6] == '1') {
                raise(SIGKILL);
            }
        }
        if (RegFlushKey(key) != ERROR_SUCCESS) {
            return 2;
        }
    }
    return 0;
}

TEST_F(RegistryTest, AChildKilledInAGroupLeavesAllOrNone) {
    RegCloseKey(Create());
    std::string path = KeyPath();
    // Opens a new handle for each look, so it reads only what has been committed. A value that is
    // missing shows as -1 in the result.
    auto readGroup = [&] {
        HKEY key = OpenKey(path);
        std::vector<int64_t> got;
        for (const char* name : {"LastDate", "LastSN1", "LastSN1-Header", "LastSN1-USB"}) {
            got.push_back(GetDword(key, name));
        }
        RegCloseKey(key);
        return got;
    };

    // Killed between the second and third write of round 2: round 1 stays.
    EXPECT_EQ(Reap(Spawn([&] { return WriteGroups(path, 3, true); })), 128 + SIGKILL);
    EXPECT_EQ(readGroup(), std::vector<int64_t>(4, 1));

    // Killed at whatever moment, commits included: the four always agree.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A million rounds are meant to outlast the test, so the child is still writing when the
        // signal comes. An exit on its own would give 0 or a small error code and fail the check
        // on 128 + SIGKILL.
        pid_t child = Spawn([&] { return WriteGroups(path, 1000000, false); });
        HKEY watch = OpenKey(path);
        while (GetDword(watch, "LastSN1-USB") < 2 + attempt * 20) {
        }
        RegCloseKey(watch);
        // The pause grows by 700 microseconds with each attempt, from 0 to 2800, so the kills fall
        // at different points of a round.
        usleep(static_cast<useconds_t>(attempt * 700));
        kill(child, SIGKILL);
        EXPECT_EQ(Reap(child), 128 + SIGKILL);
        std::vector<int64_t> got = readGroup();
        // Which round was committed last cannot be known, so the values are compared with the
        // first of them and not with a fixed number.
        EXPECT_EQ(got, std::vector<int64_t>(4, got[0])) << "attempt " << attempt;
    }
}

TEST_F(RegistryTest, TwoProcessesIncrementingLoseNothing) {
    RegCloseKey(Create());
    std::string path = KeyPath();
    std::string lockFile = platform::TestStateFolder() + "/increment.lock";
    constexpr int kRounds = 150;
    auto increment = [&] {
        // Stands in for the station's named mutex around its read-modify-write.
        int lock = open(lockFile.c_str(), O_CREAT | O_RDWR, 0600);
        for (int i = 0; i < kRounds; ++i) {
            // Each child has opened the lock file itself, and that matters: flock locks belong to
            // the open file, so a descriptor opened before the fork would be shared and would not
            // keep the two apart.
            flock(lock, LOCK_EX);
            HKEY key = OpenKey(path, KEY_ALL_ACCESS);
            int64_t n = GetDword(key, "Counter");
            // The first increment finds no counter, reads -1 and stores 1. From then on n becomes
            // n + 1, which makes 300 after two children of 150 rounds.
            SetDword(key, "Counter", static_cast<DWORD>(n < 0 ? 1 : n + 1));
            // The close commits, so it has to come before the unlock. The other way round, the
            // second process could read the old count and one increment would be lost.
            LONG closed = RegCloseKey(key);
            flock(lock, LOCK_UN);
            if (closed != ERROR_SUCCESS) {
                return 1;
            }
        }
        return 0;
    };
    pid_t first = Spawn(increment);
    pid_t second = Spawn(increment);
    EXPECT_EQ(Reap(first), 0);
    EXPECT_EQ(Reap(second), 0);
    HKEY key = OpenKey(path);
    EXPECT_EQ(GetDword(key, "Counter"), 2 * kRounds);
    RegCloseKey(key);
}

// Another process inside a read transaction (a shell inside BEGIN, a
// backup) keeps the log from being emptied. A write beside it (a group
// flushed, a key made, a value set on a root, a message name registered)
// answers with its commit at once and stores the value; a read on another
// thread and a new connection's open are not held behind it. Once the reader has gone,
// the next commit empties the log again. The bound on the time is no speed
// goal: the reader stays for the whole test, so any wait for it would
// last the registry's 30 s busy timeout.
TEST_F(RegistryTest, AWriteBesideAReadingProcessAnswersAtOnceAndStoresTheValue) {
    HKEY key = Create();
    // A committed start value gives the reads beside the writer something to find: each of them
    // may see any number from 0 to 3, but not the -1 of a missing value.
    ASSERT_EQ(SetDword(key, "Counter", 0), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    const std::string db = platform::RegistryDatabasePath();
    testing_support::HeldTransaction reader(db);
    ASSERT_TRUE(reader.Ready());

    const int64_t start = platform::MonotonicMicros();
    // Filled by the writer thread and looked at only after the join, so it needs no lock.
    std::vector<LONG> written;
    std::thread writer([&] {
        // Each step is a group and a commit of its own, so three commits are made while the other
        // process stays in its read transaction.
        for (DWORD n = 1; n <= 3; ++n) {
            LONG set = SetDword(key, "Counter", n);
            written.push_back(set != ERROR_SUCCESS ? set : RegFlushKey(key));
        }
    });
    std::vector<int64_t> read;
    // The main thread opens its own handle and reads while the writer may be in the middle of a
    // commit. These reads must neither fail nor wait.
    HKEY other = OpenKey(KeyPath());
    for (int i = 0; i < 3; ++i) {
        read.push_back(GetDword(other, "Counter"));
    }
    writer.join();
    EXPECT_EQ(written, std::vector<LONG>(3, ERROR_SUCCESS));
    for (int64_t value : read) {
        EXPECT_TRUE(value >= 0 && value <= 3) << value;
    }
    EXPECT_EQ(GetDword(other, "Counter"), 3);
    RegCloseKey(other);
    // Every other call that commits goes the same way.
    HKEY made = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (KeyPath() + "\\Made").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_SUCCESS)
        << "a key made";
    RegCloseKey(made);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "TavrixBesideReader", 5), ERROR_SUCCESS)
        << "a value set on a root, committed at once";
    EXPECT_NE(RegisterWindowMessageA("TavrixBesideReader"), 0u) << "a message registered";
    const std::string path = KeyPath();
    EXPECT_EQ(Reap(Spawn([&] {
                  HKEY k = OpenKey(path);
                  return GetDword(k, "Counter") == 3 ? 0 : 1;
              })),
              0)
        << "another process reads the stored value, the reader still there";
    key = OpenKey(KeyPath(), KEY_ALL_ACCESS);  // a connection opened anew beside the reader
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(GetDword(key, "Counter"), 3);
    // The limit is 15 seconds, half of the busy timeout, so a single call that waited the timeout
    // out would exceed it, while a slow machine has plenty of room.
    EXPECT_LT(platform::MonotonicMicros() - start, 15'000'000) << "a call waited for the reader";

    EXPECT_EQ(reader.End(), 0);
    // The log is emptied as part of a commit, so one more is needed after the reader has gone. The
    // close below makes it.
    ASSERT_EQ(SetDword(key, "Counter", 4), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    struct stat log {};
    // SQLite keeps its write-ahead log beside the database under the name with "-wal" added. The
    // file must still exist here, with a length of 0.
    ASSERT_EQ(::stat((db + "-wal").c_str(), &log), 0);
    EXPECT_EQ(log.st_size, 0) << "the log is folded and emptied once no reader holds it";
}

// One value under the test's key, committed; the first error.
LONG WriteValue(const std::string& path, const char* name, DWORD value) {
    HKEY key = nullptr;
    LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The close follows even when the write failed, so the handle is not left open. The error of
    // the write is reported first, and otherwise that of the close, where the commit happens.
    error = SetDword(key, name, value);
    LONG closed = RegCloseKey(key);
    return error != ERROR_SUCCESS ? error : closed;
}

// Another process inside a write transaction (another station folding a
// large log holds one): a write of this process waits for it, up to the
// registry's busy timeout, and every kind of read on another thread
// through its own handle answers meanwhile with what was committed
// before, as the log allows. The waiting write is stored once the other's
// transaction ends. A write that waits out the whole timeout, whichever
// call commits it, says the registry is busy, not that its disk failed,
// and stores nothing; done again after the other has gone, it is stored.
TEST_F(RegistryTest, AReadAnswersWhileAWriteWaitsForAnotherProcesssTransaction) {
    using testing_support::HeldTransaction;
    const std::string path = KeyPath();
    const std::string db = platform::RegistryDatabasePath();
    HKEY key = Create();
    ASSERT_EQ(SetDword(key, "Counter", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    // Gives the reader thread a subkey to list, which is the "Sub" in the text it is expected to
    // build.
    ASSERT_EQ(WriteValue(path + "\\Sub", "Inner", 1), ERROR_SUCCESS);
    {
        HeldTransaction other(db, HeldTransaction::Kind::Write);
        ASSERT_TRUE(other.Ready());
        // Atomic because the main thread looks at it while the writer runs. The plain result
        // beside it is read only after the join.
        std::atomic<bool> writeEnded{false};
        LONG written = -1;
        std::thread writer([&] {
            const LONG set = SetDword(key, "Counter", 2);
            written = set != ERROR_SUCCESS ? set : RegFlushKey(key);
            writeEnded = true;
        });
        // Gives the writer time to reach its commit. If it has not ended after 200 ms, it is taken
        // to be waiting for the other process.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(writeEnded) << "the write did not wait for the other's transaction";
        std::string read;  // a key opened, a value read, values and subkeys listed
        std::thread reader([&] {
            HKEY own = OpenKey(path);
            read = std::to_string(GetDword(own, "Counter"));
            char name[32] = {};
            DWORD length = sizeof name;
            if (RegEnumValueA(own, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
                read += std::string(" ") + name;
            }
            length = sizeof name;
            if (RegEnumKeyExA(own, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
                read += std::string(" ") + name;
            }
            RegCloseKey(own);
        });
        reader.join();
        // The order is the point: the reader has been joined while the other process still holds
        // its transaction, so an unfinished write here proves that the read did not queue behind
        // it.
        EXPECT_FALSE(writeEnded) << "the read answered only once the write had ended";
        // The 1 is the committed counter. The 2 is still waiting in the writer's group and must
        // not be visible to another handle.
        EXPECT_EQ(read, "1 Counter Sub");
        // The other transaction has to end before the join, or the writer would wait until its
        // timeout and report an error.
        EXPECT_EQ(other.End(), 0);
        writer.join();
        EXPECT_EQ(written, ERROR_SUCCESS);
    }
    // This handle writes nothing itself, so it shows only what is committed. The checks below use
    // it instead of the writing handle, which would also show its own held group.
    HKEY fresh = OpenKey(path);
    EXPECT_EQ(GetDword(fresh, "Counter"), 2);

    struct Write {
        const char* what;
        // Runs twice for each row, once refused and once let through, so it has to be repeatable
        // and to return the error of the step that commits.
        std::function<LONG()> commit;
        std::function<bool()> stored;  // none where asking would write
    };
    const std::string made = path + "\\Made";
    const Write writes[] = {
        {"a group flushed",
         [&] {
             const LONG set = SetDword(key, "Counter", 3);
             return set != ERROR_SUCCESS ? set : RegFlushKey(key);
         },
         [&] { return GetDword(fresh, "Counter") == 3; }},
        {"a key made",
         [&] {
             HKEY k = nullptr;
             // The error of the creation is kept and returned. The close only releases the handle
             // when there is one, and its own result is ignored.
             const LONG error = RegCreateKeyExA(HKEY_CURRENT_USER, made.c_str(), 0, nullptr, 0,
                                                KEY_ALL_ACCESS, nullptr, &k, nullptr);
             RegCloseKey(k);
             return error;
         },
         [&] { return OpenKey(made) != nullptr; }},
        {"a value set on a root",
         [] { return SetDword(HKEY_CURRENT_USER, "TavrixBesideWriter", 5); },
         [] { return GetDword(HKEY_CURRENT_USER, "TavrixBesideWriter") == 5; }},
        {"a message registered",
         [] {
             // The call has no error return: it answers 0 on failure, and the reason has to be
             // fetched through GetLastError straight after.
             return RegisterWindowMessageA("TavrixBesideWriter") != 0
                        ? ERROR_SUCCESS
                        : static_cast<LONG>(GetLastError());
         },
         nullptr},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        HeldTransaction other(db, HeldTransaction::Kind::Write);
        ASSERT_TRUE(other.Ready());
        // Shortens the wait for a busy database to 100 ms, so that each row can run into the
        // timeout without taking the full 30 seconds.
        platform::SetRegistryFaults({.writeWaitMs = 100});
        const LONG busy = w.commit();
        // Put back before the checks, so the second attempt further down runs with the normal
        // wait.
        platform::SetRegistryFaults({});
        EXPECT_EQ(busy, static_cast<LONG>(ERROR_BUSY));
        const std::string text = platform::RegistryErrorText(busy);
        EXPECT_NE(text.find("is busy"), std::string::npos) << text;
        EXPECT_EQ(text.find("Check the disk"), std::string::npos) << text;
        EXPECT_TRUE(!w.stored || !w.stored()) << "a write refused as busy stored something";
        EXPECT_EQ(other.End(), 0);
        // The same write must succeed once the other process is gone, which shows that the refusal
        // left nothing behind in the handle or the connection.
        EXPECT_EQ(w.commit(), ERROR_SUCCESS);
        EXPECT_TRUE(!w.stored || w.stored());
    }
    RegCloseKey(fresh);
    RegCloseKey(key);
}

TEST_F(RegistryTest, VolatileDeviceTablesReadLikeKeysAndStayInMemory) {
    BYTE signature[12] = {0x78, 0x56, 0x34, 0x12, 0, 0x7E};
    platform::SetVolatileValue(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices",
                               "\\DosDevices\\E:", REG_BINARY, signature, sizeof signature);
    platform::SetVolatileText(HKEY_DYN_DATA, "Config Manager\\Enum\\C29A1B40", "HardWareKey",
                              "USBSTOR\\DISK&VEN_QUANTREL");
    // A key without values must be listed too. It is added after C29A1B40 yet expected before it,
    // so the listing is in name order and not in the order of creation.
    platform::SetVolatileKey(HKEY_DYN_DATA, "Config Manager\\Enum\\0A11B2C0");

    HKEY mounted = nullptr;
    // Opened in small letters although it was set in mixed case: the tables in memory ignore case
    // just as stored keys do.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\mounteddevices", 0, KEY_READ, &mounted),
              ERROR_SUCCESS);
    BYTE got[12] = {};
    DWORD size = sizeof got;
    EXPECT_EQ(RegQueryValueExA(mounted, "\\DosDevices\\E:", nullptr, nullptr, got, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(got, signature, sizeof got), 0);
    EXPECT_EQ(SetDword(mounted, "x", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(mounted);

    HKEY list = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, &list),
              ERROR_SUCCESS);
    std::vector<std::string> nodes;
    char name[260];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        nodes.push_back(name);
    }
    EXPECT_EQ(nodes, (std::vector<std::string>{"0A11B2C0", "C29A1B40"}));
    RegCloseKey(list);

    HKEY node = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum\\C29A1B40", 0, KEY_READ, &node),
              ERROR_SUCCESS);
    char text[32] = {};
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(node, "HardWareKey", nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                               &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "USBSTOR\\DISK&VEN_QUANTREL");
    RegCloseKey(node);

    // Nothing reached the database: a child that drops the tables it
    // inherited through fork() finds no such key.
    pid_t child = Spawn([] {
        // The empty path clears everything under the root, but only in the child's copy of the
        // memory. The open that follows can then be answered by the database alone.
        platform::ClearVolatileKey(HKEY_LOCAL_MACHINE, "");
        HKEY k = nullptr;
        return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_READ, &k) ==
                       ERROR_FILE_NOT_FOUND
                   ? 0
                   : 1;
    });
    EXPECT_EQ(Reap(child), 0);

    // Clearing a key takes everything below it along, so the "Enum" key under it is gone as well.
    platform::ClearVolatileKey(HKEY_DYN_DATA, "Config Manager");
    EXPECT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum", 0, KEY_READ, &list),
              ERROR_FILE_NOT_FOUND);
    // The tables belong to the whole process, so they are removed here to keep them out of the
    // tests that follow.
    platform::ClearVolatileKey(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices");
}

TEST_F(RegistryTest, EnumerationAndItsLimits) {
    HKEY key = Create();
    // The last path creates "gamma" on the way to "deeper". The listing shows direct children
    // only, so "gamma" appears and "deeper" does not.
    for (const char* sub : {"beta", "Alpha", "gamma\\deeper"}) {
        HKEY child = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(child);
    }
    std::vector<std::string> names;
    char name[16];
    DWORD length = 0;
    for (DWORD i = 0;; ++i) {
        // Has to be set anew for each call: it goes in as the room including the null and comes
        // out as the length without it. After "beta" it would be 4, too small for the next name.
        length = sizeof name;
        LONG rc = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // Only this code ends the list. Any other error fails the test instead of passing for a
        // short list.
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(length, strlen(name));
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    length = 4;  // "beta" needs five with its null
    // Index 1 is "beta" in the sorted list. Its four letters would fit, but the null would not, so
    // the call is refused and the name is not cut short.
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);

    // One value is committed and the other is still in the open group, so the listing has to merge
    // both sources into one sequence without gaps or repeats.
    ASSERT_EQ(SetDword(key, "Second", 2), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "Third", 3), ERROR_SUCCESS);  // held, yet seen by its handle
    std::vector<std::string> values;
    for (DWORD i = 0;; ++i) {
        length = sizeof name;
        DWORD data = 0;
        DWORD size = sizeof data;
        if (RegEnumValueA(key, i, name, &length, nullptr, nullptr, reinterpret_cast<BYTE*>(&data),
                          &size) != ERROR_SUCCESS) {
            break;
        }
        values.push_back(name + std::string("=") + std::to_string(data));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"Second=2", "Third=3"}));
    RegCloseKey(key);
}

TEST_F(RegistryTest, RefusalsSayWhy) {
    // The key is created although the handle may only read: the access asked for limits what the
    // handle can do later, not the creation itself.
    HKEY readOnly = Create(KEY_READ);
    HKEY missing = nullptr;
    BYTE five[5] = {};
    // The calls run while the array is being filled, in the order of the rows. The loop below only
    // compares results, and it goes on after a mismatch so that every wrong row is named.
    struct Case {
        const char* what;
        LONG got;
        LONG expected;
    } cases[] = {
        {"write through a read-only handle", SetDword(readOnly, "x", 1), ERROR_ACCESS_DENIED},
        {"DWORD of five bytes", RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_DWORD, five, 5),
         ERROR_INVALID_PARAMETER},
        {"a key that does not exist",
         RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nobody", 0, KEY_READ, &missing),
         ERROR_FILE_NOT_FOUND},
        {"a key under HKEY_DYN_DATA",
         RegCreateKeyExA(HKEY_DYN_DATA, "Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &missing,
                         nullptr),
         ERROR_ACCESS_DENIED},
        {"a handle that is not open",
         RegQueryValueExA(reinterpret_cast<HKEY>(0x1234), "x", nullptr, nullptr, nullptr, nullptr),
         ERROR_INVALID_HANDLE},
        {"a closed handle", RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    RegCloseKey(readOnly);
}

// The file under the connection deleted, replaced by another database or
// cut to nothing: the next read or write and every later one fail as
// damaged or replaced, and a new process reads the file now under the name as it is:
// no write of the old connection reaches it, not even through the log.
TEST_F(RegistryTest, AFileReplacedUnderTheProcessFailsEveryLaterWriteAndLeavesTheNewFileAlone) {
    struct Case {
        const char* what;
        int (*replace)(const char* db, const char* other);
        int expected;  // what the new process reads: 1 the other's value, 2 and 4 ours
    } cases[] = {
        {"deleted", [](const char* db, const char*) { return ::unlink(db); }, 0},
        {"another database renamed over it",
         [](const char* db, const char* other) { return ::rename(other, db); }, 1},
        {"cut to nothing", [](const char* db, const char*) { return ::truncate(db, 0); }, 0},
    };
    const std::string path = KeyPath();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a folder of its own, so the files SQLite keeps beside a database cannot
        // carry over from one case to the next.
        const std::string folder =
            platform::TestStateFolder() + "/replaced" + std::to_string(index++);
        std::filesystem::create_directories(folder);
        const std::string db = folder + "/registry.db";
        const std::string other = folder + "/other.db";
        // The other database is made in a child, where the changed environment ends with it. This
        // process does not open that file, so no connection of its own is left on it when it is
        // renamed.
        ASSERT_EQ(Reap(Spawn([&] {
                      setenv("TAVRIX_REGISTRY_DB", other.c_str(), 1);
                      return static_cast<int>(WriteValue(path, "Other", 7));
                  })),
                  0);
        // Set in this process so that both children below inherit it: the one that lives through
        // the replacement and the one that looks at the file afterwards.
        setenv("TAVRIX_REGISTRY_DB", db.c_str(), 1);
        // The running process, ended before the file is read again: its
        // connection keeps its locks on the old file for as long as it lives.
        const int writer = Reap(Spawn([&] {
            if (WriteValue(path, "Before", 1) != ERROR_SUCCESS) {
                return 1;
            }
            // Happens between two calls of one process, while its connection to the old file is
            // still open. WriteValue has closed the key by then, but not the database.
            if (c.replace(db.c_str(), other.c_str()) != 0) {
                return 2;
            }
            const LONG corrupt = static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
            HKEY read = nullptr;
            const int readFailed =
                RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &read) == corrupt ? 0
                                                                                              : 16;
            // Each step that did not fail as damaged sets a bit of its own, so one exit status
            // names them all: 12 would mean that both later writes went through and the read
            // failed as it should.
            return readFailed | (WriteValue(path, "After", 2) == corrupt ? 0 : 4) |
                   (WriteValue(path, "Later", 3) == corrupt ? 0 : 8);
        }));
        EXPECT_EQ(writer, 0)
            << "4: the write after, 8: the next one, 16: the read before them did not fail";

        const int seen = Reap(Spawn([&] {
            HKEY key = OpenKey(path);
            // A missing key or value reads as -1 and sets no bit. After the rename exactly 1 is
            // expected, the other's value and none of ours. After the deletion or the cut it is 0,
            // since even the value committed before is gone.
            int found =
                (GetDword(key, "Other") == 7 ? 1 : 0) | (GetDword(key, "Before") >= 0 ? 2 : 0) |
                (GetDword(key, "After") >= 0 ? 4 : 0) | (GetDword(key, "Later") >= 0 ? 4 : 0);
            RegCloseKey(key);
            return found;
        }));
        EXPECT_EQ(seen, c.expected);
        // Both steps are needed to return to the usual database: the variable no longer names this
        // case's file, and the next call has to open a connection anew.
        unsetenv("TAVRIX_REGISTRY_DB");
        platform::CloseRegistryDatabase();
    }
}

TEST_F(RegistryTest, AFileThatIsNoDatabaseIsRefusedAndKept) {
    std::string bad = platform::TestStateFolder() + "/not-a-registry.db";
    const std::string garbage(4096, 'x');
    // The stream is a temporary, so it is closed at the end of this statement and all 4096 bytes
    // are in the file before the registry opens it.
    std::ofstream(bad) << garbage;
    setenv("TAVRIX_REGISTRY_DB", bad.c_str(), 1);
    // The path matters when a connection is opened, so the current one has to go before the new
    // setting can take effect.
    platform::CloseRegistryDatabase();
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    unsetenv("TAVRIX_REGISTRY_DB");
    platform::CloseRegistryDatabase();
    EXPECT_EQ(rc, ERROR_REGISTRY_CORRUPT);
    std::ifstream in(bad);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comparing every byte shows that the refused open did not turn the file into a new, empty
    // database.
    EXPECT_EQ(kept, garbage);
}

}  // namespace

namespace {

// Injected failures hit exactly the write or commit they name and change
// nothing; a group dropped after a failure is never committed by the close.
TEST_F(RegistryTest, InjectedFaultsFailTheNthWriteOrCommitAndADroppedGroupStaysUnwritten) {
    HKEY key = Create();
    ASSERT_EQ(SetDword(key, "Kept", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);

    // Counting starts with this call, so the writes made above do not matter: "First" is the first
    // write, "Second" the one that fails, and "Third" shows that the fault strikes once.
    platform::SetRegistryFaults({.failNthWrite = 2, .error = ERROR_WRITE_PROTECT});
    EXPECT_EQ(SetDword(key, "First", 1), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, "Second", 2), static_cast<LONG>(ERROR_WRITE_PROTECT));
    EXPECT_EQ(SetDword(key, "Third", 3), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key, "Second"), -1);

    // The commit fails once; without the drop the close would commit the
    // group anyway.
    platform::SetRegistryFaults({.failNthCommit = 1, .error = ERROR_REGISTRY_CORRUPT});
    EXPECT_EQ(RegFlushKey(key), static_cast<LONG>(ERROR_REGISTRY_CORRUPT));
    // The failed flush leaves the group in the handle. The discard empties it, so the close that
    // follows has nothing to commit and succeeds.
    EXPECT_EQ(platform::DiscardRegistryWrites(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    platform::SetRegistryFaults({});

    HKEY reader = OpenKey(KeyPath());
    // The value committed before the faults is untouched, while the two writes that had succeeded
    // within the dropped group are absent.
    EXPECT_EQ(GetDword(reader, "Kept"), 1);
    EXPECT_EQ(GetDword(reader, "First"), -1);
    EXPECT_EQ(GetDword(reader, "Third"), -1);
    RegCloseKey(reader);
    EXPECT_EQ(platform::DiscardRegistryWrites(reinterpret_cast<HKEY>(0x1234)),
              static_cast<LONG>(ERROR_INVALID_HANDLE));

    // A failed key creation leaves no key.
    platform::SetRegistryFaults({.failNthCommit = 1});
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (KeyPath() + "\\Sub").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &created, nullptr),
              static_cast<LONG>(ERROR_REGISTRY_IO_FAILED));
    platform::SetRegistryFaults({});
    EXPECT_EQ(OpenKey(KeyPath() + "\\Sub"), nullptr);
}

TEST_F(RegistryTest, ErrorTextsSayWhatIsWrongWithTheDatabase) {
    const std::string file = platform::RegistryDatabasePath();
    // Two rows share ERROR_REGISTRY_CORRUPT because its one text has to cover both causes, a
    // damaged file and a replaced one.
    struct Case {
        DWORD error;
        const char* words;
    } cases[] = {
        {ERROR_REGISTRY_CORRUPT, "is damaged"},
        {ERROR_REGISTRY_CORRUPT, "replaced while the program ran. Restart the station"},
        {ERROR_ACCESS_DENIED, "is refused"},
        {ERROR_WRITE_PROTECT, "is read-only"},
        {ERROR_PATH_NOT_FOUND, "is missing"},
        {ERROR_FILE_NOT_FOUND, "is missing"},
        {ERROR_BUSY, "is busy"},
        {ERROR_REGISTRY_IO_FAILED, "(error 1016)"},
    };
    for (const Case& c : cases) {
        const std::string text = platform::RegistryErrorText(static_cast<LONG>(c.error));
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        // Every text has to name the database file as well, so that whoever reads the message
        // knows which file to look at.
        EXPECT_NE(text.find(file), std::string::npos) << text;
    }
}

}  // namespace
