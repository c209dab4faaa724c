// Text conversions: byte for byte, and UTF-8 for file paths.
#include "platform/text.h"

namespace platform {

// Converts between UTF-16 and byte strings, keeping no state. WidenBytes and NarrowBytes work unit
// by unit, while the host path functions go through UTF-8 and carry each invalid byte as a unit
// from 0xDC80 to 0xDCFF, so that it comes back as the same byte. Conversions from wide text stop
// at the first zero unit; those from bytes keep zeros.
std::u16string WidenBytes(std::string_view narrow) {
    std::u16string wide;
    wide.reserve(narrow.size());
    for (char c : narrow) {
        // Without the step through unsigned char, a signed char would extend its sign: byte 0xE9
        // would become 0xFFE9 instead of 0x00E9.
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

std::string NarrowBytes(std::u16string_view wide) {
    std::string narrow;
    narrow.reserve(wide.size());
    for (char16_t c : wide) {
        if (c == 0) {
            break;
        }
        // A surrogate pair is two units here and so gives two question marks.
        narrow.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return narrow;
}

size_t WideLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

size_t WideLengthBounded(const WCHAR* text, size_t max) {
    size_t n = 0;
    // The bound is tested first, so text[max] is never read; with no zero before it the result is
    // max.
    while (n < max && text[n] != 0) {
        ++n;
    }
    return n;
}

namespace {

// 0x20AC gives E2 82 AC. A lone surrogate is encoded in three bytes like its neighbours.
void PutUtf8(uint32_t c, std::string* out) {
    if (c <= 0x7F) {
        out->push_back(static_cast<char>(c));
    } else if (c <= 0x7FF) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The code point at wide[*i] (a surrogate pair taken whole), *i moved past it.
uint32_t NextCodePoint(std::u16string_view wide, size_t* i) {
    uint32_t c = wide[(*i)++];
    if (c >= 0xD800 && c <= 0xDBFF && *i < wide.size() && wide[*i] >= 0xDC00 &&
        wide[*i] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without its partner skips
        // this and is returned as it stands.
        c = 0x10000 + ((c - 0xD800) << 10) + (wide[(*i)++] - 0xDC00);
    }
    return c;
}

// A unit that stands for a byte of a host path that is not UTF-8.
constexpr uint32_t kRawByteUnit = 0xDC00;

// The length of the UTF-8 sequence at text[i] (its code point in *c); 0
// when the bytes there are no shortest, valid sequence.
size_t Utf8Sequence(std::string_view text, size_t i, uint32_t* c) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
        *c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, least = 0x80, *c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, *c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, *c = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        *c = (*c << 6) | (next & 0x3F);
    }
    const bool surrogate = *c >= 0xD800 && *c <= 0xDFFF;
    // The lower limit rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, and gives 0.
    return *c < least || *c > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string HostPathFromWide(std::u16string_view wide) {
    std::string out;
    for (size_t i = 0; i < wide.size() && wide[i] != 0;) {
        const uint32_t c = NextCodePoint(wide, &i);
        // NextCodePoint has already merged pairs, so a unit in this range stands alone: 0xDCE9
        // becomes byte E9.
        if (c >= kRawByteUnit + 0x80 && c <= kRawByteUnit + 0xFF) {
            out.push_back(static_cast<char>(c - kRawByteUnit));
        } else {
            PutUtf8(c, &out);
        }
    }
    return out;
}

std::u16string WideFromHostPath(std::string_view host) {
    std::u16string wide;
    for (size_t i = 0; i < host.size();) {
        uint32_t c = 0;
        const size_t length = Utf8Sequence(host, i, &c);
        if (length == 0) {
            wide.push_back(
                static_cast<char16_t>(kRawByteUnit + static_cast<unsigned char>(host[i])));
            // Only one byte is passed over, so a valid sequence starting right after it is still
            // found.
            ++i;
            continue;
        }
        i += length;
        if (c > 0xFFFF) {
            // 0x1F600 leaves 0xF600: its upper ten bits give D83D, its lower ten DE00.
            c -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(c));
        }
    }
    return wide;
}

std::string RegistryNameFromWide(std::u16string_view wide) {
    std::string out;
    for (size_t i = 0; i < wide.size() && wide[i] != 0;) {
        const uint32_t c = NextCodePoint(wide, &i);
        // Values up to 0xFF stay one byte, unlike in a host path: 0xE9 gives E9, not C3 A9.
        if (c <= 0xFF) {
            out.push_back(static_cast<char>(c));
        } else {
            PutUtf8(c, &out);
        }
    }
    return out;
}

// 32-bit FNV-1a, with the product wrapping modulo 2^32. Bytes are read as unsigned, so the result
// does not depend on the sign of char; empty text gives the starting value.
uint32_t StableHash(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

}  // namespace platform
