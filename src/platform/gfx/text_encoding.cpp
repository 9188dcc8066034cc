/*
 * Turns the bytes of a string into code points. Valid UTF-8 is always decoded here without iconv.
 * Any other input goes through iconv into UTF-32LE, using the code page its character set maps to.
 * A built-in Windows-1252 decoder is used instead when iconv cannot open that code page. Bytes
 * that cannot be decoded become U+FFFD one at a time, so decoding never fails and never stops
 * early.
 */
#include <iconv.h>

#include <cerrno>

#include "platform/gfx/text.h"

namespace morvent::gfx {

const char* CodePageForCharset(std::uint8_t charset) {
    switch (charset) {
        case kShiftJisCharset:
            return "CP932";
        case kHangulCharset:
            return "CP949";
        case kGb2312Charset:
            return "CP936";
        case kChineseBig5Charset:
            return "CP950";
        case kGreekCharset:
            return "CP1253";
        case kTurkishCharset:
            return "CP1254";
        case kVietnameseCharset:
            return "CP1258";
        case kHebrewCharset:
            return "CP1255";
        case kArabicCharset:
            return "CP1256";
        case kBalticCharset:
            return "CP1257";
        case kRussianCharset:
            return "CP1251";
        case kThaiCharset:
            return "CP874";
        case kEastEuropeCharset:
            return "CP1250";
        case kOemCharset:
            return "CP437";
        default:
            return "CP1252";
    }
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::size_t Utf8At(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    // Example: for E2 82 AC the lead byte gives len 3 and cp 0x2. Each continuation byte shifts
    // six more bits in: 0x2, then 0x82, then 0x20AC, which passes the 0x800 minimum. C0 80 builds
    // 0, which is under its minimum of 0x80, so it is rejected as overlong.
    std::size_t len;
    char32_t cp, min;
    // Lead bytes 0x80 to 0xBF (stray continuation bytes) and 0xF8 upward match no pattern and are
    // rejected.
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the input is invalid rather than read past the end.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

// The C1 range of Windows-1252, for when iconv itself is unusable.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::u32string DecodeCp1252(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Bytes 0x80 to 0x9F come from the table at index b - 0x80; every other byte maps to the
        // code point of the same value.
        out += (b >= 0x80 && b < 0xA0) ? char32_t{kCp1252High[b - 0x80]} : char32_t{b};
    }
    return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = Utf8At(bytes, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::u32string DecodeText(std::string_view bytes, std::uint8_t charset) {
    return DecodeTextAs(bytes, CodePageForCharset(charset));
}

std::u32string DecodeTextAs(std::string_view bytes, const char* codePage) {
    std::u32string out;
    // Valid UTF-8 takes precedence over the code page, so pure ASCII and empty input never reach
    // iconv. The loop below never sees a length of 0, because every sequence was just validated.
    if (IsValidUtf8(bytes)) {
        char32_t cp;
        for (std::size_t i = 0; i < bytes.size();) {
            i += Utf8At(bytes, i, cp);
            out += cp;
        }
        return out;
    }
    // The UTF-32LE output is assembled byte by byte below, so the host's byte order does not
    // matter.
    iconv_t cd = iconv_open("UTF-32LE", codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return DecodeCp1252(bytes);
    out.reserve(bytes.size());
    std::string in(bytes);
    char* inp = in.data();
    std::size_t inLeft = in.size();
    // 256 bytes hold 64 code points. When iconv fills the buffer it stops with E2BIG, and the loop
    // drains the buffer and calls again from where it stopped.
    char buf[256];
    while (inLeft > 0) {
        char* outp = buf;
        std::size_t outLeft = sizeof buf;
        std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        // errno is read at once, before the appends below make other calls that may change it.
        const int err = errno;
        // Only whole four-byte units are taken from the buffer.
        for (char* q = buf; q + 4 <= outp; q += 4) {
            const auto* u = reinterpret_cast<const unsigned char*>(q);
            out += static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 |
                                         static_cast<std::uint32_t>(u[3]) << 24);
        }
        if (r == static_cast<std::size_t>(-1) && err != E2BIG) {
            // A byte the code page does not define, or a multi-byte
            // sequence cut short: mark it and go on with the next byte.
            out += U'\uFFFD';
            ++inp;
            --inLeft;
            // Resets the converter's shift state so decoding restarts cleanly after the skipped
            // byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Stateful converters (CP1255 composes base letters with the points
    // that follow) hold back the last character until flushed.
    char* outp = buf;
    std::size_t outLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &outp, &outLeft);
    for (char* q = buf; q + 4 <= outp; q += 4) {
        const auto* u = reinterpret_cast<const unsigned char*>(q);
        out += static_cast<char32_t>(u[0] | u[1] << 8 | u[2] << 16 |
                                     static_cast<std::uint32_t>(u[3]) << 24);
    }
    iconv_close(cd);
    return out;
}

}  // namespace morvent::gfx
