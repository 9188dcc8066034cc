#pragma once
// The code page of subtitle text. Entries keep the bytes of their file; they
// become Unicode only where they meet a font. Text that is valid UTF-8 is
// UTF-8. Otherwise the character set the entry's font names decides, and
// for the default set the code page detected from the whole file.
//
// Threads: plain functions; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace morvent {

// The code page (an iconv name) that the bytes look written in, or empty
// when they are valid UTF-8 or nothing can be told. Only the first
// kCharsetSniffBytes bytes are looked at.
inline constexpr std::size_t kCharsetSniffBytes = 256 * 1024;
std::string DetectCodePage(std::string_view bytes);

// Bytes of an entry to code points: UTF-8 when valid; the code page of
// charset when it names one; for the ANSI and default sets the detected
// code page of the file (detected), and Windows-1252 without one.
std::u32string DecodeSubtitleText(std::string_view bytes, std::uint8_t charset,
                                  const std::string& detected);

}  // namespace morvent
