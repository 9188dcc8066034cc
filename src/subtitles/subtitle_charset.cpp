/*
 * Detects the single-byte code page of subtitle bytes with uchardet and turns an entry's bytes
 * into code points, trying valid UTF-8 first, then the font's charset, then the page detected for
 * the whole file.
 */
#include "subtitles/subtitle_charset.h"

#include <uchardet.h>

#include <cctype>
#include <memory>

#include "platform/gfx/text.h"

namespace morvent {

namespace {

struct DetectorFree {
    void operator()(uchardet* d) const { uchardet_delete(d); }
};

// uchardet's names for the single-byte code pages that subtitles come in,
// as iconv knows them.
std::string IconvName(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The case is raised first so these tests match any case uchardet reports; "windows-1251"
    // becomes "CP1251", because substr(8) drops the eight-character prefix.
    if (name.rfind("WINDOWS-", 0) == 0)
        return "CP" + name.substr(8);
    // Empty means no code page, so DecodeSubtitleText never takes the detected-page path for
    // these.
    if (name == "ASCII" || name == "UTF-8")
        return {};
    return name;
}

}  // namespace

std::string DetectCodePage(std::string_view bytes) {
    // Only a bounded prefix is sniffed, so detection costs the same on a huge file.
    bytes = bytes.substr(0, kCharsetSniffBytes);
    if (gfx::IsValidUtf8(bytes))
        return {};
    std::unique_ptr<uchardet, DetectorFree> detector(uchardet_new());
    if (!detector)
        return {};
    if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name && *name ? IconvName(name) : std::string();
}

std::u32string DecodeSubtitleText(std::string_view bytes, std::uint8_t charset,
                                  const std::string& detected) {
    const bool fileDefault = charset == gfx::kDefaultCharset || charset == gfx::kAnsiCharset;
    // The detected page applies only to the ANSI and default sets, and only to bytes that are not
    // valid UTF-8.
    if (fileDefault && !detected.empty() && !gfx::IsValidUtf8(bytes))
        return gfx::DecodeTextAs(bytes, detected.c_str());
    return gfx::DecodeText(bytes, fileDefault ? gfx::kDefaultCharset : charset);
}

}  // namespace morvent
