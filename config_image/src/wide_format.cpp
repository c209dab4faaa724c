// The wide printf of the log writer (see wide_format.h).
#include "wide_format.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace config_image {
namespace {

// Expands a printf-style wide format into a UTF-16 string held to a character limit. FormatWide
// copies plain text and, at each '%', lets ReadDirective parse the options, then chooses by the
// conversion character how to fetch the argument and lay it out. The text goes through one Output,
// which drops whatever passes the limit. The parser and the fetchers draw on the same va_list by
// reference, so values for '*' must be taken before the converted value, and each with the type
// its size prefix names.
enum class Size { Default, Char, Short, Long, LongLong, Int64, Wide };

// Width 0 asks for no padding. Precision -1 means none was given, which differs from 0: "%.0d"
// prints nothing for the value 0, "%d" prints "0".
struct Directive {
    bool left = false, plus = false, space = false, zero = false, alternate = false;
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
};

class Output {
public:
    explicit Output(size_t limit) : limit_(limit) {}
    void Put(char16_t c) {
        if (text_.size() < limit_) {
            text_.push_back(c);
        }
    }
    void Repeat(char16_t c, int n) {
        for (int i = 0; i < n; ++i) {
            Put(c);
        }
    }
    // Goes through the unsigned type of the same width, so a narrow byte 0xE9 becomes U+00E9 and
    // is not sign-extended to U+FFE9. Narrow text is widened byte by byte, with no code page
    // applied.
    template <class C>
    void Put(const C* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            Put(static_cast<char16_t>(static_cast<std::make_unsigned_t<C>>(s[i])));
        }
    }
    bool Full() const { return text_.size() >= limit_; }
    // Moves the text out, so it is to be the last call on an Output.
    std::u16string Take() { return std::move(text_); }

private:
    size_t limit_;
    std::u16string text_;
};

// Puts body (already limited by precision) padded to the directive's width.
template <class C>
void PutPadded(Output& out, const Directive& directive, const C* body, size_t n) {
    // Width is a minimum: a body of 3 in width 5 gets 2 spaces, a body of 7 is written uncut.
    int pad = directive.width > static_cast<int>(n) ? directive.width - static_cast<int>(n) : 0;
    if (!directive.left) {
        out.Repeat(u' ', pad);
    }
    out.Put(body, n);
    if (directive.left) {
        out.Repeat(u' ', pad);
    }
}

template <class C>
size_t Length(const C* s, int precision) {
    size_t n = 0;
    // The precision test comes before the read of s[n], so "%.3s" may be given an array of three
    // characters with no terminator.
    while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != 0) {
        ++n;
    }
    return n;
}

// Takes the sign apart from the magnitude so that one digit loop serves signed and unsigned
// values. The parts go out as padding, prefix, zeros, digits, with the padding last when
// left-aligned.
void PutInteger(Output& out, const Directive& directive, uint64_t magnitude, bool negative,
                int base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A 64-bit value has at most 20 decimal or 16 hex digits; no terminator is stored.
    char body[24];
    int n = 0;
    // Digits arrive lowest first and are written out backwards below. Zero yields none here; the
    // default minimum of one digit then supplies its "0" through zeros.
    for (uint64_t v = magnitude; v != 0; v /= base) {
        body[n++] = digits[v % base];
    }
    // Precision is a minimum count of digits; precision 0 prints no digit for 0.
    int wanted = directive.precision >= 0 ? directive.precision : 1;
    int zeros = wanted > n ? wanted - n : 0;
    char prefix[3] = {};
    // At most one prefix applies: minus goes before plus, and plus before space.
    if (negative) {
        prefix[0] = '-';
    } else if (directive.plus && base == 10) {
        prefix[0] = '+';
    } else if (directive.space && base == 10) {
        prefix[0] = ' ';
    } else if (directive.alternate && base == 16 && magnitude != 0) {
        prefix[0] = '0';
        prefix[1] = upper ? 'X' : 'x';
    }
    int prefixLength = static_cast<int>(std::strlen(prefix));
    int used = prefixLength + zeros + n;
    int pad = directive.width > used ? directive.width - used : 0;
    // Turns the padding into zeros behind the prefix: "%05d" of -42 has 2 digits and 1 sign, so
    // pad 2 becomes zeros and gives "-0042". Left alignment or a given precision switches this
    // off.
    if (directive.zero && !directive.left && directive.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!directive.left) {
        out.Repeat(u' ', pad);
    }
    out.Put(prefix, prefixLength);
    out.Repeat(u'0', zeros);
    while (n > 0) {
        out.Put(static_cast<char16_t>(body[--n]));
    }
    if (directive.left) {
        out.Repeat(u' ', pad);
    }
}

// Types narrower than int are promoted when passed through "...", so they are fetched as int and
// then cut down: "%hhd" of 300 prints 44.
int64_t SignedArgument(Size size, va_list& args) {
    switch (size) {
        case Size::Char:
            return static_cast<signed char>(va_arg(args, int));
        case Size::Short:
            return static_cast<short>(va_arg(args, int));
        case Size::Long:
            return va_arg(args, long);
        case Size::LongLong:
            return va_arg(args, long long);
        case Size::Int64:
            return va_arg(args, int64_t);
        case Size::Default:
        case Size::Wide:
            return va_arg(args, int);
    }
    return 0;
}

// The cut matters for negative values passed to narrow sizes: "%hhx" of -1 prints "ff", not
// "ffffffff".
uint64_t UnsignedArgument(Size size, va_list& args) {
    switch (size) {
        case Size::Char:
            return static_cast<unsigned char>(va_arg(args, unsigned));
        case Size::Short:
            return static_cast<unsigned short>(va_arg(args, unsigned));
        case Size::Long:
            return va_arg(args, unsigned long);
        case Size::LongLong:
            return va_arg(args, unsigned long long);
        case Size::Int64:
            return va_arg(args, uint64_t);
        case Size::Default:
        case Size::Wide:
            return va_arg(args, unsigned);
    }
    return 0;
}

// Reads flags, width, precision and size after '%'; *at is left on the
// conversion character.
Directive ReadDirective(const WCHAR* f, size_t* at, va_list& args) {
    Directive directive;
    size_t i = *at;
    for (;; ++i) {
        if (f[i] == u'-') {
            directive.left = true;
        } else if (f[i] == u'+') {
            directive.plus = true;
        } else if (f[i] == u' ') {
            directive.space = true;
        } else if (f[i] == u'0') {
            directive.zero = true;
        } else if (f[i] == u'#') {
            directive.alternate = true;
        } else {
            break;
        }
    }
    if (f[i] == u'*') {
        directive.width = va_arg(args, int);
        // A negative width from '*' means left alignment: -8 acts as "-" with width 8.
        if (directive.width < 0) {
            directive.left = true;
            directive.width = -directive.width;
        }
        ++i;
    } else {
        for (; f[i] >= u'0' && f[i] <= u'9'; ++i) {
            directive.width = directive.width * 10 + (f[i] - u'0');
        }
    }
    if (f[i] == u'.') {
        ++i;
        // A '.' with no digits after it counts as precision 0.
        directive.precision = 0;
        if (f[i] == u'*') {
            directive.precision = va_arg(args, int);
            // A negative precision from '*' counts as none given.
            if (directive.precision < 0) {
                directive.precision = -1;
            }
            ++i;
        } else {
            for (; f[i] >= u'0' && f[i] <= u'9'; ++i) {
                directive.precision = directive.precision * 10 + (f[i] - u'0');
            }
        }
    }
    if (f[i] == u'h') {
        // For a doubled letter the comma expression steps over the first one, and the increment
        // below over the second.
        directive.size = f[i + 1] == u'h' ? (++i, Size::Char) : Size::Short;
        ++i;
    } else if (f[i] == u'l') {
        directive.size = f[i + 1] == u'l' ? (++i, Size::LongLong) : Size::Long;
        ++i;
    } else if (f[i] == u'w') {
        directive.size = Size::Wide;
        // Each test stops at the first mismatch, so the look-ahead never reads past the
        // terminator. An 'I' without "64" is left as the conversion character.
        ++i;
    } else if (f[i] == u'I' && f[i + 1] == u'6' && f[i + 2] == u'4') {
        directive.size = Size::Int64;
        i += 3;
    }
    *at = i;
    return directive;
}

}  // namespace

std::u16string FormatWide(const WCHAR* format, va_list args, size_t limit) {
    Output out(limit);
    va_list ap;
    // Works on a copy, so the caller's list is not advanced. Where va_list is an array type, the
    // parameter is really a pointer and could not bind to the va_list& of the helpers.
    va_copy(ap, args);
    // Once the limit is reached, the remaining directives are not parsed and their arguments not
    // fetched.
    for (size_t i = 0; format[i] != 0 && !out.Full(); ++i) {
        if (format[i] != u'%') {
            out.Put(format[i]);
            continue;
        }
        // Keeps the position of the '%' so that an unknown directive can be copied out whole.
        const size_t start = i++;
        Directive directive = ReadDirective(format, &i, ap);
        const char16_t conversion = format[i];
        switch (conversion) {
            case u'%':
                out.Put(u'%');
                break;
            case u'd':
            case u'i': {
                int64_t v = SignedArgument(directive.size, ap);
                // Negating in unsigned arithmetic also holds for the lowest int64_t, whose
                // magnitude 2^63 has no signed form.
                uint64_t magnitude =
                    v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                PutInteger(out, directive, magnitude, v < 0, 10, false);
                break;
            }
            case u'u':
                PutInteger(out, directive, UnsignedArgument(directive.size, ap), false, 10, false);
                break;
            case u'x':
            case u'X':
                PutInteger(out, directive, UnsignedArgument(directive.size, ap), false, 16,
                           conversion == u'X');
                break;
            case u'c':
            case u'C': {
                // The wide function's own "%c" is wide; "%hc" and "%C" narrow.
                const bool narrow = directive.size == Size::Short ||
                                    (conversion == u'C' && directive.size != Size::Long &&
                                     directive.size != Size::Wide);
                unsigned value = va_arg(ap, unsigned);
                char16_t c =
                    narrow ? static_cast<unsigned char>(value) : static_cast<char16_t>(value);
                PutPadded(out, directive, &c, 1);
                break;
            }
            case u's':
            case u'S': {
                // This choice decides the pointer type fetched: "%ls", "%ws" and "%lS" read
                // UTF-16, "%hS" reads bytes.
                const bool narrow = directive.size == Size::Short ||
                                    (conversion == u'S' && directive.size != Size::Long &&
                                     directive.size != Size::Wide);
                if (narrow) {
                    const char* s = va_arg(ap, const char*);
                    if (s == nullptr) {
                        s = "(null)";
                    }
                    PutPadded(out, directive, s, Length(s, directive.precision));
                } else {
                    const WCHAR* s = va_arg(ap, const WCHAR*);
                    if (s == nullptr) {
                        s = u"(null)";
                    }
                    PutPadded(out, directive, s, Length(s, directive.precision));
                }
                break;
            }
            default:
                // Unknown, unfinished, or "%n": written as it stands, and no
                // argument is touched.
                out.Put(format + start, (conversion == 0 ? i : i + 1) - start);
                // When the format ends inside a directive, i stands on the terminator. Stepping
                // back lets the loop's increment land on it again and stop, instead of running
                // past the end.
                if (conversion == 0) {
                    --i;
                }
                break;
        }
    }
    va_end(ap);
    return out.Take();
}

}  // namespace config_image
