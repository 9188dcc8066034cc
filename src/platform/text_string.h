#pragma once
// TextString: the program's string. It holds 8-bit text as it came (file
// names, registry values, XML attribute values) and converts to numbers and
// byte blocks with the fixed conventions every stored file uses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvent {

// The value of a hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);

class TextString {
public:
    TextString() = default;
    TextString(const char* s) : m_s(s ? s : "") {}
    TextString(std::string s) : m_s(std::move(s)) {}
    TextString(std::string_view s) : m_s(s) {}

    const char* c_str() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }
    std::string& str() { return m_s; }
    operator std::string_view() const { return m_s; }
    std::size_t size() const { return m_s.size(); }
    bool empty() const { return m_s.empty(); }
    char operator[](std::size_t i) const { return m_s[i]; }

    // A fresh narrow copy.
    std::string Copy() const { return m_s; }
    // The text as a wide string: bytes that form valid UTF-8 are decoded as
    // UTF-8, any other byte is taken as Windows-1252.
    std::u32string Wide() const;

    TextString& operator+=(std::string_view s) {
        m_s += s;
        return *this;
    }
    TextString& operator+=(char c) {
        m_s += c;
        return *this;
    }
    friend TextString operator+(TextString a, std::string_view b) { return a += b; }
    friend bool operator==(const TextString& a, const TextString& b) = default;
    friend auto operator<=>(const TextString& a, const TextString& b) = default;
    friend bool operator==(const TextString& a, const char* b) { return a.m_s == b; }

    // Conversions used by every stored value.
    static TextString FromInt(std::int32_t v);    // "%i"
    static TextString FromInt64(std::int64_t v);  // "%I64d"
    static TextString FromBool(bool v) { return v ? "true" : "false"; }
    static TextString Hex64(std::uint64_t v);  // 16 upper-case digits
    // Two upper-case hex digits per byte, the low nibble's digit first.
    static TextString FromBytes(const void* data, std::size_t size);

    // Scanned like "%i": optional sign, "0x" hex, leading-0 octal, else
    // decimal; an unreadable value is 0. Out-of-range values wrap to 32 bits.
    std::int32_t ToInt() const;
    // Scanned like "%I64d" (decimal only); unreadable is 0.
    std::int64_t ToInt64() const;
    // Boolean reading rules: true only if exactly "true"; true unless exactly "false".
    bool IsTrue() const { return m_s == "true"; }
    bool IsNotFalse() const { return m_s != "false"; }
    // Reads a byte block written by FromBytes: pairs, low digit first; a
    // character that is not a hex digit counts as 0. Returns the whole pairs.
    std::vector<std::uint8_t> ToBytes() const;

private:
    std::string m_s;
};

// Appends c to out encoded as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Takes the next line off the front of text: up to its "\n", without a "\r"
// before it. The last line need not end in one.
std::string_view TakeLine(std::string_view& text);

// The words of a line of a resource or configuration text: the runs of
// characters other than blank, tab and CR.
std::vector<std::string_view> SplitWords(std::string_view line);

}  // namespace morvent
