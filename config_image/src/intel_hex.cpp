// Intel HEX records as the firmware files carry them: data, end of file,
// extended segment and linear addresses; start addresses are skipped.
#include "intel_hex.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "config_image/ceep.h"
#include "file_io.h"
#include "win32/file.h"
#include "win32/file_mapping.h"

namespace config_image {
namespace {

enum RecordType : BYTE {
    kData = 0,
    kEndOfFile = 1,
    kSegmentBase = 2,
    kSegmentStart = 3,
    kLinearBase = 4,
    kLinearStart = 5,
};

// One record's digits, stored by position: byte 0 the count, 1-2 the
// address, 3 the type, then count data bytes and the checksum. Only the
// bytes digits reached are written; Seal() zeroes the rest a short record
// is read with, so the whole array need not be cleared per record.
struct Record {
    int digits = 0;
    BYTE bytes[255 + 5] = {};

    int Count() const { return bytes[0]; }
    WORD Address() const { return static_cast<WORD>((bytes[1] << 8) | bytes[2]); }
    BYTE Type() const { return bytes[3]; }
    const BYTE* Data() const { return bytes + 4; }
    BYTE ChecksumByte() const { return bytes[4 + Count()]; }
    int MostDigits() const { return 2 * Count() + 10; }
    void Add(int value) {
        const int at = digits++;
        if (at % 2) {
            bytes[at / 2] |= static_cast<BYTE>(value);
        } else {
            bytes[at / 2] = static_cast<BYTE>(value << 4);
        }
    }
    void Seal() {
        if (digits >= 10) {
            const int from = (digits + 1) / 2;
            const int to = Count() + 5;
            if (to > from) {
                std::memset(bytes + from, 0, to - from);
            }
        }
    }
    bool SumsToZero() const {
        unsigned sum = 0;
        for (int i = 0; i < Count() + 5; ++i) {
            sum += bytes[i];
        }
        return (sum & 0xFF) == 0;
    }
};

// Each character's class in one look-up: a digit's value, or one of the
// marks below.
enum : BYTE { kColon = 0x10, kLineEnd = 0x20, kNotDigit = 0x40 };

struct CharClasses {
    BYTE of[256];
    constexpr CharClasses() : of() {
        for (int c = 0; c < 256; ++c) {
            of[c] = kNotDigit;
        }
        for (int c = 0; c < 10; ++c) {
            of['0' + c] = static_cast<BYTE>(c);
        }
        for (int c = 0; c < 6; ++c) {
            of['A' + c] = of['a' + c] = static_cast<BYTE>(10 + c);
        }
        of[':'] = kColon;
        of['\r'] = of['\n'] = kLineEnd;
    }
};
constexpr CharClasses kClasses;

// Takes a record's digits whole when they all follow its colon (at from)
// as the count asks: the common case, decoded without looking at each
// character's kind. Returns where they end, or from (nothing taken) for
// anything else, which is read character by character.
size_t TakeWholeRecord(std::string_view text, size_t from, Record& record) {
    if (text.size() - from < 10) {
        return from;
    }
    const BYTE* classes = kClasses.of;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + from;
    const BYTE countHigh = classes[p[0]];
    const BYTE countLow = classes[p[1]];
    if ((countHigh | countLow) >= kColon) {
        return from;
    }
    const size_t digits = 2 * static_cast<size_t>(countHigh << 4 | countLow) + 10;
    if (text.size() - from < digits) {
        return from;
    }
    // Any class not a digit sets a bit at or above kColon. The bytes of a
    // refused try are written again by the reading that follows.
    BYTE marks = 0;
    for (size_t k = 0; k < digits; k += 2) {
        const BYTE high = classes[p[k]];
        const BYTE low = classes[p[k + 1]];
        marks |= high | low;
        record.bytes[k / 2] = static_cast<BYTE>(high << 4 | low);
    }
    if (marks >= kColon) {
        return from;
    }
    record.digits = static_cast<int>(digits);
    return from + digits;
}

struct Reader {
    BYTE* image;
    uint64_t base = 0;  // 64 bits: no base plus address can wrap below the bound
    uint64_t highest = 0;
    std::string& message;

    enum class Step { Go, Done, Fail };

    Step Fail(const char* text) {
        message = text;
        return Step::Fail;
    }

    Step Process(const Record& r) {
        if (r.digits < 10) {
            return Fail("Invalid file format(1).");
        }
        switch (r.Type()) {
            case kData: {
                if (!r.SumsToZero()) {
                    return Fail("Check sum error");
                }
                const uint64_t start = base + r.Address();
                const uint64_t end = start + r.Count();
                if (end >= kRomSize) {
                    return Fail("Tha code size is larger than ROM size.");
                }
                std::memcpy(image + start, r.Data(), r.Count());
                highest = std::max(highest, end);
                return Step::Go;
            }
            case kEndOfFile:
                if (r.digits != 10 || r.Count() != 0 || r.Address() != 0 ||
                    r.ChecksumByte() != 0xFF) {
                    return Fail("Invalid file format(2).");
                }
                return Step::Done;
            case kSegmentBase:
            case kLinearBase: {
                if (r.Count() != 2 || r.Address() != 0 || r.digits != 14) {
                    return Fail("Invalid file format[Type:0x04].");
                }
                if (!r.SumsToZero()) {
                    return Fail("Check sum error");
                }
                const uint64_t value = (r.Data()[0] << 8) | r.Data()[1];
                base = r.Type() == kSegmentBase ? value * 16 : value * 65536;
                return Step::Go;
            }
            case kSegmentStart:
            case kLinearStart:
                return Step::Go;
            default:
                return Fail("Invalid file format[unknown type].");
        }
    }
};

}  // namespace

BYTE ReadIntelHex(std::string_view text, BYTE* image, DWORD* length, std::string& message) {
    Reader reader{image, 0, 0, message};
    Record record;
    bool open = false;
    bool any = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        const bool atEnd = i == text.size();
        const BYTE cls =
            atEnd ? static_cast<BYTE>(kColon) : kClasses.of[static_cast<unsigned char>(text[i])];
        if (cls < kColon) {
            if (!open) {
                continue;
            }
            // Most digits come in pairs that pass the length check: take
            // the byte whole.
            const BYTE low = i + 1 < text.size()
                                 ? kClasses.of[static_cast<unsigned char>(text[i + 1])]
                                 : static_cast<BYTE>(kNotDigit);
            const int at = record.digits;
            if (at % 2 == 0 && low < kColon && (at == 0 || at + 2 <= record.MostDigits())) {
                record.bytes[at / 2] = static_cast<BYTE>(cls << 4 | low);
                record.digits += 2;
                ++i;
                continue;
            }
            if (record.digits >= 2 && record.digits >= record.MostDigits()) {
                message = "Invalid file format(3).";
                return 0;
            }
            record.Add(cls);
            continue;
        }
        if (cls == kColon) {
            if (open) {
                record.Seal();
                Reader::Step step = reader.Process(record);
                if (step == Reader::Step::Fail) {
                    return 0;
                }
                if (step == Reader::Step::Done) {
                    *length = static_cast<DWORD>(reader.highest);
                    return 1;
                }
            }
            if (atEnd) {
                break;
            }
            record.digits = 0;
            open = any = true;
            i = TakeWholeRecord(text, i + 1, record) - 1;
            continue;
        }
        if (open && cls == kNotDigit) {
            message = "Invalid file format[unknown data byte].";
            return 0;
        }
    }
    // Records that stop without an end-of-file record were cut short on
    // their way here: a firmware image read in part is refused.
    message = any ? "Invalid file format[no end record]." : "Invalid file format(1).";
    return 0;
}

}  // namespace config_image

namespace config_image {
namespace {

// A read-only view of the whole of a host file, or null (another kind of
// stream, or a file that no longer holds size bytes): then it is read.
class WholeFileView {
public:
    WholeFileView(HANDLE file, DWORD size) {
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            view_ = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
            CloseHandle(mapping);  // the view keeps what it needs
        }
    }
    ~WholeFileView() {
        if (view_ != nullptr) {
            UnmapViewOfFile(view_);
        }
    }
    WholeFileView(const WholeFileView&) = delete;
    WholeFileView& operator=(const WholeFileView&) = delete;
    const char* text() const { return static_cast<const char*>(view_); }

private:
    LPVOID view_ = nullptr;
};

}  // namespace
}  // namespace config_image

BYTE Hex2Bin(HANDLE file, BYTE* image, DWORD* length, std::string& message) {
    using namespace config_image;
    DWORD size = 0;
    if (!FileSize(file, &size)) {
        message = "An error file";
        return 0;
    }
    if (size == 0) {
        message = "An empty file";
        return 0;
    }
    // A host file is read through a view: no buffer of the file's size to
    // fill page by page and copy into.
    const WholeFileView view(file, size);
    if (view.text() != nullptr) {
        *length = 0;
        // The file pointer ends where reading the whole file leaves it.
        LARGE_INTEGER end{};
        end.QuadPart = size;
        if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) {
            message = "Read file failed.";
            return 0;
        }
        return ReadIntelHex(std::string_view(view.text(), size), image, length, message);
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!text) {
        message = "access error";
        return 0;
    }
    *length = 0;
    DWORD got = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadUpTo(file, text.get(), size, &got) || got != size) {
        message = "Read file failed.";
        return 0;
    }
    return ReadIntelHex(std::string_view(text.get(), size), image, length, message);
}
