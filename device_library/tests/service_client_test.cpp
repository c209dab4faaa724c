// The device I/O service client against a scripted server on the service's
// pipe: replies of the wrong length or status never reach the caller's
// buffers, controls the pipe does not carry are never written, an
// impostor server hears nothing, and a pipe handle keeps getting pipe bytes
// after the service mode has gone off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device_io_pipe.h"
#include "platform/pipe.h"
#include "transport/command_frame.h"
#include "transport/service_client.h"
#include "win32/error.h"
#include "win32/ioctl.h"

namespace {

namespace pipe = platform::device_io_pipe;
using Bytes = std::vector<uint8_t>;
using namespace zorvex;

// Answers one connection: each message it takes gets the next scripted
// replies (none: it stays silent, two: a reply sent twice); once the
// script is done it goes on taking messages until the client hangs up. It
// records what it took.
class ScriptedServer {
public:
    // Shorthand for the common script of exactly one reply for each message.
    explicit ScriptedServer(std::vector<Bytes> replies) : ScriptedServer(Each(replies)) {}
    explicit ScriptedServer(std::vector<std::vector<Bytes>> script) {
        DWORD error = 0;
        // The pipe is created here and not on the thread, so a client may connect as soon as the
        // constructor returns.
        listener_ = platform::PipeListener::Create(pipe::kPipeName, &error);
        EXPECT_NE(listener_, nullptr) << error;
        // The script is captured by copy because the parameter is gone once the constructor
        // returns, while the thread goes on reading it.
        thread_ = std::thread([this, script] {
            auto connection = listener_->Accept();
            for (size_t i = 0; connection; ++i) {
                Bytes message;
                bool truncated = false;
                if (!connection->Receive(&message, 1 << 17, &truncated)) {
                    break;
                }
                received_.push_back(message);
                // Past the end of the script the empty vector makes the loop send nothing. The
                // conditional yields a vector by value, and the range-for keeps that temporary
                // alive until the loop ends.
                for (const Bytes& reply : i < script.size() ? script[i] : std::vector<Bytes>{}) {
                    connection->Send(reply.data(), reply.size());
                }
                // True for one message only, since i just grows; a second set_value on the same
                // promise would throw. With an empty script it would never be true.
                if (i + 1 == script.size()) {
                    sent_.set_value();
                }
            }
        });
    }
    // Returns once the script's last replies are sent. (No platform call
    // on the server's thread: it would count for virtual time while it
    // waits for the client outside the platform.)
    void AwaitScript() { sent_.get_future().wait(); }
    // Everything the client wrote; the client must have connected and
    // hung up.
    std::vector<Bytes> Received() {
        // The join is what allows received_ to be read without a lock: the thread has finished
        // writing by then. A test calls this once, and must do so before the server is destroyed,
        // because destroying a thread that is still joinable ends the process.
        thread_.join();
        return received_;
    }

private:
    static std::vector<std::vector<Bytes>> Each(const std::vector<Bytes>& replies) {
        std::vector<std::vector<Bytes>> script;
        for (const Bytes& reply : replies) {
            script.push_back({reply});
        }
        return script;
    }

    std::promise<void> sent_;
    std::unique_ptr<platform::PipeListener> listener_;
    std::thread thread_;
    std::vector<Bytes> received_;
};

// Builds the status byte followed by payload bytes of one fill value. The caller's buffers hold
// another value beforehand, so a single byte shows whether the reply was copied.
Bytes Reply(uint8_t status, size_t payload, uint8_t fill = 0xA5) {
    Bytes reply(1 + payload, fill);
    reply[0] = status;
    return reply;
}

const Bytes kDone = {pipe::kStatusDone};
// An array and not a pointer, so sizeof counts the closing zero that is sent with the path.
constexpr char kDevice[] = "\\\\.\\PhysicalDrive7";

class ServiceClientTest : public ::testing::Test {
protected:
    // Set again for each test because the mode is shared state and some tests below switch it off
    // or see it go off.
    void SetUp() override { SetServiceMode(1); }
    // The expected user is shared state too; left set, it would make the client turn away the
    // servers of later tests.
    void TearDown() override { platform::SetExpectedPipeServerUser(std::nullopt); }
};

TEST_F(ServiceClientTest, PassThroughRepliesAreTakenOnlyWhole) {
    struct Case {
        const char* name;
        Bytes reply;
        bool taken;
    };
    const Case cases[] = {
        {"whole", Reply(0, sizeof(PassThroughRequest)), true},
        {"short", Reply(0, 100), false},
        {"long", Reply(0, sizeof(PassThroughRequest) + 8), false},
        {"failed status", Reply(1, sizeof(PassThroughRequest)), false},
        {"status alone", Reply(0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply = c.reply;
        // The reply that is a status alone has no room for a header and is left as it is.
        if (reply.size() > 1 + sizeof(SCSI_PASS_THROUGH)) {
            // The service answers with the header it was sent.
            std::memset(reply.data() + 1, 0x11, sizeof(SCSI_PASS_THROUGH));
        }
        ScriptedServer server({kDone, reply, kDone});
        HANDLE handle = ServiceCreateFile(kDevice);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        PassThroughRequest request{};
        // The header goes out as all 0x11, the same bytes the scripted reply returns, so the reply
        // counts as the answer to this request and only its length or status decides whether it is
        // taken.
        std::memset(&request, 0x11, sizeof request);
        DWORD returned = 0;
        EXPECT_EQ(ServiceDeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH, &request, sizeof request,
                                         &request, sizeof request, &returned) != 0,
                  c.taken);
        auto* bytes = reinterpret_cast<uint8_t*>(&request);
        // The last byte lies past the header, so it turns to 0xA5 only when the payload was copied
        // in; after a refusal the whole request should still read 0x11.
        EXPECT_EQ(bytes[sizeof request - 1], c.taken ? 0xA5 : 0x11);
        EXPECT_EQ(returned, c.taken ? sizeof request : 0u);
        EXPECT_NE(ServiceCloseHandle(handle), 0);
        auto received = server.Received();
        // Three messages in every case: a reply of the wrong length or status fails the call but
        // leaves the connection open, so the close request is still written.
        ASSERT_EQ(received.size(), 3u);
        Bytes open(1 + sizeof kDevice, pipe::kOpen);
        std::memcpy(open.data() + 1, kDevice, sizeof kDevice);
        EXPECT_EQ(received[0], open) << "0, the path and its zero";
        EXPECT_EQ(received[1].size(), 1 + sizeof request);
        EXPECT_EQ(received[1][0], pipe::kPassThrough);
        EXPECT_EQ(received[2], Bytes{pipe::kClose});
    }
}

TEST_F(ServiceClientTest, DirectRepliesNeverCarryMoreThanAsked) {
    struct Case {
        const char* name;
        uint32_t answeredLength;  // the DataTransferLength the reply's block says
        size_t data;              // data bytes after the block
        bool taken;
    };
    // 16 bytes are asked for in each case. A reply of 8 with 8 data bytes is taken, but a block
    // that claims 64, or 32 bytes of data behind a block that says 16, is refused as a whole.
    const Case cases[] = {
        {"as asked", 16, 16, true},
        {"less", 8, 8, true},
        {"block claims more", 64, 16, false},
        {"more data", 16, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectPassThroughBlock answered{};
        answered.header.DataIn = SCSI_IOCTL_DATA_IN;
        answered.header.DataTransferLength = c.answeredLength;
        answered.header.DataBuffer = 0x7777;  // the service's, never taken
        Bytes reply = Reply(0, sizeof answered + c.data, 0xC3);
        std::memcpy(reply.data() + 1, &answered, sizeof answered);
        ScriptedServer server({kDone, reply, kDone});
        HANDLE handle = ServiceCreateFile(kDevice);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Room for the block, the 16 bytes asked for and 4 spare bytes, all 0x11, so that a copy
        // running past the data would be seen.
        Bytes buffer(sizeof(DirectPassThroughBlock) + 16 + 4, 0x11);
        DirectPassThroughBlock block{};
        block.header.DataIn = SCSI_IOCTL_DATA_IN;
        block.header.DataTransferLength = 16;
        // In the caller's buffer this field is an offset from its start, here directly behind the
        // block.
        block.header.DataBuffer = sizeof block;
        std::memcpy(buffer.data(), &block, sizeof block);
        DWORD returned = 0;
        EXPECT_EQ(ServiceDeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), buffer.data(),
                                         static_cast<DWORD>(buffer.size()), &returned) != 0,
                  c.taken);
        std::memcpy(&block, buffer.data(), sizeof block);
        EXPECT_EQ(block.header.DataBuffer, sizeof block) << "the caller's data offset stays";
        EXPECT_EQ(buffer[sizeof block], c.taken ? 0xC3 : 0x11);
        EXPECT_EQ(buffer[sizeof block + 16], 0x11) << "nothing past the data asked for";
        ServiceCloseHandle(handle);
        auto received = server.Received();
        // At least the open and the request; whether a close followed is left open here.
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(received[1].size(), 1 + sizeof block) << "data in: the block alone goes out";
    }
}

TEST_F(ServiceClientTest, ControlsThePipeDoesNotCarryAreNeverWritten) {
    ScriptedServer server({kDone, kDone});
    HANDLE handle = ServiceCreateFile(kDevice);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    uint8_t out[64] = {};
    DWORD returned = 0;
    // Fails on the client's side: the second scripted reply is there for the close, and the record
    // below shows nothing between the open and the close.
    EXPECT_EQ(ServiceDeviceIoControl(handle, IOCTL_DISK_PERFORMANCE, nullptr, 0, out, sizeof out,
                                     &returned),
              0);
    ServiceCloseHandle(handle);
    auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1], Bytes{pipe::kClose});
}

TEST_F(ServiceClientTest, APipeHandleStaysAPipeHandleWhenTheModeGoesOff) {
    ScriptedServer server({kDone, Reply(0, 24), kDone});
    HANDLE handle = ServiceCreateFile(kDevice);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(IsServiceConnection(handle));
    // Switched off after the open. The handle itself has to remember that it is a pipe, because
    // the mode no longer says so.
    SetServiceMode(0);
    uint8_t geometry[24] = {};
    DWORD returned = 0;
    EXPECT_NE(ServiceDeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry,
                                     sizeof geometry, &returned),
              0);
    EXPECT_EQ(returned, 24u);
    EXPECT_NE(ServiceCloseHandle(handle), 0);
    // Closing also makes the client forget the handle, so its value no longer counts as a service
    // connection.
    EXPECT_FALSE(IsServiceConnection(handle));
    auto received = server.Received();
    ASSERT_EQ(received.size(), 3u);
    Bytes query(1 + sizeof geometry, 0);
    query[0] = pipe::kDriveGeometry;
    EXPECT_EQ(received[1], query) << "the opcode and as many zeros as the output holds";
    EXPECT_EQ(received[2], Bytes{pipe::kClose});
}

TEST_F(ServiceClientTest, ARecordOpenedThroughTheServiceKeepsThePipeRoute) {
    // Declared before the server because its size sets the length of the scripted reply.
    RequestBlock block;
    ScriptedServer server({kDone, Reply(0, block.Size(), 0), kDone});
    DeviceRecord record{};
    // The record notes the route it was opened by, and both the request and the close below follow
    // that note, not the current mode.
    ASSERT_TRUE(OpenRecordDevice(record, kDevice, CommandRoute::ServicePipe));
    EXPECT_EQ(record.commandRoute, CommandRoute::ServicePipe);
    SetServiceMode(0);  // decides new opens only
    EXPECT_EQ(SendRequest(record, block), 1);
    EXPECT_TRUE(CloseDeviceHandle(record));
    auto received = server.Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1][0], pipe::kPassThrough);
    EXPECT_EQ(received[2], Bytes{pipe::kClose});
}

TEST_F(ServiceClientTest, AServerOfAnotherUserHearsNothing) {
    ScriptedServer server({kDone});
    // The scripted server runs inside this process and so under getuid(); adding one names a user
    // it can't be.
    platform::SetExpectedPipeServerUser(getuid() + 1);
    EXPECT_EQ(ServiceCreateFile(kDevice), INVALID_HANDLE_VALUE)
        << "no such device to open directly";
    // The refused server turns the mode from 1 to 0. A service that merely falls silent leaves it
    // at 1, as the time-out test shows.
    EXPECT_EQ(GetServiceMode(), 0) << "as with no service at all";
    EXPECT_EQ(WaitServiceHelper(), 0);
    EXPECT_TRUE(server.Received().empty());
}

// A pass-through block of one command with its own time-out.
PassThroughRequest Command(uint8_t opcode, ULONG timeOutSeconds = 1) {
    PassThroughRequest request{};
    request.header.Length = sizeof request.header;
    request.header.CdbLength = 10;
    request.header.Cdb[0] = opcode;
    request.header.TimeOutValue = timeOutSeconds;
    return request;
}

// The service's good answer to it: the block as sent, after status 0.
Bytes Answer(const PassThroughRequest& request) {
    Bytes reply(1 + sizeof request, pipe::kStatusDone);
    std::memcpy(reply.data() + 1, &request, sizeof request);
    return reply;
}

// Passes one block as both input and output, so a good answer overwrites the request in place and
// a failed call can be checked for leaving it alone.
bool PassThrough(HANDLE handle, PassThroughRequest* request) {
    DWORD returned = 0;
    return ServiceDeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH, request, sizeof *request,
                                  request, sizeof *request, &returned) != 0;
}

bool Geometry(HANDLE handle) {
    uint8_t geometry[24] = {};
    DWORD returned = 0;
    return ServiceDeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry,
                                  sizeof geometry, &returned) != 0;
}

// Asks for 16 bytes with the data area directly behind the block, as the offset in DataBuffer
// says.
bool Direct(HANDLE handle, ULONG timeOutSeconds) {
    Bytes buffer(sizeof(DirectPassThroughBlock) + 16, 0);
    DirectPassThroughBlock block{};
    block.header.DataIn = SCSI_IOCTL_DATA_IN;
    block.header.DataTransferLength = 16;
    block.header.DataBuffer = sizeof block;
    block.header.TimeOutValue = timeOutSeconds;
    std::memcpy(buffer.data(), &block, sizeof block);
    DWORD returned = 0;
    return ServiceDeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &returned) != 0;
}

class SilentServiceTest : public ServiceClientTest {
protected:
    // The virtual clock lets the test below demand exact waits in microseconds, which real time
    // would not give. It starts after the base set-up and is taken down before the base tear-down.
    void SetUp() override {
        ServiceClientTest::SetUp();
        platform::UseVirtualClock(1700000000000000);
    }
    void TearDown() override {
        platform::UseRealClock();
        ServiceClientTest::TearDown();
    }
};

// A service that stops answering costs each request its own time-out on
// the platform clock; the connection then fails at once without writing,
// and is closed without a close request, since the service may still be
// carrying out the command it was given.
TEST_F(SilentServiceTest, EachRequestWaitsItsTimeOutAndTheConnectionIsGivenUp) {
    enum class Silent { Open, PassThrough, Direct, Geometry, Close };
    struct Case {
        const char* name;
        Silent at;
        int64_t waitMicros;
    };
    // The pass-through waits are the request's own time-out plus 5 seconds: 7 s gives 12,000,000
    // microseconds and 2 s gives 7,000,000. Open and geometry carry no time-out of their own and
    // wait 30 s, a close 5 s.
    const Case cases[] = {
        {"open", Silent::Open, 30'000'000},
        {"pass-through, 7 s of its own", Silent::PassThrough, 12'000'000},
        {"direct pass-through, 2 s of its own", Silent::Direct, 7'000'000},
        {"geometry", Silent::Geometry, 30'000'000},
        {"close", Silent::Close, 5'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Bytes>> script;
        // Unless the open itself is the silent step, it needs a good reply first. The empty entry
        // then takes one more message without answering, so the script's length, 1 or 2, is also
        // the number of messages the server should get.
        if (c.at != Silent::Open) {
            script.push_back({kDone});
        }
        script.push_back({});
        ScriptedServer server(script);
        int64_t start = platform::MonotonicMicros();
        HANDLE handle = ServiceCreateFile(kDevice);
        if (c.at == Silent::Open) {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE) << "no direct open after a time-out";
        } else {
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
            // Measured afresh, because here the open was answered and only the silent request's
            // wait should count.
            start = platform::MonotonicMicros();
            PassThroughRequest request = Command(0x28, 7);
            bool answered = c.at == Silent::PassThrough ? PassThrough(handle, &request)
                            : c.at == Silent::Direct    ? Direct(handle, 2)
                            : c.at == Silent::Geometry  ? Geometry(handle)
                                                        : ServiceCloseHandle(handle) != 0;
            EXPECT_FALSE(answered);
        }
        EXPECT_EQ(platform::MonotonicMicros() - start, c.waitMicros);
        // After a silent request the handle still exists but its connection is dead: the next call
        // fails with no wait, and the close reports failure because no close request is sent. A
        // silent open gave no handle and a silent close has already used it up, so both are
        // skipped.
        if (c.at != Silent::Open && c.at != Silent::Close) {
            start = platform::MonotonicMicros();
            EXPECT_FALSE(Geometry(handle));
            EXPECT_EQ(platform::MonotonicMicros() - start, 0) << "at once";
            EXPECT_EQ(ServiceCloseHandle(handle), 0);
        }
        EXPECT_FALSE(IsServiceConnection(handle));
        // A time-out does not switch the service mode off, so later opens would still go to the
        // service.
        EXPECT_EQ(GetServiceMode(), 1);
        EXPECT_EQ(server.Received().size(), script.size())
            << "nothing written after the silence, not even the close";
    }
}

// A reply the service sent twice puts every later reply one step late:
// the copy waiting before the next request is written, or a reply that
// carries another command block, fails the call and drops the connection.
TEST_F(ServiceClientTest, AReplyOutOfStepFailsTheCallAndDropsTheConnection) {
    const PassThroughRequest status = Command(0x03);  // repeated status reads send one block
    const PassThroughRequest other = Command(0x12);
    struct Case {
        const char* name;
        std::vector<Bytes> firstReplies;
        bool firstTaken;
        PassThroughRequest second;
    };
    // In the second case both commands are the same, so comparing blocks could not tell the stale
    // copy from a fresh answer; finding it before the write does. In the third the very first
    // reply carries opcode 0x12 where 0x03 was sent, so already the first call fails.
    const Case cases[] = {
        {"doubled, then another command", {Answer(status), Answer(status)}, true, other},
        {"doubled, then the same command", {Answer(status), Answer(status)}, true, status},
        {"the answer to another command", {Answer(other)}, false, status},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The open gets its one reply, and the first request gets all of the case's replies at
        // once.
        ScriptedServer server(std::vector<std::vector<Bytes>>{{kDone}, c.firstReplies});
        HANDLE handle = ServiceCreateFile(kDevice);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        PassThroughRequest first = status;
        EXPECT_EQ(PassThrough(handle, &first), c.firstTaken);
        // Waits until the second copy is in the pipe. Without this the next request could be
        // written before the copy arrived, and the outcome would depend on timing.
        server.AwaitScript();
        PassThroughRequest second = c.second;
        EXPECT_FALSE(PassThrough(handle, &second));
        EXPECT_EQ(std::memcmp(&second, &c.second, sizeof second), 0) << "the block as it was";
        // The connection is gone by now, so an unrelated query fails as well, and the count below
        // shows that neither it nor the close was written.
        EXPECT_FALSE(Geometry(handle));
        EXPECT_EQ(ServiceCloseHandle(handle), 0);
        std::vector<Bytes> received = server.Received();
        ASSERT_EQ(received.size(), 2u) << "the open and the first request alone";
        // The message starts with the pipe's own opcode byte, so the command block's fields lie
        // one further along; 0x03 shows that this is the first request.
        EXPECT_EQ(received[1][1 + offsetof(SCSI_PASS_THROUGH, Cdb)], 0x03);
    }
}

// Disk queries: a fixed block comes back whole, a layout with every
// partition entry its count states; anything shorter fails and leaves the
// caller's buffer as it was.
TEST_F(ServiceClientTest, DiskQueryRepliesShorterThanTheirBlocksFail) {
    struct Case {
        const char* name;
        DWORD code;
        size_t payload;
        size_t countAt;  // where the layout's partition count lies
        DWORD count;
        bool taken;
    };
    // The least lengths are 24 and 32 bytes for the fixed blocks, 8 + 32n for a layout of n
    // entries and 48 + 144n for the extended one. Two layout entries need 72 bytes, so 71 fails;
    // one extended entry needs 192, so 191 fails. The last reply fills the caller's 1536 bytes,
    // yet has room for ten entries while its count states 0xFFFFFFFF.
    const Case cases[] = {
        {"geometry whole", IOCTL_DISK_GET_DRIVE_GEOMETRY, 24, 0, 0, true},
        {"geometry short", IOCTL_DISK_GET_DRIVE_GEOMETRY, 23, 0, 0, false},
        {"geometry ex whole", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 32, 0, 0, true},
        {"geometry ex short", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 31, 0, 0, false},
        {"layout, two entries", IOCTL_DISK_GET_DRIVE_LAYOUT, 8 + 2 * 32, 0, 2, true},
        {"layout, an entry short", IOCTL_DISK_GET_DRIVE_LAYOUT, 8 + 2 * 32 - 1, 0, 2, false},
        {"layout, its head short", IOCTL_DISK_GET_DRIVE_LAYOUT, 7, 0, 0, false},
        {"layout ex, one entry", IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 48 + 144, 4, 1, true},
        {"layout ex, an entry short", IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 48 + 143, 4, 1, false},
        {"layout ex, a count past the reply", IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 1536, 4, 0xFFFFFFFF,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply = Reply(0, c.payload, 0x5A);
        // Cases with a count of 0 keep the fill bytes: the geometry blocks have no count, and the
        // 7-byte head is too short whatever it says.
        if (c.count != 0) {
            // The 1 skips the status byte, since countAt is measured from the start of the
            // payload.
            std::memcpy(reply.data() + 1 + c.countAt, &c.count, sizeof c.count);
        }
        ScriptedServer server({kDone, reply, kDone});
        HANDLE handle = ServiceCreateFile(kDevice);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        Bytes out(1536, 0x11);
        DWORD returned = 0;
        EXPECT_EQ(ServiceDeviceIoControl(handle, c.code, nullptr, 0, out.data(),
                                         static_cast<DWORD>(out.size()), &returned) != 0,
                  c.taken);
        EXPECT_EQ(returned, c.taken ? c.payload : 0u);
        // The last byte the payload would reach, index 23 for a whole geometry, shows that a good
        // reply was copied to its end and a short one not at all.
        EXPECT_EQ(out[c.payload - 1], c.taken ? 0x5A : 0x11);
        EXPECT_NE(ServiceCloseHandle(handle), 0) << "a short reply leaves the connection in step";
        // Called for its join alone; what the client wrote is not examined here.
        server.Received();
    }
}

}  // namespace
