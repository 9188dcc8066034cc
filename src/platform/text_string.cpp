/*
 * Implements TextString's conversions and the line and word helpers for resource and configuration
 * text. Wide walks the bytes with DecodeUtf8 and, at any byte that does not start a valid
 * sequence, takes that one byte through Cp1252 and tries again at the next. The integer, hex and
 * byte-block conversions work directly on the held std::string and keep no state. TakeLine and
 * SplitWords return views into the caller's text, so that text must outlive the results.
 */
#include "platform/text_string.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace morvent {

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up come back unchanged as their Latin-1 code points; only the 32
// bytes 0x80..0x9F go through the table.
char32_t Cp1252(unsigned char b) {
    if (b >= 0x80 && b < 0xA0)
        return kCp1252High[b - 0x80];
    return b;
}

// Decodes one UTF-8 sequence at s[i]; returns its length or 0 if invalid.
std::size_t DecodeUtf8(const std::string& s, std::size_t i, char32_t& out) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    // The lead byte sets the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or 0xF8..0xFF as lead is invalid.
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid, so Wide falls back to single bytes
    // there.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Reject overlong forms, surrogates and values beyond Unicode.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length: C3 A9 gives 0xE9, not below 0x80, so it is accepted, while C0 80
    // gives 0 and is rejected as overlong.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

// Byte blocks read a character that is not a hex digit as 0.
int HexDigit(char c) {
    // Clamps HexDigitValue's -1 to 0.
    return std::max(HexDigitValue(c), 0);
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::u32string TextString::Wide() const {
    std::u32string out;
    // No more code points than bytes can come out, so the byte count is an upper bound.
    out.reserve(m_s.size());
    for (std::size_t i = 0; i < m_s.size();) {
        char32_t cp;
        std::size_t n = DecodeUtf8(m_s, i, cp);
        // Example: a lone 0xE9 followed by 'x' looks like a 3-byte lead, fails on 'x', and becomes
        // U+00E9; decoding resumes at 'x'.
        if (n == 0) {
            out += Cp1252(static_cast<unsigned char>(m_s[i]));
            ++i;
        } else {
            out += cp;
            i += n;
        }
    }
    return out;
}

TextString TextString::FromInt(std::int32_t v) {
    return TextString(std::to_string(v));
}

TextString TextString::FromInt64(std::int64_t v) {
    return TextString(std::to_string(v));
}

TextString TextString::Hex64(std::uint64_t v) {
    std::string s(16, '0');
    // Fills from the last place backwards, one nibble per digit, so 0x1F gives "000000000000001F"
    // with all 16 places kept.
    for (int i = 15; i >= 0; --i) {
        s[i] = kHex[v & 0xF];
        v >>= 4;
    }
    return TextString(std::move(s));
}

TextString TextString::FromBytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string s;
    s.resize(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Byte 0x1F is written "F1": the low nibble's digit first, as ToBytes expects.
        s[2 * i] = kHex[p[i] & 0xF];
        s[2 * i + 1] = kHex[p[i] >> 4];
    }
    return TextString(std::move(s));
}

std::int32_t TextString::ToInt() const {
    const char* p = m_s.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        ++p;
    }
    int base = 10;
    // "0x" counts as a prefix only when a hex digit follows; otherwise the octal branch reads the
    // 0 and stops at 'x', giving 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2]))) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // Octal keeps the leading 0 as a digit, so "0" reads as 0 with any set, and "019" reads
        // "01" and stops at '9', giving 1.
        base = 8;
    }
    // Accumulate modulo 2^32, as the C library's scan into an int does in practice.
    std::uint32_t v = 0;
    bool any = false;
    for (;; ++p) {
        int d;
        char c = *p;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // A letter digit also ends the number in base 8 or 10, so "12ab" gives 12.
        if (d >= base)
            break;
        v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        any = true;
    }
    // No digit after whitespace and sign gives 0, e.g. for "-" or "abc".
    if (!any)
        return 0;
    // Negation stays in unsigned arithmetic: for "-2147483648" v is 0x80000000, 0u - v is the
    // same, and it converts to INT32_MIN; likewise "4294967297" wraps to 1.
    if (neg)
        v = 0u - v;
    return static_cast<std::int32_t>(v);
}

std::int64_t TextString::ToInt64() const {
    errno = 0;
    char* end = nullptr;
    // strtoll skips leading whitespace and a sign; out-of-range values come back clamped to the
    // long long limits rather than wrapped as in ToInt.
    long long v = std::strtoll(m_s.c_str(), &end, 10);
    // end stays at the start only when no digits were read.
    if (end == m_s.c_str())
        return 0;
    return static_cast<std::int64_t>(v);
}

std::vector<std::uint8_t> TextString::ToBytes() const {
    // Halving drops an odd trailing character.
    std::vector<std::uint8_t> out(m_s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Reverses FromBytes: "F1" gives 0xF | (0x1 << 4) = 0x1F.
        out[i] = static_cast<std::uint8_t>(HexDigit(m_s[2 * i]) | (HexDigit(m_s[2 * i + 1]) << 4));
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
    // The width comes from the value alone, e.g. U+20AC takes the three-byte branch and gives E2
    // 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view TakeLine(std::string_view& text) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Without a '\n' the rest of text is the last line and text becomes empty; "a\n" yields one
    // line, not a trailing empty one.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> SplitWords(std::string_view line) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        // Blanks at the end of the line leave an empty run, which is not added.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace morvent
