/*
 * Builds CSV text from strings and numbers, and checks and escapes UTF-8. csvLine puts each field
 * through csvField, so callers pass raw text and must not quote it beforehand. distinctText walks
 * its input with utf8SequenceLength, copying whole valid sequences and escaping single bytes.
 */
#include "engine/csv.h"

#include <charconv>
#include <cmath>
#include <cstdint>

std::string csvField(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(field);
    // A field holding a"b comes out as "a""b".
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csvLine(const std::vector<std::string> &fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += csvField(fields[i]);
    }
    line += "\r\n";
    return line;
}

std::string csvNumber(double value, int decimals) {
    if (!std::isfinite(value))
        return {};
    // Fixed notation can need more room than this: 1e60 with three decimals takes 65 characters.
    // to_chars then reports an error instead of overrunning the buffer, and the field is left
    // empty.
    char text[64];
    // to_chars ignores the locale, so the decimal mark is always a dot.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return {};
    return std::string(text, result.ptr);
}

// `at` must lie inside `text`, as the first byte is read without a test.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xe0) == 0xc0) {
        n = 2;
        code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3;
        code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4;
        code = c & 0x07;
    } else {
        // Neither a continuation byte (0x80 to 0xBF) nor 0xF8 and above can start a sequence.
        return 0;
    }
    // Has to come before the loop, which reads up to n - 1 bytes further on.
    if (at + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(text[at + k]);
        if ((d & 0xc0) != 0x80)
            return 0;
        // Each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
        // 0x20AC.
        code = code << 6 | (d & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // `least` is indexed by length: C0 80 decodes to 0 in two bytes, below 0x80, and is refused as
    // overlong.
    if (code < least[n] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return n;
}

std::string distinctText(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // Doubling keeps a backslash typed as text apart from an escape: the byte FF becomes \xff,
        // while those four characters in the input become \\xff.
        if (bytes[i] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        const std::size_t n = utf8SequenceLength(bytes, i);
        if (n == 0) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
            // Moves on by a single byte, so a valid sequence right after a bad byte is still
            // recognised.
            ++i;
            continue;
        }
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}
