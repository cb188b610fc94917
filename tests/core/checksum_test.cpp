/*
 * Tests the checksum, the building of a request and the limits on its length. The checksum is
 * compared with values worked out by hand, then with a separate sum kept in this test, so that an
 * error in the tested function cannot hide itself. The two meet in buildRequest, which stores the
 * checksum inside the message it covers.
 */
#include "engine/global_unit.h"

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace {

// Ones' complement sum of little-endian words, with the odd byte followed by a zero byte.
std::uint16_t onessum(const std::vector<unsigned char> &bytes) {
    // 32 bits hold the carries of up to 65537 words of 0xffff, far more than the 512 words of the
    // longest message here.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    // Adds the carries back in until none is left: 0x1fffe becomes 0xffff. The result is not
    // complemented, unlike that of checksum.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

struct ChecksumCase {
    const char *name;
    std::vector<unsigned char> bytes;
    std::uint16_t expected;
};

class ChecksumTable : public testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumTable, MatchesHandComputedValue) {
    const auto &c = GetParam();
    EXPECT_EQ(checksum(c.bytes.data(), c.bytes.size()), c.expected);
}

// The expected values are complements of the folded sum, so no bytes at all give 0xffff. The casts
// cut the int that ~ yields back to 16 bits. In the last case 0x0100 + 0x03f2 + 0xf5f4 + 0xf7f6 =
// 0x1f2dc, which folds to 0xf2dd.
INSTANTIATE_TEST_SUITE_P(
    Checksum, ChecksumTable,
    testing::Values(ChecksumCase{"empty", {}, 0xffff},
                    ChecksumCase{"one byte counts as low byte of a word", {0x12}, static_cast<std::uint16_t>(~0x0012)},
                    ChecksumCase{"words are little endian", {0x12, 0x34}, static_cast<std::uint16_t>(~0x3412)},
                    ChecksumCase{"odd tail is followed by zero",
                                 {0x01, 0x02, 0x03},
                                 static_cast<std::uint16_t>(~(0x0201 + 0x0003))},
                    // 0xffff + 0xffff = 0x1fffe: one fold gives 0xffff, complement 0.
                    ChecksumCase{"carry folds back", {0xff, 0xff, 0xff, 0xff}, 0x0000},
                    // 0x8001 + 0x8001 = 0x10002 folds to 0x0003.
                    ChecksumCase{"carry of the fold", {0x01, 0x80, 0x01, 0x80}, static_cast<std::uint16_t>(~0x0003)},
                    // RFC 1071's worked bytes, read as little-endian words.
                    ChecksumCase{"rfc example bytes",
                                 {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7},
                                 static_cast<std::uint16_t>(~0xf2dd)}),
    [](const testing::TestParamInfo<ChecksumCase> &info) {
        // GoogleTest takes only letters, digits and underscores in the name of a case, so spaces
        // are replaced.
        std::string name = info.param.name;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(Checksum, LongRunOfOnesDoesNotOverflowTheAccumulator) {
    // 1024 bytes of 0xff: 512 words of 0xffff need both folds.
    std::vector<unsigned char> bytes(1024, 0xff);
    // The words add up to 0x1fffe00; 0xfe00 + 0x1ff is 0xffff, whose complement is 0.
    EXPECT_EQ(checksum(bytes.data(), bytes.size()), 0x0000);
}

TEST(Checksum, MessageCarryingItsChecksumSumsToAllOnes) {
    // The odd lengths end in half a word, and 12 and 1024 are the shortest and longest lengths
    // clampDataLength lets through.
    for (int length : {12, 13, 14, 99, 512, 1023, 1024}) {
        std::vector<unsigned char> message(static_cast<std::size_t>(length));
        buildRequest(message.data(), length, 0xbeef, 0xfedcba98u);
        EXPECT_EQ(onessum(message), 0xffff) << "length " << length;
        EXPECT_EQ(checksum(message.data(), message.size()), 0) << "length " << length;
    }
}

struct ClampCase {
    int requested;
    int length;
};

class ClampTable : public testing::TestWithParam<ClampCase> {};

TEST_P(ClampTable, MessageLength) {
    EXPECT_EQ(clampDataLength(GetParam().requested), GetParam().length);
}

// A length above 1024 falls back to 12, not to 1024. The smallest int is written as a difference
// because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(DataLength, ClampTable,
                         testing::Values(ClampCase{8, 12}, ClampCase{12, 12}, ClampCase{13, 13}, ClampCase{1024, 1024},
                                         ClampCase{1025, 12}, ClampCase{0, 12}, ClampCase{-1, 12},
                                         ClampCase{-2147483647 - 1, 12}, ClampCase{2147483647, 12}));

TEST(BuildRequest, LaysOutHeaderLittleEndianAndPadsWith55) {
    // One byte more than the 12 of the header, so that exactly one byte of padding can be checked.
    std::vector<unsigned char> message(13);
    buildRequest(message.data(), 13, 0x1234, 0x0a0b0c0du);
    EXPECT_EQ(message[0], 8);
    EXPECT_EQ(message[1], 0);
    EXPECT_EQ(message[4], 0x34);
    EXPECT_EQ(message[5], 0x12);
    EXPECT_EQ(message[6], 0);
    EXPECT_EQ(message[7], 0);
    EXPECT_EQ(message[8], 0x0d);
    EXPECT_EQ(message[9], 0x0c);
    EXPECT_EQ(message[10], 0x0b);
    EXPECT_EQ(message[11], 0x0a);
    EXPECT_EQ(message[12], 0x55);
    const std::uint16_t stored = static_cast<std::uint16_t>(message[2] | message[3] << 8);
    // The checksum was computed while its own two bytes were zero, so they must be cleared before
    // it is computed again.
    message[2] = message[3] = 0;
    EXPECT_EQ(stored, checksum(message.data(), message.size()));
}

} // namespace
