// Named pipes at their edges: a listener that stops accepting (its queue
// full) makes no caller wait, and stays its name's; two listeners of one
// name made at once, or one made while another ends, leave exactly one,
// reachable; listeners sharing the short folder under /tmp never remove
// it from under each other.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"
#include "win32/windows.h"

namespace {

using platform::PipeListener;

HANDLE OpenPipe(const std::string& name) {
    return CreateFileA(("\\\\.\\pipe\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// True when a client's connection waits at the listener now (a connect is
// queued before it returns).
bool Heard(const PipeListener& listener) {
    pollfd watched{listener.Descriptor(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

// Opens a client of name and tells whether it reached listener (whose
// waiting connections, such as a probe's, are taken first).
bool Reaches(const std::string& name, PipeListener& listener) {
    while (Heard(listener)) {
        listener.Accept();
    }
    HANDLE client = OpenPipe(name);
    if (client == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "a live listener's client got error " << GetLastError();
        return false;
    }
    const bool heard = Heard(listener);
    CloseHandle(client);
    return heard;
}

// A socket left at the name by a server that was killed: bound, never
// removed, nobody listening.
void LeaveStaleSocket(const std::string& name) {
    const std::string path = platform::PipeSocketPath(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Holds each of two threads here until both have come, so their next steps
// run at once.
void MeetTheOther(std::atomic<int>& come) {
    ++come;
    while (come < 2) {
    }
}

// Runs step on a thread of its own and waits for it: a step that hangs is
// reported instead of hanging the test, and then undone by `unblock`.
template <class T>
T WithinBound(std::function<T()> step, const std::function<void()>& unblock) {
    auto result = std::async(std::launch::async, std::move(step));
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the step still waits";
        unblock();
    }
    return result.get();
}

// A listener that never accepts, its queue full (16 waiting and one more,
// as Linux takes them): the next open answers ERROR_PIPE_BUSY at once, a
// second listener of the name ERROR_ALREADY_EXISTS (busy is alive: its name
// is kept); once it accepts, a new client reaches it; and an opened
// connection still waits for its message, as a blocking ReadFile does.
TEST(PipeTest, AListenerThatStopsAcceptingIsBusyAtOnceAndKeepsItsName) {
    DWORD error = ERROR_SUCCESS;
    auto listener = PipeListener::Create("Busy", &error);
    ASSERT_NE(listener, nullptr) << error;
    std::vector<HANDLE> clients;
    for (int i = 0; i < 17; ++i) {
        clients.push_back(OpenPipe("Busy"));
        ASSERT_NE(clients.back(), INVALID_HANDLE_VALUE) << i << ": " << GetLastError();
    }
    // Closing the listener wakes a connect that waits for it.
    const auto unblock = [&] { listener.reset(); };
    const DWORD busy = WithinBound<DWORD>(
        [] {
            HANDLE more = OpenPipe("Busy");
            const DWORD answer = more == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
            CloseHandle(more);
            return answer;
        },
        unblock);
    EXPECT_EQ(busy, ERROR_PIPE_BUSY);
    ASSERT_NE(listener, nullptr);
    const DWORD second = WithinBound<DWORD>(
        [] {
            DWORD e = ERROR_SUCCESS;
            return PipeListener::Create("Busy", &e) == nullptr ? e : ERROR_SUCCESS;
        },
        unblock);
    EXPECT_EQ(second, ERROR_ALREADY_EXISTS);
    ASSERT_NE(listener, nullptr);

    // Accepting takes the first client's connection and frees a place.
    auto connection = listener->Accept();
    ASSERT_NE(connection, nullptr);
    HANDLE late = OpenPipe("Busy");
    EXPECT_NE(late, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(late);

    std::thread server([&] {
        std::vector<uint8_t> request;
        bool truncated = false;
        ASSERT_TRUE(connection->Receive(&request, 16, &truncated));
        // Long enough for the client to be reading before the reply goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection->Send("pong", 4);
    });
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(clients[0], "ping", 4, &done, nullptr));
    char reply[8] = {};
    EXPECT_TRUE(ReadFile(clients[0], reply, sizeof reply, &done, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(reply, done), "pong");
    server.join();
    for (HANDLE client : clients) {
        CloseHandle(client);
    }
}

// Two listeners of one name made at once, over a free name and over a
// socket a killed server left: exactly one is made, the other answers
// ERROR_ALREADY_EXISTS, and a client reaches the one made.
TEST(PipeTest, TwoListenersOfOneNameMadeAtOnceAreOneAndItIsReached) {
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "over a stale socket" : "over a free name");
        for (int round = 0; round < 500; ++round) {
            const std::string name = "Twice";
            if (stale) {
                LeaveStaleSocket(name);
            }
            std::atomic<int> ready{0};
            std::unique_ptr<PipeListener> made[2];
            DWORD errors[2] = {ERROR_SUCCESS, ERROR_SUCCESS};
            auto make = [&](int k) {
                MeetTheOther(ready);
                made[k] = PipeListener::Create(name, &errors[k]);
            };
            std::thread first(make, 0);
            std::thread second(make, 1);
            first.join();
            second.join();
            ASSERT_EQ((made[0] != nullptr) + (made[1] != nullptr), 1)
                << "round " << round << ": errors " << errors[0] << ", " << errors[1];
            const int winner = made[0] ? 0 : 1;
            EXPECT_EQ(errors[1 - winner], ERROR_ALREADY_EXISTS);
            ASSERT_TRUE(Reaches(name, *made[winner])) << "round " << round;
        }
    }
}

// A listener ending removes only its own socket: one made under its name
// since (by hand here, then while it ends, over many rounds) stays
// reachable for as long as it lives.
TEST(PipeTest, AListenerEndingLeavesANewListenerOfItsNameReachable) {
    DWORD error = ERROR_SUCCESS;
    {
        auto old = PipeListener::Create("Heir", &error);
        ASSERT_NE(old, nullptr) << error;
        ASSERT_EQ(::unlink(platform::PipeSocketPath("Heir").c_str()), 0);
        auto heir = PipeListener::Create("Heir", &error);
        ASSERT_NE(heir, nullptr) << error;
        old.reset();
        EXPECT_TRUE(Reaches("Heir", *heir));
    }
    for (int round = 0; round < 2000; ++round) {
        auto old = PipeListener::Create("Heir", &error);
        ASSERT_NE(old, nullptr) << error;
        std::unique_ptr<PipeListener> heir;
        DWORD heirError = ERROR_SUCCESS;
        std::atomic<int> ready{0};
        std::thread ending([&] {
            MeetTheOther(ready);
            old.reset();
        });
        std::thread making([&] {
            MeetTheOther(ready);
            heir = PipeListener::Create("Heir", &heirError);
        });
        ending.join();
        making.join();
        if (heir == nullptr) {
            // Made while the old one still listened.
            ASSERT_EQ(heirError, ERROR_ALREADY_EXISTS) << "round " << round;
            continue;
        }
        ASSERT_TRUE(Reaches("Heir", *heir)) << "round " << round;
    }
}

// Pipes whose sockets do not fit the pipe folder share a short folder
// under /tmp, which goes with its last listener: listeners made and ended
// there on two threads at once are each made and reached, and the folder
// is gone once the last has ended.
TEST(PipeTest, ListenersSharingTheShortFolderUnderTmpAreAllMade) {
    const std::string names[] = {std::string(79, 'q') + "1", std::string(79, 'q') + "2"};
    const std::string socket = platform::PipeSocketPath(names[0]);
    ASSERT_EQ(socket.rfind("/tmp/tavrix-", 0), 0u) << socket;
    const std::string folder = socket.substr(0, socket.rfind('/'));
    std::atomic<int> ready{0};
    auto churn = [&](const std::string& name) {
        MeetTheOther(ready);
        for (int round = 0; round < 1000; ++round) {
            DWORD error = ERROR_SUCCESS;
            auto listener = PipeListener::Create(name, &error);
            ASSERT_NE(listener, nullptr) << "round " << round << ": error " << error;
            ASSERT_TRUE(Reaches(name, *listener)) << "round " << round;
        }
    };
    std::thread first(churn, names[0]);
    std::thread second(churn, names[1]);
    first.join();
    second.join();
    struct stat st {};
    EXPECT_NE(::lstat(folder.c_str(), &st), 0) << folder << " outlived its last listener";
}

}  // namespace
