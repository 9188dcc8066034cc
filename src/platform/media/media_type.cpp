/*
 * Formats GUIDs and FOURCCs for listings, recognises subtypes built from a FOURCC or wave format
 * tag, reads little-endian fields from format blocks with bounds checks, and decides partial
 * matches between media types. MatchesPartial is what registry candidate lookup uses, and
 * DescribeType feeds the graph's debug listing through GuidName.
 */
#include "platform/media/media_type.h"

#include <cstdio>

namespace morvent::media {

std::string Guid::ToString() const {
    char s[40];
    std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2,
                  data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                  data4[7]);
    return s;
}

std::string FourccText(std::uint32_t fourcc) {
    // Starts as four dots so bytes that are not printable ASCII keep the dot.
    std::string s(4, '.');
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character, matching MakeFourcc, so
        // MakeFourcc('v','i','d','s') reads back as "vids".
        char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F)
            s[i] = c;
    }
    return s;
}

std::uint32_t FourccOfGuid(const Guid& g) {
    // Rebuilding the GUID from data1 and comparing checks that all other fields equal the fixed
    // FOURCC base.
    Guid probe = FourccGuid(g.data1);
    return probe == g ? g.data1 : 0;
}

std::uint16_t FormatU16(const std::vector<std::uint8_t>& f, std::size_t at) {
    // Comparing the remaining length avoids overflow in at + 2; with a 5-byte block, at 4 leaves 1
    // byte and gives 0.
    if (at > f.size() || f.size() - at < 2)
        return 0;
    return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
}

std::uint32_t FormatU32(const std::vector<std::uint8_t>& f, std::size_t at) {
    if (at > f.size() || f.size() - at < 4)
        return 0;
    return static_cast<std::uint32_t>(f[at]) | static_cast<std::uint32_t>(f[at + 1]) << 8 |
           static_cast<std::uint32_t>(f[at + 2]) << 16 |
           static_cast<std::uint32_t>(f[at + 3]) << 24;
}

bool MatchesPartial(const MediaType& pattern, const MediaType& type) {
    if (!pattern.majorType.IsNull() && pattern.majorType != type.majorType)
        return false;
    if (!pattern.subtype.IsNull() && pattern.subtype != type.subtype)
        return false;
    if (!pattern.formatType.IsNull() && pattern.formatType != type.formatType)
        return false;
    // A format block restricts the match only when both sides carry one; sample flags and size are
    // never compared.
    if (!pattern.format.empty() && !type.format.empty() && pattern.format != type.format)
        return false;
    return true;
}

bool IsComplete(const MediaType& type) {
    return !type.majorType.IsNull() && !type.subtype.IsNull() && !type.formatType.IsNull();
}

namespace {
std::string GuidName(const Guid& g) {
    if (g.IsNull())
        return "*";
    // Values above 0xFFFF print as four characters; a smaller value is taken as a wave format tag
    // and printed in hex below, e.g. tag 1 as "1h".
    if (std::uint32_t cc = FourccOfGuid(g); cc != 0 && cc > 0xFFFF)
        return FourccText(cc);
    if (std::uint32_t tag = FourccOfGuid(g); tag != 0) {
        char s[16];
        std::snprintf(s, sizeof s, "%xh", tag);
        return s;
    }
    return g.ToString();
}
}  // namespace

std::string DescribeType(const MediaType& type) {
    return GuidName(type.majorType) + " " + GuidName(type.subtype) + " " +
           GuidName(type.formatType) + " " + std::to_string(type.format.size()) + " bytes";
}

}  // namespace morvent::media
