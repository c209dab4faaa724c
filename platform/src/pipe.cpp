// Named pipes over Unix-domain SOCK_SEQPACKET sockets: the socket paths,
// the private pipe folder, the server's listener and connections, the
// client's end behind CreateFileA("\\.\pipe\NAME"), and peer credentials.
#include "platform/pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/open.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "private_folder.h"
#include "state_folder.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/time.h"

namespace platform {
namespace {

constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

std::mutex expectedLock;
std::optional<uint32_t> expectedUser;

// The folder a pipe's socket lies in, in its normal form: the server and
// its clients name the same socket however the folder was spelt.
std::string PipeFolder(std::string_view name) {
    std::string folder = PipeDirectory();
    if (folder.size() + 1 + name.size() <= kMaxSocketPath) {
        return folder;
    }
    char shortFolder[64];
    std::snprintf(shortFolder, sizeof shortFolder, "/tmp/tavrix-%u-%08x",
                  static_cast<unsigned>(geteuid()), StableHash(folder));
    return shortFolder;
}

bool Address(const std::string& path, sockaddr_un* address) {
    if (path.empty() || path.size() > kMaxSocketPath) {
        return false;
    }
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

int Socket() {
    return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
}

// Takes one message; 0 when the peer has gone, -1 on failure.
ssize_t ReceiveMessage(int fd, void* buffer, size_t size, bool* truncated) {
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n = 0;
    do {
        n = ::recvmsg(fd, &message, 0);
    } while (n < 0 && errno == EINTR);
    *truncated = n > 0 && (message.msg_flags & MSG_TRUNC) != 0;
    return n;
}

bool HasInput(int fd, int realMilliseconds) {
    pollfd watched{fd, POLLIN, 0};
    int n = 0;
    do {
        n = ::poll(&watched, 1, realMilliseconds);
    } while (n < 0 && errno == EINTR);
    return n > 0;  // a message, or the peer gone
}

// A server that answers does so in the host's real time, and is heard at
// once; only one silent for this long is waited for on the platform clock,
// whose virtual time may then jump to the deadline.
constexpr DWORD kRealTimeHearing = 1000;
constexpr DWORD kLookEvery = 10;

// Waits until the descriptor has input; false at the platform-clock
// deadline milliseconds from now.
bool AwaitInput(int fd, DWORD milliseconds) {
    const int64_t deadline = MonotonicMicros() + int64_t{milliseconds} * 1000;
    if (HasInput(fd, static_cast<int>(std::min(milliseconds, kRealTimeHearing)))) {
        return true;
    }
    for (int64_t now = MonotonicMicros(); now < deadline; now = MonotonicMicros()) {
        Sleep(static_cast<DWORD>(std::min<int64_t>((deadline - now + 999) / 1000, kLookEvery)));
        if (HasInput(fd, 0)) {
            return true;
        }
    }
    return false;
}

bool SendMessage(int fd, const void* data, size_t size) {
    ssize_t n = 0;
    do {
        n = ::send(fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

// The client's end of a pipe, behind a handle.
class PipeEnd : public StreamObject {
public:
    explicit PipeEnd(int fd) : fd_(fd) {}
    ~PipeEnd() override { ::close(fd_); }

    bool Read(void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        bool truncated = false;
        ssize_t n = ReceiveMessage(fd_, buffer, size, &truncated);
        if (n <= 0) {
            *error = ERROR_BROKEN_PIPE;
            return false;
        }
        // A message longer than the buffer: its rest is lost (a socket
        // keeps no remainder, unlike a message-mode pipe).
        *done = static_cast<DWORD>(n);
        if (truncated) {
            *error = ERROR_MORE_DATA;
            return false;
        }
        return true;
    }
    bool Write(const void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        if (!SendMessage(fd_, buffer, size)) {
            *error = ERROR_BROKEN_PIPE;
            return false;
        }
        *done = size;
        return true;
    }
    bool Seek(int64_t, DWORD, uint64_t*, DWORD* error) override {
        *error = ERROR_INVALID_FUNCTION;
        return false;
    }
    bool Size(uint64_t*, DWORD* error) override {
        *error = ERROR_INVALID_FUNCTION;
        return false;
    }

    int Descriptor() const { return fd_; }

private:
    int fd_;
};

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

OpenClaim OpenPipe(const OpenRequest& request, std::shared_ptr<KernelObject>* object,
                   DWORD* error) {
    constexpr std::string_view prefix = "\\\\.\\pipe\\";
    if (request.path.size() < prefix.size() ||
        !SameText(request.path.substr(0, prefix.size()), prefix)) {
        return OpenClaim::NotMine;
    }
    sockaddr_un address{};
    if (!Address(PipeSocketPath(request.path.substr(prefix.size())), &address)) {
        *error = ERROR_INVALID_NAME;
        return OpenClaim::Failed;
    }
    int fd = Socket();
    if (fd < 0) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return OpenClaim::Failed;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // No server (no socket, or one nobody listens at) is a missing pipe.
        *error = errno == EAGAIN   ? ERROR_PIPE_BUSY
                 : errno == EACCES ? ERROR_ACCESS_DENIED
                                   : ERROR_FILE_NOT_FOUND;
        ::close(fd);
        return OpenClaim::Failed;
    }
    *object = std::make_shared<PipeEnd>(fd);
    return OpenClaim::Opened;
}

const int opener = AddPathOpener(OpenPipe);

// bind, failing while the fault is set as a disk that takes nothing new
// does.
bool Bind(int fd, const sockaddr* address) {
    if (const int fault = StateWriteFault()) {
        errno = fault;
        return false;
    }
    return ::bind(fd, address, sizeof(sockaddr_un)) == 0;
}

}  // namespace

std::string PipeSocketPath(std::string_view name) {
    if (name.empty() || name.find_first_of("\\/") != std::string_view::npos) {
        return {};
    }
    return PipeFolder(name) + "/" + std::string(name);
}

PipeConnection::~PipeConnection() {
    ::close(fd_);
}

bool PipeConnection::Receive(std::vector<uint8_t>* message, size_t max, bool* truncated) {
    message->resize(max);
    ssize_t n = ReceiveMessage(fd_, message->data(), max, truncated);
    message->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0;
}

bool PipeConnection::Send(const void* data, size_t size) {
    return SendMessage(fd_, data, size);
}

std::unique_ptr<PipeListener> PipeListener::Create(std::string_view name, DWORD* error) {
    const std::string path = PipeSocketPath(name);
    sockaddr_un address{};
    if (!Address(path, &address)) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    // The pipes' folder is judged by its rule whether or not the socket
    // fits in it; the short folder under /tmp is of our own making,
    // standing in for it, so it is judged only once that one is accepted.
    const StatePlace usual = PipePlace();
    const std::string shortFolder = PipeFolder(name) != usual.path ? PipeFolder(name) : "";
    int folder = OpenStateFileFolder(usual.path, usual.named, error);
    if (folder >= 0 && !shortFolder.empty()) {
        ::close(folder);
        folder = OpenPrivateFolder(shortFolder, OpenToOthers::Close, error);
    }
    if (folder < 0) {
        return nullptr;
    }
    // Bound and removed through the folder judged, so that one moved away
    // and replaced by a link meanwhile is never written through.
    const std::string file(name);
    Address("/proc/self/fd/" + std::to_string(folder) + "/" + file, &address);
    int fd = Socket();
    if (fd < 0) {
        ::close(folder);
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return nullptr;
    }
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    bool bound = Bind(fd, raw);
    if (!bound && errno == EADDRINUSE) {
        // A socket a dead server left is replaced; a live server keeps it.
        int probe = Socket();
        bool live = probe >= 0 && ::connect(probe, raw, sizeof address) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (live) {
            ::close(fd);
            ::close(folder);
            *error = ERROR_ALREADY_EXISTS;
            return nullptr;
        }
        ::unlinkat(folder, file.c_str(), 0);
        bound = Bind(fd, raw);
    }
    if (!bound || ::listen(fd, 16) != 0) {
        // A socket the disk could not take says why.
        *error = bound ? ERROR_ACCESS_DENIED : StateFileError(errno);
        ::close(fd);
        ::close(folder);
        return nullptr;
    }
    return std::unique_ptr<PipeListener>(new PipeListener(fd, folder, path, shortFolder));
}

PipeListener::~PipeListener() {
    ::close(fd_);
    ::unlinkat(folder_, path_.substr(path_.rfind('/') + 1).c_str(), 0);
    ::close(folder_);
    // A short folder under /tmp should not outlive its last pipe; a folder
    // still in use is not empty and stays (rmdir never follows a link). The
    // usual folder stays: by its path, it may lead elsewhere by now.
    if (!shortFolder_.empty()) {
        ::rmdir(shortFolder_.c_str());
    }
}

std::unique_ptr<PipeConnection> PipeListener::Accept() {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? nullptr : std::make_unique<PipeConnection>(fd);
}

bool GetPipePeer(HANDLE pipe, PipePeer* peer) {
    auto end = FindHandleAs<PipeEnd>(pipe);
    if (!end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(end->Descriptor(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    *peer = {static_cast<uint32_t>(credentials.pid), credentials.uid, credentials.gid};
    return true;
}

bool ReadPipeMessage(HANDLE pipe, void* buffer, DWORD size, DWORD* got, DWORD milliseconds) {
    *got = 0;
    auto end = FindHandleAs<PipeEnd>(pipe);
    if (!end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!AwaitInput(end->Descriptor(), milliseconds)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    if (!end->Read(buffer, size, got, &error)) {
        SetLastError(error);
        return false;
    }
    return true;
}

void SetExpectedPipeServerUser(std::optional<uint32_t> uid) {
    std::lock_guard guard(expectedLock);
    expectedUser = uid;
}

bool PipeServerTrusted(HANDLE pipe) {
    PipePeer peer{};
    if (!GetPipePeer(pipe, &peer)) {
        return false;
    }
    uint32_t expected = geteuid();
    {
        std::lock_guard guard(expectedLock);
        expected = expectedUser.value_or(expected);
    }
    if (peer.uid != expected) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

}  // namespace platform
