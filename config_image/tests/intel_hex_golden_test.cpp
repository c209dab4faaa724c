// Hex2Bin's verdicts pinned as digests: every fuzz corpus file and each of
// its prefixes, a largest image (records across any read-chunk boundary)
// cut and spoiled in places, and reads that fail part way; host files, read
// through a view, give what the same text gives as a stream. Any change to
// the reader must keep each image byte, length and message; a mismatch
// prints the digest now produced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "hex_record.h"
#include "intel_hex.h"
#include "memory_file.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/test_state.h"
#include "platform/text.h"
#include "win32/file.h"

namespace config_image::testing {
namespace {

// Serves data but fails every read once failAt bytes have been handed out.
class FailingStream : public MemoryStream {
public:
    FailingStream(std::shared_ptr<std::string> data, size_t failAt)
        : MemoryStream(data, 0), left_(failAt) {}
    bool Read(void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        if (left_ == 0) {
            *done = 0;
            return false;
        }
        DWORD n = 0;
        MemoryStream::Read(buffer, std::min<size_t>(size, left_), &n, error);
        left_ -= n;
        *done = n;
        return true;
    }

private:
    size_t left_;
};

class Digest {
public:
    void Add(const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            value_ = (value_ ^ p[i]) * 0x100000001B3ull;
        }
    }
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325ull;
};

// Folds one Hex2Bin call on an open file into digest; its result.
BYTE AddCall(HANDLE file, Digest& digest) {
    std::vector<BYTE> image(kRomSize, 0xFF);
    DWORD length = 0xDEAD;
    std::string message = "untouched";
    const BYTE ok = Hex2Bin(file, image.data(), &length, message);
    digest.Add(&ok, 1);
    digest.Add(&length, sizeof length);
    digest.Add(message.data(), message.size() + 1);
    digest.Add(image.data(), image.size());
    return ok;
}

// Folds one Hex2Bin call over a stream into digest.
void AddVerdict(std::shared_ptr<platform::StreamObject> stream, Digest& digest) {
    HANDLE file = platform::AddHandle(std::move(stream));
    AddCall(file, digest);
    CloseHandle(file);
}

// Folds one Hex2Bin call over a host file holding text into digest; a
// success also leaves the file pointer at the end, as a whole read does.
void AddHostFile(const std::string& text, Digest& digest) {
    const std::string path = platform::TestStateFolder() + "/golden.hex";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const std::u16string wide = platform::WidenBytes(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    if (AddCall(file, digest)) {
        EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), text.size());
    }
    CloseHandle(file);
}

void AddText(const std::string& text, Digest& digest) {
    AddVerdict(std::make_shared<MemoryStream>(std::make_shared<std::string>(text), 0), digest);
}

TEST(IntelHexGolden, CorpusFilesAndTheirPrefixes) {
    const std::filesystem::path corpus = CONFIG_IMAGE_CORPUS_DIR;
    const struct {
        const char* file;
        uint64_t digest;
    } cases[] = {
        {"hex2bin/comment", 0x36cc146eeb5db00e},
        {"hex2bin/linear-base", 0xe06cbdb821761850},
        {"hex2bin/segment-base", 0x119d110d2970b85e},
        {"hex2bin/two-records", 0xec0893e5ba49ec61},
        {"load_eep/plain-eep", 0x7b1fbf97f3046bc4},
        {"load_eep/sdt-index4", 0xb29252d6c5ebcff6},
        {"load_eep/short", 0x696a795479bd48b4},
        {"load_eep/with-firmware", 0x8d83f24060d3a7a4},
        {"load_firmware/hex", 0x7d15f56ed4635793},
        {"load_firmware/raw-bin", 0xa1f2e2b9990afb6e},
        {"load_firmware/raw-eep", 0x5f3cffd1f5321f2e},
    };
    for (const auto& c : cases) {
        std::ifstream in(corpus / c.file, std::ios::binary);
        ASSERT_TRUE(in) << c.file;
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        Digest digest;
        for (size_t n = 0; n <= text.size(); ++n) {
            AddText(text.substr(0, n), digest);
        }
        EXPECT_EQ(digest.value(), c.digest) << c.file << ": 0x" << std::hex << digest.value();
    }
}

TEST(IntelHexGolden, LargestImageWholeCutSpoiledAndFailingReads) {
    const std::string whole = HexImageText(0x3FFFF);
    const size_t points[] = {0,
                             1,
                             4095,
                             4096,
                             4097,
                             65535,
                             65536,
                             65537,
                             whole.size() / 2,
                             whole.size() - 14,
                             whole.size() - 13,
                             whole.size() - 1};
    const char spoilers[] = {'G', ':', '\n', '0'};
    const struct {
        const char* what;
        uint64_t digest;
    } cases[] = {{"whole", 0xcb2dc526a09e1773},
                 {"cut", 0x19b65fdb680e6675},
                 {"spoiled", 0x2076cee81a85ae39},
                 {"failing reads", 0x3d72c3d6d2f311e9}};
    Digest digests[4];
    AddText(whole, digests[0]);
    AddText(whole.substr(0, whole.size() - 2) + "\n", digests[0]);  // LF endings at the end
    for (size_t at : points) {
        AddText(whole.substr(0, at), digests[1]);
        for (char spoiler : spoilers) {
            std::string spoiled = whole;
            spoiled[at] = spoiler;
            AddText(spoiled, digests[2]);
        }
        AddVerdict(std::make_shared<FailingStream>(std::make_shared<std::string>(whole), at),
                   digests[3]);
    }
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(digests[i].value(), cases[i].digest)
            << cases[i].what << ": 0x" << std::hex << digests[i].value();
    }
}

// Host files are read through a view of the file, other streams by reads:
// both give each verdict alike.
TEST(IntelHexGolden, HostFilesGiveTheVerdictsOfStreams) {
    const std::string whole = HexImageText(0x3FFFF);
    std::string spoiled = whole;
    spoiled[65536] = 'G';
    std::ifstream in(std::filesystem::path(CONFIG_IMAGE_CORPUS_DIR) / "hex2bin/linear-base",
                     std::ios::binary);
    const std::string corpus{std::istreambuf_iterator<char>(in), {}};
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"whole", whole},     {"cut", whole.substr(0, 65537)},
        {"spoiled", spoiled}, {"corpus file", corpus},
        {"one byte", ":"},    {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Digest fromStream, fromFile;
        AddText(c.text, fromStream);
        AddHostFile(c.text, fromFile);
        EXPECT_EQ(fromFile.value(), fromStream.value());
    }
}

}  // namespace
}  // namespace config_image::testing
