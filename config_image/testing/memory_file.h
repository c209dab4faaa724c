// Files served from memory through the platform's path openers, for tests
// and fuzzers: a claimed path opens a stream over given bytes, or fails in
// a chosen way (refused open, a disk that fills after N bytes).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/handles.h"
#include "platform/open.h"
#include "win32/error.h"
#include "win32/file.h"

namespace config_image::testing {

class MemoryStream : public platform::StreamObject {
public:
    // room: how many bytes a write may add before the "disk" is full.
    MemoryStream(std::shared_ptr<std::string> data, size_t room) : data_(data), room_(room) {}

    bool Read(void* buffer, DWORD size, DWORD* done, DWORD*) override {
        size_t n =
            position_ < data_->size() ? std::min<size_t>(size, data_->size() - position_) : 0;
        std::memcpy(buffer, data_->data() + position_, n);
        position_ += n;
        *done = static_cast<DWORD>(n);
        return true;
    }
    bool Write(const void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        size_t n = std::min<size_t>(size, room_);
        if (n == 0 && size > 0) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        if (data_->size() < position_ + n) {
            data_->resize(position_ + n);
        }
        std::memcpy(data_->data() + position_, buffer, n);
        position_ += n;
        room_ -= n;
        *done = static_cast<DWORD>(n);
        return true;
    }
    bool Seek(int64_t offset, DWORD whence, uint64_t* position, DWORD* error) override {
        int64_t from = whence == FILE_BEGIN     ? 0
                       : whence == FILE_CURRENT ? static_cast<int64_t>(position_)
                                                : static_cast<int64_t>(data_->size());
        if (from + offset < 0) {
            *error = ERROR_NEGATIVE_SEEK;
            return false;
        }
        position_ = static_cast<size_t>(from + offset);
        *position = position_;
        return true;
    }
    bool Size(uint64_t* size, DWORD*) override {
        *size = data_->size();
        return true;
    }

private:
    std::shared_ptr<std::string> data_;
    size_t room_;
    size_t position_ = 0;
};

// While alive, opening exactly `path` reads `content` (and writes into it,
// up to `room` bytes). A refusing opener fails every open of the path.
class MemoryFile {
public:
    MemoryFile(std::string path, std::string content, size_t room = SIZE_MAX)
        : data_(std::make_shared<std::string>(std::move(content))) {
        id_ = platform::AddPathOpener([path = std::move(path), data = data_, room](
                                          const platform::OpenRequest& r,
                                          std::shared_ptr<platform::KernelObject>* object, DWORD*) {
            if (r.path != path) {
                return platform::OpenClaim::NotMine;
            }
            if (r.disposition == CREATE_ALWAYS || r.disposition == TRUNCATE_EXISTING) {
                data->clear();
            }
            *object = std::make_shared<MemoryStream>(data, room);
            return platform::OpenClaim::Opened;
        });
    }
    ~MemoryFile() { platform::RemovePathOpener(id_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& content() const { return *data_; }

private:
    std::shared_ptr<std::string> data_;
    int id_;
};

// While alive, every open of a path for which `claims` is true fails with
// `error`.
template <class Predicate>
class RefusedPaths {
public:
    RefusedPaths(Predicate claims, DWORD error) {
        id_ = platform::AddPathOpener([claims, error](const platform::OpenRequest& r,
                                                      std::shared_ptr<platform::KernelObject>*,
                                                      DWORD* out) {
            if (!claims(r)) {
                return platform::OpenClaim::NotMine;
            }
            *out = error;
            return platform::OpenClaim::Failed;
        });
    }
    ~RefusedPaths() { platform::RemovePathOpener(id_); }
    RefusedPaths(const RefusedPaths&) = delete;
    RefusedPaths& operator=(const RefusedPaths&) = delete;

private:
    int id_;
};

}  // namespace config_image::testing
