// The device I/O service client against a scripted server on the service's
// pipe: replies of the wrong length or status never reach the caller's
// buffers, controls the pipe does not carry are never written, an
// impostor server hears nothing, and a pipe handle keeps getting pipe bytes
// after the service mode has gone off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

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
// reply; it records what it took.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Bytes> replies) {
        DWORD error = 0;
        listener_ = platform::PipeListener::Create(pipe::kPipeName, &error);
        EXPECT_NE(listener_, nullptr) << error;
        thread_ = std::thread([this, replies] {
            auto connection = listener_->Accept();
            for (const Bytes& reply : replies) {
                Bytes message;
                bool truncated = false;
                if (!connection || !connection->Receive(&message, 1 << 17, &truncated)) {
                    return;
                }
                received_.push_back(message);
                connection->Send(reply.data(), reply.size());
            }
        });
    }
    // Everything the client wrote; the client must have connected.
    std::vector<Bytes> Received() {
        thread_.join();
        return received_;
    }

private:
    std::unique_ptr<platform::PipeListener> listener_;
    std::thread thread_;
    std::vector<Bytes> received_;
};

Bytes Reply(uint8_t status, size_t payload, uint8_t fill = 0xA5) {
    Bytes reply(1 + payload, fill);
    reply[0] = status;
    return reply;
}

const Bytes kDone = {pipe::kStatusDone};
constexpr char kDevice[] = "\\\\.\\PhysicalDrive7";

class ServiceClientTest : public ::testing::Test {
protected:
    void SetUp() override { SetServiceMode(1); }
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
        ScriptedServer server({kDone, c.reply, kDone});
        HANDLE handle = ServiceCreateFile(kDevice);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        PassThroughRequest request{};
        std::memset(&request, 0x11, sizeof request);
        DWORD returned = 0;
        EXPECT_EQ(ServiceDeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH, &request, sizeof request,
                                         &request, sizeof request, &returned) != 0,
                  c.taken);
        auto* bytes = reinterpret_cast<uint8_t*>(&request);
        EXPECT_EQ(bytes[sizeof request - 1], c.taken ? 0xA5 : 0x11);
        EXPECT_EQ(returned, c.taken ? sizeof request : 0u);
        EXPECT_NE(ServiceCloseHandle(handle), 0);
        auto received = server.Received();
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
        Bytes buffer(sizeof(DirectPassThroughBlock) + 16 + 4, 0x11);
        DirectPassThroughBlock block{};
        block.header.DataIn = SCSI_IOCTL_DATA_IN;
        block.header.DataTransferLength = 16;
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
    SetServiceMode(0);
    uint8_t geometry[24] = {};
    DWORD returned = 0;
    EXPECT_NE(ServiceDeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry,
                                     sizeof geometry, &returned),
              0);
    EXPECT_EQ(returned, 24u);
    EXPECT_NE(ServiceCloseHandle(handle), 0);
    EXPECT_FALSE(IsServiceConnection(handle));
    auto received = server.Received();
    ASSERT_EQ(received.size(), 3u);
    Bytes query(1 + sizeof geometry, 0);
    query[0] = pipe::kDriveGeometry;
    EXPECT_EQ(received[1], query) << "the opcode and as many zeros as the output holds";
    EXPECT_EQ(received[2], Bytes{pipe::kClose});
}

TEST_F(ServiceClientTest, ARecordOpenedThroughTheServiceKeepsThePipeRoute) {
    RequestBlock block;
    ScriptedServer server({kDone, Reply(0, block.Size(), 0), kDone});
    DeviceRecord record{};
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
    platform::SetExpectedPipeServerUser(getuid() + 1);
    EXPECT_EQ(ServiceCreateFile(kDevice), INVALID_HANDLE_VALUE)
        << "no such device to open directly";
    EXPECT_EQ(GetServiceMode(), 0) << "as with no service at all";
    EXPECT_EQ(WaitServiceHelper(), 0);
    EXPECT_TRUE(server.Received().empty());
}

}  // namespace
