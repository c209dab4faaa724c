// Named pipes: "\\.\pipe\NAME" is a Unix-domain SOCK_SEQPACKET socket in
// the pipe folder, which only its user may enter, so one WriteFile is one
// message and one ReadFile takes one message. CreateFileA on the name
// connects (a client) without waiting: a server that is not accepting and
// has its queue full answers ERROR_PIPE_BUSY at once, no server
// ERROR_FILE_NOT_FOUND; a server listens with PipeListener. A client that
// must not talk to an impostor asks who the server is (PipeServerTrusted).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace platform {

// The socket a pipe name ("DeviceIoControlPipe") lives at: in
// PipeDirectory(), or, when that path would not fit a socket address
// (107 bytes), in a short folder of this user under /tmp named after the
// pipe folder's hash, so every state folder still has pipes of its own.
// The folder goes again with its last listener, under the lock that
// listeners take to be made there.
// Empty for a name that is empty or holds a separator.
std::string PipeSocketPath(std::string_view name);

// One connection at the server's end.
class PipeConnection {
public:
    explicit PipeConnection(int fd) : fd_(fd) {}
    ~PipeConnection();
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    int Descriptor() const { return fd_; }
    // Takes one message of at most max bytes. False when the client has
    // gone; *truncated tells a longer message, cut at max.
    bool Receive(std::vector<uint8_t>* message, size_t max, bool* truncated);
    // Sends one message. False when the client has gone.
    bool Send(const void* data, size_t size);

private:
    int fd_;
};

class PipeListener {
public:
    // Makes the pipe: the folder is created for this user alone (one of the
    // platform's own that others may enter is closed to them; one named by
    // TAVRIX_PIPE_DIR is refused instead, also when the socket goes to the
    // short folder under /tmp), a stale socket (nobody listening) is
    // replaced. The socket is bound and removed through the folder's
    // descriptor as judged, under a lock on it that every process takes
    // for a name's making and ending. Null with *error:
    // ERROR_ACCESS_DENIED when the folder is not this user's, a link,
    // shared, or named and open to others, or when the name as clients
    // spell it no longer leads to the socket bound (the folder moved away
    // and something else put in its place); ERROR_ALREADY_EXISTS when a
    // server already listens, busy or not; ERROR_INVALID_NAME for a bad
    // name.
    static std::unique_ptr<PipeListener> Create(std::string_view name, DWORD* error);
    // The pipe's name goes with it while it still leads to the socket this
    // listener bound; one made since under the name keeps it.
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    int Descriptor() const { return fd_; }
    // The next client; null when accepting failed.
    std::unique_ptr<PipeConnection> Accept();

private:
    PipeListener(int fd, int folder, std::string path, std::string shortFolder, uint64_t device,
                 uint64_t inode)
        : fd_(fd),
          folder_(folder),
          path_(std::move(path)),
          shortFolder_(std::move(shortFolder)),
          device_(device),
          inode_(inode) {}
    int fd_;
    int folder_;               // the folder judged, that holds the socket
    std::string path_;         // the socket as clients name it
    std::string shortFolder_;  // the folder under /tmp it lies in, if it does
    uint64_t device_;          // the socket it bound, by identity
    uint64_t inode_;
};

// The process at the other end of a pipe handle (from SO_PEERCRED).
struct PipePeer {
    uint32_t pid;
    uint32_t uid;
    uint32_t gid;
};
// False with the last error set when the handle is no pipe connection
// (ERROR_INVALID_HANDLE) or the system will not say.
bool GetPipePeer(HANDLE pipe, PipePeer* peer);

// Takes one message from a client's pipe handle, waiting for it at most
// milliseconds of the platform clock (0: only looks), so a server that
// never answers costs its caller that long and no longer. False with the
// last error ERROR_TIMEOUT when nothing came in time, ERROR_BROKEN_PIPE
// when the server has gone, ERROR_MORE_DATA when the message was longer
// than size (*got then says how much was taken, the rest is lost), or
// ERROR_INVALID_HANDLE when the handle is no pipe connection.
bool ReadPipeMessage(HANDLE pipe, void* buffer, DWORD size, DWORD* got, DWORD milliseconds);

// The user a pipe's server must run as: this process's own unless a test
// sets another (nullopt restores it), since tests run as root and cannot
// meet a server of another user.
void SetExpectedPipeServerUser(std::optional<uint32_t> uid);
// True when the server at the other end runs as that user; false with
// ERROR_ACCESS_DENIED when it does not, or as GetPipePeer fails.
bool PipeServerTrusted(HANDLE pipe);

}  // namespace platform
