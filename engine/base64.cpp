/*
 * Converts bytes to Base64 and back, three bytes against four characters. Encoding indexes
 * base64Alphabet with 6-bit values; decoding goes the other way through a 256-entry table built
 * from the same alphabet at compile time, so the two directions cannot drift apart.
 */
#include "engine/base64.h"

#include "engine/u_header.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::uint8_t foreign = 255;
constexpr std::uint8_t pad = 64;

// Position of every byte in base64Alphabet; 255 where it is not in it.
constexpr std::array<std::uint8_t, 256> makePositions() {
    std::array<std::uint8_t, 256> positions{};
    positions.fill(foreign);
    // The 1 taken off leaves out the terminating zero of the alphabet, so a zero byte stays
    // foreign.
    for (std::uint8_t i = 0; i < sizeof base64Alphabet - 1; ++i)
        positions[static_cast<unsigned char>(base64Alphabet[i])] = i;
    return positions;
}

constexpr std::array<std::uint8_t, 256> positions = makePositions();

std::uint8_t valueOf(char c) {
    // Without the cast, a byte above 127 would be a negative index where char is signed.
    return positions[static_cast<unsigned char>(c)];
}

char low8(unsigned value) {
    return static_cast<char>(static_cast<std::uint8_t>(value));
}

} // namespace

std::string encodebase64(std::string_view text) {
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((text.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        // The three bytes form one 24-bit number, cut into four 6-bit indexes from the top: "Man"
        // is 0x4D616E, giving 19, 22, 5 and 46, or "TWFu".
        const unsigned triple = static_cast<unsigned char>(text[i]) << 16 |
                                static_cast<unsigned char>(text[i + 1]) << 8 | static_cast<unsigned char>(text[i + 2]);
        out += base64Alphabet[triple >> 18 & 63];
        out += base64Alphabet[triple >> 12 & 63];
        out += base64Alphabet[triple >> 6 & 63];
        out += base64Alphabet[triple & 63];
    }
    const std::size_t left = text.size() - i;
    if (left == 1) {
        // One byte fills two characters, the second padded with four zero bits: "M" (77) gives 19
        // and 16, or "TQ==".
        const unsigned a = static_cast<unsigned char>(text[i]);
        out += base64Alphabet[a >> 2];
        out += base64Alphabet[(a & 3) << 4];
        out += "==";
    } else if (left == 2) {
        const unsigned a = static_cast<unsigned char>(text[i]);
        const unsigned b = static_cast<unsigned char>(text[i + 1]);
        out += base64Alphabet[a >> 2];
        out += base64Alphabet[(a & 3) << 4 | b >> 4];
        out += base64Alphabet[(b & 15) << 2];
        out += '=';
    }
    return out;
}

std::string decodebase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        const unsigned a = valueOf(text[i]);
        const unsigned b = valueOf(text[i + 1]);
        const unsigned c = valueOf(text[i + 2]);
        const unsigned d = valueOf(text[i + 3]);
        // Each shifted value is cut to 8 bits before the parts are joined.
        out += low8((a << 2 & 0xFF) | b >> 4);
        // Padding in third place means the group held a single byte, which is already written.
        if (c == pad)
            break;
        out += low8((b << 4 & 0xFF) | c >> 2);
        if (d == pad)
            break;
        out += low8((c << 6 & 0xFF) | d);
    }
    return out;
}
