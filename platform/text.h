#pragma once

// Byte-string helpers that every layer shares.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Trimming: the callers strip different sets of bytes (a settings line only blanks and tabs, a
// mail address every control byte), so the set is always given. Bytes a caller may strip:
inline constexpr std::string_view spaceTab = " \t";
inline constexpr std::string_view spaceTabCr = " \t\r";
inline constexpr std::string_view horizontalSpace = " \t\v\f";
// Every byte up to 32: the control bytes and the space.
inline constexpr char controlsAndSpaceBytes[] = "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                                "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20";
inline constexpr std::string_view controlsAndSpace{controlsAndSpaceBytes, sizeof controlsAndSpaceBytes - 1};

// `text` without the bytes of `strip` at either end; empty when it holds nothing else.
inline std::string_view trimmed(std::string_view text, std::string_view strip) {
    const auto first = text.find_first_not_of(strip);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(strip);
    return text.substr(first, last - first + 1);
}

// Whether `a` and `b` are the same text but for the case of ASCII letters.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The four bytes of an IPv4 address in network order as dotted text, "198.18.0.1".
inline std::string dottedAddress(const unsigned char *bytes) {
    return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' + std::to_string(bytes[2]) + '.' +
           std::to_string(bytes[3]);
}

// `lines` each followed by CR LF, the line end of every text file the program writes.
inline std::string crlfLines(const std::vector<std::string> &lines) {
    std::size_t size = 0;
    for (const std::string &line : lines)
        size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const std::string &line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

} // namespace platform
