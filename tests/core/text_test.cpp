#include "platform/text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct TrimCase {
    const char *name;
    std::string text;
    std::string_view strip;
    std::string expected;
};

std::string caseName(const testing::TestParamInfo<TrimCase> &info) {
    return info.param.name;
}

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, StripsOnlyItsBytesAtTheEnds) {
    EXPECT_EQ(std::string(platform::trimmed(GetParam().text, GetParam().strip)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ByteSets, Trim,
    testing::Values(
        // Blanks and tabs: a settings line, a mail header value.
        TrimCase{"BlanksBothEnds", "  key = value  ", platform::spaceTab, "key = value"},
        TrimCase{"TabsBothEnds", "\t\tvalue\t", platform::spaceTab, "value"},
        TrimCase{"BlanksKeepCr", " value\r", platform::spaceTab, "value\r"},
        TrimCase{"BlanksKeepVerticalTab", "\vvalue ", platform::spaceTab, "\vvalue"},
        TrimCase{"BlanksKeepNul", " \0value\0 "s, platform::spaceTab, "\0value\0"s},
        // Blanks, tabs and CR: a line of a desktop file read with CR LF ends.
        TrimCase{"CrBothEnds", "\r [Default Applications]\t\r", platform::spaceTabCr, "[Default Applications]"},
        TrimCase{"CrKeepsNewline", "value\r\n", platform::spaceTabCr, "value\r\n"},
        // Horizontal space: a line of an address file.
        TrimCase{"HorizontalSpace", "\f\v 127.0.0.1\t\v", platform::horizontalSpace, "127.0.0.1"},
        TrimCase{"HorizontalSpaceKeepsCr", "\r127.0.0.1 ", platform::horizontalSpace, "\r127.0.0.1"},
        // Every byte up to 32: a field the user typed, a location table's fixed-width text.
        TrimCase{"ControlsAndSpace", "\0\x01\x1f \tmail@example.com\r\n\x20\0"s, platform::controlsAndSpace,
                 "mail@example.com"},
        TrimCase{"ControlsKeepBang", "!x!", platform::controlsAndSpace, "!x!"},
        TrimCase{"ControlsKeepDeleteAndHighBytes", "\x7f\x80x\xff", platform::controlsAndSpace, "\x7f\x80x\xff"},
        // Inner bytes of the set stay; empty and all-stripped texts give the empty text.
        TrimCase{"InnerBlanksStay", " a \t b ", platform::spaceTab, "a \t b"},
        TrimCase{"Empty", "", platform::spaceTab, ""}, TrimCase{"EmptyControls", "", platform::controlsAndSpace, ""},
        TrimCase{"AllBlank", " \t \t", platform::spaceTab, ""},
        TrimCase{"AllControls", "\0\x01\r\n \x20"s, platform::controlsAndSpace, ""},
        TrimCase{"AllCr", "\r\r", platform::spaceTabCr, ""},
        TrimCase{"OneByteKept", " x ", platform::horizontalSpace, "x"}),
    caseName);

// The set of bytes up to 32 holds exactly those 33 bytes, the NUL among them.
TEST(TrimSets, ControlsAndSpaceIsEveryByteUpTo32) {
    ASSERT_EQ(platform::controlsAndSpace.size(), 33u);
    for (int byte = 0; byte < 256; ++byte) {
        const bool inSet = platform::controlsAndSpace.find(static_cast<char>(byte)) != std::string_view::npos;
        EXPECT_EQ(inSet, byte <= 32) << byte;
    }
}

// Dotted text of the four address bytes in network order, each byte as its decimal number.
TEST(DottedAddress, FormatsEachByteInOrder) {
    const struct {
        unsigned char bytes[4];
        const char *text;
    } cases[] = {{{0, 0, 0, 0}, "0.0.0.0"},
                 {{127, 0, 0, 1}, "127.0.0.1"},
                 {{198, 18, 3, 2}, "198.18.3.2"},
                 {{255, 255, 255, 255}, "255.255.255.255"},
                 {{1, 20, 100, 9}, "1.20.100.9"}};
    for (const auto &c : cases)
        EXPECT_EQ(platform::dottedAddress(c.bytes), c.text);
}

// Every line, the last one too, ends in CR LF; the lines' own bytes, a lone CR or LF among
// them, are written as they are.
TEST(CrlfLines, EndsEveryLineWithCrLf) {
    const struct {
        const char *name;
        std::vector<std::string> lines;
        std::string text;
    } cases[] = {
        {"none", {}, ""},
        {"one empty line", {""}, "\r\n"},
        {"two lines", {"127.0.0.1_   64  0  32  ", "198.18.3.2"}, "127.0.0.1_   64  0  32  \r\n198.18.3.2\r\n"},
        {"lone CR and LF kept", {"a\rb", "c\n"}, "a\rb\r\nc\n\r\n"},
        {"bytes kept", {"\xe9\0x"s}, "\xe9\0x\r\n"s}};
    for (const auto &c : cases)
        EXPECT_EQ(platform::crlfLines(c.lines), c.text) << c.name;
}

} // namespace
