// The device I/O service over its pipe, byte for byte: a connection bound
// to a disk carries each relayed request and hangs up after a close; bad,
// unbound and refused requests fail with a status; the service can be
// absent; the client side can tell who the server is, and a pipe folder
// too long for a socket address still works.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "emulator/bench.h"
#include "emulator/device_io_service.h"
#include "platform/device_io_pipe.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/test_state.h"
#include "walk.h"

namespace {

namespace wire = platform::device_io_pipe;
using Bytes = std::vector<uint8_t>;

// Talks to the service as a client would, through Win32 file calls on the pipe, and checks the
// status byte that leads each reply and the data behind it. The builders make one request each,
// Exchange sends it and reads the answer, and the fixture supplies a disk whose first sector
// carries this signature, so that a reply can be traced back to that disk. The fixture leaves the
// service stopped; each test starts it when it needs it. A connection must open a disk before
// other requests succeed, and that binding lasts for the connection.
constexpr uint32_t kSignature = 0xCAFE1234;

// A failure comes back as INVALID_HANDLE_VALUE with the last error untouched, which the tests read
// right after.
HANDLE OpenPipe() {
    return CreateFileA(wire::kPipePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// One request and its reply, read into room bytes; nullopt when either fails.
std::optional<Bytes> Exchange(HANDLE pipe, const Bytes& request, size_t room) {
    DWORD done = 0;
    if (!WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &done, nullptr)) {
        return std::nullopt;
    }
    Bytes reply(room);
    if (!ReadFile(pipe, reply.data(), static_cast<DWORD>(room), &done, nullptr)) {
        return std::nullopt;
    }
    // Cut to what really arrived, so callers can tell a lone failure status from a full reply by
    // its size.
    reply.resize(done);
    return reply;
}

Bytes OpenRequest(const std::string& path) {
    // The zero fill supplies the terminator: a path of 3 characters makes a request of 5 bytes.
    Bytes request(path.size() + 2, 0);  // the opcode, the path, its terminator
    request[0] = wire::kOpen;
    std::memcpy(request.data() + 1, path.data(), path.size());
    return request;
}

// The standard 592-byte pass-through request for a standard INQUIRY.
Bytes InquiryRequest() {
    PassThroughRequest r{};
    r.header.Length = sizeof r.header;
    r.header.CdbLength = 6;
    r.header.SenseInfoLength = 32;
    r.header.DataIn = SCSI_IOCTL_DATA_IN;
    r.header.DataTransferLength = 36;
    r.header.TimeOutValue = 30;
    // Data and sense are given as offsets into the block rather than pointers, so the whole
    // request can travel through the pipe and the reply comes back in the same shape.
    r.header.DataBufferOffset = offsetof(PassThroughRequest, data);
    r.header.SenseInfoOffset = offsetof(PassThroughRequest, sense);
    r.header.Cdb[0] = 0x12;
    r.header.Cdb[4] = 36;
    Bytes request{wire::kPassThrough};
    // The opcode comes first, making 1 + 592 = 593 bytes, the length the service later reports for
    // this request.
    request.resize(1 + sizeof r);
    std::memcpy(request.data() + 1, &r, sizeof r);
    return request;
}

// A direct READ(10) of sector 0, asking for length bytes.
Bytes DirectRead(uint32_t length) {
    wire::DirectRequestHead head{};
    head.opcode = wire::kPassThroughDirect;
    SCSI_PASS_THROUGH_DIRECT& h = head.block.header;
    h.Length = sizeof h;
    h.CdbLength = 10;
    h.SenseInfoLength = 32;
    h.DataIn = SCSI_IOCTL_DATA_IN;
    h.DataTransferLength = length;
    h.TimeOutValue = 30;
    h.DataBuffer = 0xDEADBEEF;  // the client's own pointer; the service ignores it
    h.SenseInfoOffset = offsetof(DirectPassThroughBlock, sense);
    h.Cdb[0] = 0x28;
    // The block asks for one sector whatever length says, so only 512 matches it.
    h.Cdb[8] = 1;
    Bytes request(sizeof head);
    std::memcpy(request.data(), &head, sizeof head);
    return request;
}

// The request is padded to the size of the largest reply, one status byte and room bytes of
// output. That is how the service learns the client's room: 8 bytes are too few for a geometry,
// which needs 24.
Bytes Query(uint8_t opcode, size_t room) {
    Bytes request(1 + room, 0);
    request[0] = opcode;
    return request;
}

struct ServiceTest : ::testing::Test {
    ServiceTest()
        : bench(emulator::StationBench({[] {
              emulator::UsbDiskSpec spec;
              spec.serial = "SN1";
              return emulator::MakeUsbDisk(spec);
          }})) {
        disk = walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0);
        HANDLE h = walk::Open(disk);
        uint8_t mbr[512] = {};
        // The disk signature sits at offset 440 of an MBR, and 55h AAh in the last two bytes marks
        // the sector as one. Without the mark the layout query would have no MBR to take a
        // signature from.
        std::memcpy(mbr + 440, &kSignature, 4);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        DWORD done = 0;
        WriteFile(h, mbr, 512, &done, nullptr);
        CloseHandle(h);
    }
    // The expected user is held outside the fixture, so it is cleared here before it can affect
    // the next test.
    ~ServiceTest() override { platform::SetExpectedPipeServerUser(std::nullopt); }

    emulator::Bench bench;
    // Declared after the bench and so destroyed before it: the service never outlives the disks it
    // serves.
    emulator::DeviceIoService service;
    std::string disk;
};

// The steps share one connection and their order matters. The first pass-through fails because no
// disk is bound yet, the second open fails because one is, and the later steps show that neither
// refusal ended the connection or the binding. Close has to be last, since the service hangs up
// after it.
TEST_F(ServiceTest, ConnectionCarriesEachRequestToItsDiskAndHangsUpAfterClose) {
    ASSERT_TRUE(service.Start());
    HANDLE pipe = OpenPipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);

    // Filled by the layout step through its capture and compared once the loop is done.
    uint32_t signature = 0;
    struct Step {
        const char* what;
        Bytes request;
        size_t room;
        size_t replyLength;
        uint8_t status;
        std::function<void(const Bytes&)> check;
    } steps[] = {
        {"unbound", InquiryRequest(), 593, 1, wire::kStatusFailed, nullptr},
        {"open", OpenRequest(disk), 1, 1, wire::kStatusDone, nullptr},
        {"open again", OpenRequest(disk), 1, 1, wire::kStatusFailed, nullptr},
        {"pass-through", InquiryRequest(), 593, 593, wire::kStatusDone,
         [](const Bytes& r) {
             // Offsets count from the status byte: 1 skips it, and 2 is where the status lies in
             // the pass-through header.
             EXPECT_EQ(r[1 + 2], 0) << "ScsiStatus";
             // The data area starts 80 bytes into the block, and the vendor name 8 bytes into the
             // INQUIRY answer.
             EXPECT_EQ(std::string(r.begin() + 1 + 80 + 8, r.begin() + 1 + 80 + 14), "Tavrix");
         }},
        {"layout", Query(wire::kDriveLayoutEx, 1536), 1537, 1 + 48 + 4 * 144, wire::kStatusDone,
         [&](const Bytes& r) { std::memcpy(&signature, r.data() + 1 + 8, 4); }},
        {"geometry", Query(wire::kDriveGeometry, 24), 25, 25, wire::kStatusDone,
         [](const Bytes& r) {
             // Copied out because the structure starts one byte into the reply, where it need not
             // be aligned.
             DISK_GEOMETRY g;
             std::memcpy(&g, r.data() + 1, sizeof g);
             EXPECT_EQ(g.BytesPerSector, 512u);
         }},
        {"geometry without room", Query(wire::kDriveGeometry, 8), 9, 1, wire::kStatusFailed,
         nullptr},
        {"direct read", DirectRead(512), 1 + 80 + 512, 1 + 80 + 512, wire::kStatusDone,
         [](const Bytes& r) {
             uint32_t s = 0;
             // The sector follows the 80-byte block, so the signature is 440 bytes beyond that.
             std::memcpy(&s, r.data() + 1 + 80 + 440, 4);
             EXPECT_EQ(s, kSignature);
         }},
        {"direct too long", DirectRead(wire::kDirectTransferLimit), 100, 1, wire::kStatusFailed,
         nullptr},
        {"unknown opcode", Bytes{77, 0, 0}, 10, 1, wire::kStatusFailed, nullptr},
        {"close", Bytes{wire::kClose}, 1, 1, wire::kStatusDone, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::optional<Bytes> reply = Exchange(pipe, step.request, step.room);
        ASSERT_TRUE(reply);
        // A failed request is answered by its status byte alone, however much room the client
        // offered.
        ASSERT_EQ(reply->size(), step.replyLength);
        EXPECT_EQ((*reply)[0], step.status);
        if (step.check) {
            step.check(*reply);
        }
    }
    EXPECT_EQ(signature, kSignature);
    uint8_t byte = 0;
    DWORD done = 0;
    EXPECT_FALSE(ReadFile(pipe, &byte, 1, &done, nullptr)) << "the service hung up";
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(pipe);

    std::vector<std::pair<uint8_t, size_t>> seen = service.Requests();
    // Refused and unknown requests are recorded too, so positions in the list match those in the
    // table.
    ASSERT_EQ(seen.size(), std::size(steps));
    EXPECT_EQ(seen[3], (std::pair<uint8_t, size_t>{wire::kPassThrough, 593}));
    EXPECT_EQ(seen[4], (std::pair<uint8_t, size_t>{wire::kDriveLayoutEx, 1537}));
}

TEST_F(ServiceTest, RefusalsAndAnAbsentService) {
    EXPECT_EQ(OpenPipe(), INVALID_HANDLE_VALUE) << "not started";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(service.Start());
    // A second service in the same process cannot take the pipe while the first one holds it.
    EXPECT_FALSE(emulator::DeviceIoService().Start()) << "one server per pipe";

    struct Case {
        const char* what;
        bool refuseOpen;
        Bytes request;
    } cases[] = {
        {"no such device", false, OpenRequest("\\\\.\\NoSuchDevice")},
        {"path not terminated", false, Bytes{wire::kOpen, 'a', 'b'}},
        {"path too long", false, OpenRequest(std::string(wire::kMaxPathLength + 1, 'x'))},
        {"refused open", true, OpenRequest(disk)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator::DeviceIoService::Faults faults;
        faults.refuseOpen = c.refuseOpen;
        service.SetFaults(faults);
        // Each case gets its own connection, so a refusal cannot colour the next case.
        HANDLE pipe = OpenPipe();
        EXPECT_EQ(Exchange(pipe, c.request, 1), Bytes{wire::kStatusFailed});
        CloseHandle(pipe);
    }

    // A fresh set of faults also lifts refuseOpen, which the last case left on and which would
    // make the open below fail.
    emulator::DeviceIoService::Faults faults;
    faults.failedOpcodes = {wire::kDriveGeometry};
    service.SetFaults(faults);
    HANDLE pipe = OpenPipe();
    ASSERT_EQ(Exchange(pipe, OpenRequest(disk), 1), Bytes{wire::kStatusDone});
    EXPECT_EQ(Exchange(pipe, Query(wire::kDriveGeometry, 24), 25), Bytes{wire::kStatusFailed});
    // The fault hits just the opcode it names; the neighbouring query still answers with 1 + 32
    // bytes on the same connection.
    EXPECT_EQ(Exchange(pipe, Query(wire::kDriveGeometryEx, 32), 33)->size(), 33u);

    // A client left connected when the service stops finds the pipe broken.
    service.Stop();
    DWORD done = 0;
    uint8_t byte = wire::kClose;
    // Either call may be the one to notice the broken pipe, so the pair is judged together. The
    // short circuit skips the read when the write fails, keeping that call's last error for the
    // next check.
    EXPECT_FALSE(WriteFile(pipe, &byte, 1, &done, nullptr) &&
                 ReadFile(pipe, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(pipe);
    EXPECT_EQ(OpenPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ServiceTest, ClientTellsWhoTheServerIsAndRefusesAnotherUser) {
    ASSERT_TRUE(service.Start());
    HANDLE pipe = OpenPipe();
    platform::PipePeer peer{};
    ASSERT_TRUE(platform::GetPipePeer(pipe, &peer));
    // The service runs inside the test's own process, so the peer is the test itself.
    EXPECT_EQ(peer.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(peer.uid, geteuid());
    EXPECT_TRUE(platform::PipeServerTrusted(pipe));

    // Any id other than the server's will do; the server has not changed, only whom the client
    // expects.
    platform::SetExpectedPipeServerUser(geteuid() + 1);
    EXPECT_FALSE(platform::PipeServerTrusted(pipe));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(pipe);

    HANDLE file = CreateFileA((platform::TestStateFolder() + "/plain").c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_FALSE(platform::GetPipePeer(file, &peer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
}

TEST_F(ServiceTest, PipeFolderTooLongForASocketAddressAndOneOthersMayEnter) {
    // The 120-character name alone is longer than a socket address can hold, which forces the
    // short folder under /tmp.
    std::string longFolder = platform::TestStateFolder() + "/" + std::string(120, 'p');
    setenv("TAVRIX_PIPE_DIR", longFolder.c_str(), 1);
    std::string path = platform::PipeSocketPath(wire::kPipeName);
    EXPECT_EQ(path.rfind("/tmp/tavrix-", 0), 0u) << path;
    // A Linux socket address has 108 bytes for the path, one of them for the terminator.
    EXPECT_LE(path.size(), 107u);
    ASSERT_TRUE(service.Start());
    HANDLE pipe = OpenPipe();
    EXPECT_EQ(Exchange(pipe, OpenRequest(disk), 1), Bytes{wire::kStatusDone});
    CloseHandle(pipe);
    service.Stop();
    EXPECT_NE(::access(path.substr(0, path.rfind('/')).c_str(), F_OK), 0) << "gone with the pipe";
    unsetenv("TAVRIX_PIPE_DIR");

    std::string socket = platform::PipeSocketPath(wire::kPipeName);
    // The folder is made beforehand and opened to others. The chmod is needed beside the mkdir,
    // which is subject to the umask and does nothing to a folder already there.
    std::string folder = socket.substr(0, socket.rfind('/'));
    ::mkdir(folder.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(service.Start());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Starting the service narrowed the existing folder to its owner instead of taking it as
    // found.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
