/*
 * Turns a subtitle entry's stored text into readable text. A bitmap entry becomes a one-line
 * summary built from the two 16-bit little-endian fields at its start and its destination. A text
 * entry is walked byte by byte, using the control-code layouts EntryText writes in
 * parse_common.cpp. Line breaks become "\N", and codes become brace tags when showCodes is set or
 * are dropped otherwise. Other bytes below 0x20 are dropped.
 */
#include <cstdio>
#include <cstring>

#include "subtitles/subtitles.h"

namespace morvent {

namespace {

// Little-endian unsigned read of up to four bytes; bytes past the end of the string count as zero,
// so a cut-short code never reads out of bounds. Example: bytes 0x40 0x01 give 320.
std::uint32_t ReadLe(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes && at + i < s.size(); ++i) {
        v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    }
    return v;
}

}  // namespace

std::string DescribeEntry(const SubtitleEntry& entry, bool showCodes) {
    const std::string& s = entry.text;
    char buf[160];
    if (entry.IsBitmap()) {
        std::snprintf(buf, sizeof buf, "<bitmap %ux%u at %d,%d>", unsigned(ReadLe(s, 0, 2)),
                      unsigned(ReadLe(s, 2, 2)), entry.destX, entry.destY);
        return buf;
    }
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case kCodeLineBreak:
                out += "\\N";
                ++i;
                break;
            case kCodeBaseFont:
                if (showCodes)
                    out += "{base}";
                ++i;
                break;
            case kCodeDefaultColour:
                if (showCodes)
                    out += "{colour}";
                ++i;
                break;
            case kCodeKaraoke:
            case kCodeKaraokeSweep:
                if (showCodes)
                    out += c == kCodeKaraoke ? "{k}" : "{K}";
                ++i;
                break;
            case kCodeColour:
                if (showCodes) {
                    // Prints all four stored bytes as at least six hex digits.
                    std::snprintf(buf, sizeof buf, "{#%06X}", unsigned(ReadLe(s, i + 1, 4)));
                    out += buf;
                }
                // Skips the code byte and its four colour bytes; overshooting the end simply ends
                // the loop.
                i += 5;
                break;
            case kCodeFont: {
                // The face starts after a nine-byte header: the code, four flag bytes and four
                // size bytes.
                std::size_t face = i + 9;
                std::size_t end = face;
                while (end < s.size() && s[end] != '\0') ++end;
                if (showCodes) {
                    std::snprintf(buf, sizeof buf,
                                  "{b=%d i=%d u=%d cs=%d size=%d face=", int(ReadLe(s, i + 1, 1)),
                                  int(ReadLe(s, i + 2, 1)), int(ReadLe(s, i + 3, 1)),
                                  int(ReadLe(s, i + 4, 1)),
                                  int(static_cast<std::int32_t>(ReadLe(s, i + 5, 4))));
                    out += buf;
                    // A header cut short leaves no face to print.
                    if (face < s.size())
                        out.append(s, face, end - face);
                    out += "}";
                }
                // Steps over the face's terminating zero; without one, end is the string size and
                // the loop ends.
                i = end + 1;
                break;
            }
            default:
                if (c >= 0x20)
                    out += char(c);
                ++i;
                break;
        }
    }
    return out;
}

}  // namespace morvent
