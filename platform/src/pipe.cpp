// Named pipes over Unix-domain SOCK_SEQPACKET sockets: the socket paths,
// the private pipe folder, the server's listener and connections, the
// client's end behind CreateFileA("\\.\pipe\NAME"), and peer credentials.
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Connects without waiting: a listener whose queue is full (one that stopped
// accepting) answers EAGAIN at once, as a busy pipe, instead of holding the
// caller until it accepts. Only the connect: the descriptor blocks again
// afterwards, so a connection's reads and writes wait for their message.
// 0 when connected, else the errno.
int ConnectNow(int fd, const sockaddr* address) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    const int result = ::connect(fd, address, sizeof(sockaddr_un)) == 0 ? 0 : errno;
    return ::fcntl(fd, F_SETFL, flags) == 0 ? result : errno;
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
    if (const int failed = ConnectNow(fd, reinterpret_cast<sockaddr*>(&address))) {
        // No server (no socket, or one nobody listens at) is a missing pipe.
        *error = failed == EAGAIN   ? ERROR_PIPE_BUSY
                 : failed == EACCES ? ERROR_ACCESS_DENIED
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

// The pipe folder locked across processes (flock on its descriptor) for
// the life of a name in it: one listener's probe, unlink, bind and listen,
// another's check, unlink and removal of the short folder never
// interleave, so neither takes the other's socket for a dead one nor
// removes what the other just made.
class FolderLock {
public:
    explicit FolderLock(int folder) : folder_(folder) {
        int result = 0;
        do {
            result = ::flock(folder_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    ~FolderLock() {
        if (held_) {
            ::flock(folder_, LOCK_UN);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return held_; }

private:
    int folder_;
    bool held_ = false;
};

// What answers at a socket's name that is already taken, by a connect that
// never waits. A listener whose queue is full (EAGAIN) is busy, not dead:
// its name is kept.
enum class Probed { Live, Dead, Gone, Failed };

Probed Probe(const sockaddr* address) {
    const int probe = Socket();
    if (probe < 0) {
        return Probed::Failed;
    }
    const int failed = ConnectNow(probe, address);
    ::close(probe);
    switch (failed) {
        case 0:
        case EAGAIN:
            return Probed::Live;
        case ECONNREFUSED:
            return Probed::Dead;
        case ENOENT:
            return Probed::Gone;
        default:
            return Probed::Failed;
    }
}

// Opens the short folder under /tmp and locks it. The last listener in it
// removes it under the lock, maybe after this call opened it and before the
// lock was had: a folder found removed is opened again, as it is made anew.
// Each turn follows another listener's ending, so a few suffice.
int OpenShortFolderLocked(const std::string& folder, std::unique_ptr<FolderLock>* lock,
                          DWORD* error) {
    constexpr int kTurns = 64;
    for (int turn = 0; turn < kTurns; ++turn) {
        const int fd = OpenPrivateFolder(folder, OpenToOthers::Close, error);
        if (fd < 0) {
            if (*error == ERROR_PATH_NOT_FOUND || *error == ERROR_FILE_NOT_FOUND) {
                continue;  // removed between being made and being opened
            }
            return -1;
        }
        auto held = std::make_unique<FolderLock>(fd);
        struct stat st {};
        if (held->Held() && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            *lock = std::move(held);
            return fd;
        }
        const bool removed = held->Held();
        held.reset();
        ::close(fd);
        if (!removed) {
            *error = ERROR_ACCESS_DENIED;
            return -1;
        }
    }
    *error = ERROR_PATH_NOT_FOUND;
    return -1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    std::unique_ptr<FolderLock> lock;
    int folder = OpenStateFileFolder(usual.path, usual.named, error);
    if (folder >= 0 && !shortFolder.empty()) {
        ::close(folder);
        folder = OpenShortFolderLocked(shortFolder, &lock, error);
    } else if (folder >= 0) {
        lock = std::make_unique<FolderLock>(folder);
        if (!lock->Held()) {
            lock.reset();
            ::close(folder);
            folder = -1;
            *error = ERROR_ACCESS_DENIED;
        }
    }
    if (folder < 0) {
        return nullptr;
    }
    auto fail = [&](int fd, DWORD why) {
        if (fd >= 0) {
            ::close(fd);
        }
        lock.reset();
        ::close(folder);
        *error = why;
        return nullptr;
    };
    // Bound and removed through the folder judged, so that one moved away
    // and replaced by a link meanwhile is never written through.
    const std::string file(name);
    Address("/proc/self/fd/" + std::to_string(folder) + "/" + file, &address);
    int fd = Socket();
    if (fd < 0) {
        return fail(-1, ERROR_TOO_MANY_OPEN_FILES);
    }
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    bool bound = Bind(fd, raw);
    if (!bound && errno == EADDRINUSE) {
        // A socket a dead server left is replaced; a live server keeps it,
        // busy or not.
        switch (Probe(raw)) {
            case Probed::Live:
                return fail(fd, ERROR_ALREADY_EXISTS);
            case Probed::Failed:
                return fail(fd, ERROR_ACCESS_DENIED);
            case Probed::Dead:
                ::unlinkat(folder, file.c_str(), 0);
                break;
            case Probed::Gone:
                break;
        }
        bound = Bind(fd, raw);
    }
    if (!bound || ::listen(fd, 16) != 0) {
        // A socket the disk could not take says why.
        return fail(fd, bound ? ERROR_ACCESS_DENIED : StateFileError(errno));
    }
    // The socket bound is this listener's by its identity; its name, as
    // clients spell it, must still lead to it (not when the folder was
    // moved away and a link put in its place): success would name a pipe
    // nobody can reach.
    struct stat mine {};
    struct stat named {};
    const bool kept = ::fstatat(folder, file.c_str(), &mine, AT_SYMLINK_NOFOLLOW) == 0;
    if (!kept || ::stat(path.c_str(), &named) != 0 || !SameFile(mine, named)) {
        if (kept) {
            ::unlinkat(folder, file.c_str(), 0);
        }
        return fail(fd, ERROR_ACCESS_DENIED);
    }
    return std::unique_ptr<PipeListener>(
        new PipeListener(fd, folder, path, shortFolder, mine.st_dev, mine.st_ino));
}

PipeListener::~PipeListener() {
    {
        // Its name goes while it still listens, and only when the socket
        // there is the one it bound: a listener made since under the name
        // keeps it.
        FolderLock lock(folder_);
        const std::string file = path_.substr(path_.rfind('/') + 1);
        struct stat st {};
        if (::fstatat(folder_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == device_ && st.st_ino == inode_) {
            ::unlinkat(folder_, file.c_str(), 0);
        }
        ::close(fd_);
        // A short folder under /tmp goes with its last pipe, under the lock
        // a listener being made there takes; one still in use is not empty
        // and stays (rmdir never follows a link). The usual folder stays:
        // by its path, it may lead elsewhere by now.
        if (!shortFolder_.empty()) {
            ::rmdir(shortFolder_.c_str());
        }
    }
    ::close(folder_);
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
