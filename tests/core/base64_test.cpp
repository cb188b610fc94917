#include "engine/base64.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Base64Case {
    const char *name;
    std::string plain;
    std::string encoded;
};

std::string caseName(const testing::TestParamInfo<Base64Case> &info) {
    return info.param.name;
}

// Pairs that hold both ways: encoding gives exactly this text, and decoding it gives the bytes back.
class Base64Pair : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Pair, Encodes) {
    EXPECT_EQ(encodebase64(GetParam().plain), GetParam().encoded);
}

TEST_P(Base64Pair, Decodes) {
    EXPECT_EQ(decodebase64(GetParam().encoded), GetParam().plain);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Base64, Base64Pair,
    testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"OneByteTwoPads", "f", "Zg=="},
                    Base64Case{"TwoBytesOnePad", "fo", "Zm8="}, Base64Case{"ThreeBytesNoPad", "foo", "Zm9v"},
                    Base64Case{"FourBytes", "foob", "Zm9vYg=="}, Base64Case{"FiveBytes", "fooba", "Zm9vYmE="},
                    Base64Case{"SixBytes", "foobar", "Zm9vYmFy"}, Base64Case{"ZeroByte", "\0"s, "AA=="},
                    Base64Case{"HighBytes", "\xff\xfe\xfd", "//79"}, Base64Case{"PlusAndSlash", "\xfb\xef\xff", "++//"},
                    Base64Case{"MailAddress", "user@example.com", "dXNlckBleGFtcGxlLmNvbQ=="},
                    Base64Case{"Password", "p4ss w0rd!", "cDRzcyB3MHJkIQ=="}),
    caseName);

// Texts that only decode: what a hand-edited or damaged settings file may hold.
class Base64Decoding : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64Decoding, Decodes) {
    EXPECT_EQ(decodebase64(GetParam().encoded), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Base64, Base64Decoding,
                         testing::Values(
                             // After a group with a pad nothing more is read.
                             Base64Case{"CharactersAfterTwoPadsIgnored", "f", "Zg==Zm9v"},
                             Base64Case{"CharactersAfterOnePadIgnored", "fooba", "Zm9vYmE=Zm9vYmFy"},
                             Base64Case{"PartialGroupAfterPadIgnored", "fo", "Zm8=xyz"},
                             // A trailing partial group is dropped.
                             Base64Case{"OneCharacter", "", "Z"}, Base64Case{"TwoCharacters", "", "Zg"},
                             Base64Case{"ThreeCharacters", "", "Zg="},
                             Base64Case{"GroupAndTwoCharacters", "foo", "Zm9vZg"},
                             // A pad in the third place ends decoding even if the fourth is a letter.
                             Base64Case{"PadThenLetter", "f", "Zg=A"},
                             // "=" counts 64 in the first two places and does not end decoding there.
                             Base64Case{"PadFirst", "\0\0\0"s, "=AAA"}, Base64Case{"PadSecond", "\x04\0\0"s, "A=AA"},
                             // A character outside the alphabet counts 255, cut to 8 bits after each shift.
                             Base64Case{"ForeignFirst", "\xfeoo", "!m9v"}, Base64Case{"ForeignSecond", "o", "Z!=="},
                             Base64Case{"ForeignLast", "fo\xff", "Zm9!"},
                             Base64Case{"LineBreakIsForeign", "foo\xfd\x99\xbd", "Zm9v\nZm9"},
                             Base64Case{"LineBreaksAreNotSkipped", "\xff\xf0\0"s, "\n\nAAAA"}),
                         caseName);

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Every offset, so that each byte value lands in each of the three places of a group.
    for (std::size_t start = 0; start < 3; ++start) {
        const std::string plain = all.substr(start) + all.substr(0, start);
        EXPECT_EQ(decodebase64(encodebase64(plain)), plain) << "rotated by " << start;
    }
    for (int i = 0; i < 256; ++i) {
        const std::string one(1, static_cast<char>(i));
        EXPECT_EQ(decodebase64(encodebase64(one)), one) << "byte " << i;
        EXPECT_EQ(decodebase64(encodebase64(one + one)), one + one) << "bytes " << i;
    }
}

TEST(Base64, EncodingUsesOnlyTheAlphabetAndHasNoLineBreaks) {
    const std::string encoded = encodebase64(std::string(1000, '\xa5'));
    EXPECT_EQ(encoded.size(), 1336u);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
}

} // namespace
