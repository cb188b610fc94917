/*
 * Pins down how INI text is parsed, looked up, changed and written back, mostly through tables of
 * named rows that one parameterised body runs one at a time. The integer table calls the parser
 * directly, the reading table looks up one key in a given text, and the writing table sets one key
 * and compares the whole resulting text. The plain tests join these steps: numbers and booleans
 * pass through the text rules before they are parsed, and written values must read back unchanged.
 * Each test builds its own IniFile in memory, so the rows do not depend on each other.
 */
#include "engine/inifile.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// GoogleTest calls this for each row to build the test's name. It accepts letters, digits and
// underscores there and wants names unique within one instantiation, so a new row needs a fresh
// name in that form.
template <typename Case> std::string caseName(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// ---- integers ----

struct IntegerCase {
    const char *name;
    std::string text;
    // An empty optional means that the text is rejected, which keeps a failed parse apart from a
    // valid 0.
    std::optional<std::int32_t> value;
};

class IniInteger : public testing::TestWithParam<IntegerCase> {};

// The parser must use up the whole text and does no trimming of its own, so " 5" and "12abc" both
// fail. The quotes around the printed text make blanks and an empty input visible in a failure
// message.
TEST_P(IniInteger, Parses) {
    EXPECT_EQ(parseIniInteger(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// The range is that of a signed 32-bit integer for both notations: 0x7FFFFFFF gives 2147483647,
// while 0x80000000 is rejected instead of wrapping to a negative number. Length alone is no reason
// to reject, as 3000 zeros followed by a 1 give 1. A sign goes with decimal digits only, so -0x5
// fails, and the prefix needs a small x, so 0X1A fails. The smallest value is spelled -2147483647
// - 1 because the literal 2147483648 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Ini, IniInteger,
    testing::Values(
        IntegerCase{"Zero", "0", 0}, IntegerCase{"Decimal", "42", 42}, IntegerCase{"Plus", "+42", 42},
        IntegerCase{"Minus", "-42", -42}, IntegerCase{"LeadingZeros", "007", 7}, IntegerCase{"MinusZero", "-0", 0},
        IntegerCase{"HexZeroX", "0x0A", 10}, IntegerCase{"HexZeroXLowerDigits", "0xff", 255},
        IntegerCase{"HexDollar", "$1F", 31}, IntegerCase{"HexDollarLower", "$1f", 31},
        IntegerCase{"Largest", "2147483647", 2147483647}, IntegerCase{"Smallest", "-2147483648", -2147483647 - 1},
        IntegerCase{"LargestHex", "0x7FFFFFFF", 2147483647}, IntegerCase{"LargestDollar", "$7fffffff", 2147483647},
        IntegerCase{"PastLargest", "2147483648", std::nullopt},
        IntegerCase{"PastSmallest", "-2147483649", std::nullopt},
        IntegerCase{"HexPastLargest", "0x80000000", std::nullopt},
        IntegerCase{"DollarAllOnes", "$FFFFFFFF", std::nullopt},
        IntegerCase{"TwentyDigits", "99999999999999999999", std::nullopt},
        IntegerCase{"LongZeroRun", std::string(3000, '0') + "1", 1}, IntegerCase{"Empty", "", std::nullopt},
        IntegerCase{"SignOnly", "-", std::nullopt}, IntegerCase{"PlusOnly", "+", std::nullopt},
        IntegerCase{"PrefixOnly", "0x", std::nullopt}, IntegerCase{"DollarOnly", "$", std::nullopt},
        IntegerCase{"Word", "abc", std::nullopt}, IntegerCase{"Yes", "yes", std::nullopt},
        IntegerCase{"TrailingLetters", "12abc", std::nullopt}, IntegerCase{"InnerBlank", "1 2", std::nullopt},
        IntegerCase{"LeadingBlank", " 5", std::nullopt}, IntegerCase{"Fraction", "1.5", std::nullopt},
        IntegerCase{"Exponent", "1e3", std::nullopt}, IntegerCase{"SignedHex", "-0x5", std::nullopt},
        IntegerCase{"SignedDollar", "+$5", std::nullopt}, IntegerCase{"UpperX", "0X1A", std::nullopt},
        IntegerCase{"HexDigitsWithoutPrefix", "1F", std::nullopt}, IntegerCase{"BadHexDigit", "0xg", std::nullopt},
        IntegerCase{"DoubleSign", "--1", std::nullopt}),
    caseName<IntegerCase>);

// ---- reading ----

struct ReadCase {
    const char *name;
    // A std::string rather than a C string, so that a row can hold a zero byte; such a row needs
    // the s suffix on its literal, or the text would stop at that byte.
    std::string file;
    // Section names match without regard to case and without the blanks next to the brackets, but
    // inner blanks count: "Ping setting" finds [PING Setting] and not [Pingsetting].
    const char *section;
    // The first matching key wins. If the first section of that name lacks the key, the search
    // goes on in a later section of the same name, as SectionRepeated shows. A key above the first
    // header belongs to no section and is not found.
    const char *key;
    std::string value; // "<fallback>" when the key is not found
};

class IniRead : public testing::TestWithParam<ReadCase> {};

// The odd fallback text keeps a missing key apart from a key with an empty value, which must come
// back as "".
TEST_P(IniRead, Value) {
    const IniFile file = IniFile::fromText(GetParam().file);
    EXPECT_EQ(file.readString(GetParam().section, GetParam().key, "<fallback>"), GetParam().value);
}

// Blanks around the value go first, then one pair of matching quotes, and what was inside the
// quotes is not trimmed again: a quoted "  a  " keeps its blanks, and ""a"" becomes "a" with one
// pair left. A lone quote is not a pair and stays. Values are cut to 2047 characters, so 3000 come
// back as 2047 while exactly 2047 are untouched. A header without its closing bracket does not end
// the current section, which is why k is still found in s after "[t".
INSTANTIATE_TEST_SUITE_P(
    Ini, IniRead,
    testing::Values(ReadCase{"Plain", "[s]\nk=v\n", "s", "k", "v"}, ReadCase{"EmptyValue", "[s]\nk=\n", "s", "k", ""},
                    ReadCase{"LastLineWithoutEnding", "[s]\nk=v", "s", "k", "v"},
                    ReadCase{"BlanksDropped", "[s]\n  k  =  a b  \t\n", "s", "k", "a b"},
                    ReadCase{"DoubleQuotesDropped", "[s]\nk=\"a b\"\n", "s", "k", "a b"},
                    ReadCase{"SingleQuotesDropped", "[s]\nk='a b'\n", "s", "k", "a b"},
                    ReadCase{"BlanksInsideQuotesKept", "[s]\nk= \"  a  \" \n", "s", "k", "  a  "},
                    ReadCase{"OnlyOnePairDropped", "[s]\nk=\"\"a\"\"\n", "s", "k", "\"a\""},
                    ReadCase{"MismatchedQuotesKept", "[s]\nk=\"a'\n", "s", "k", "\"a'"},
                    ReadCase{"OpeningQuoteOnlyKept", "[s]\nk=\"a\n", "s", "k", "\"a"},
                    ReadCase{"LoneQuoteKept", "[s]\nk=\"\n", "s", "k", "\""},
                    ReadCase{"EmptyQuotes", "[s]\nk=''\n", "s", "k", ""},
                    ReadCase{"InnerQuotesKept", "[s]\nk=a \"b\" c\n", "s", "k", "a \"b\" c"},
                    ReadCase{"EqualsInValue", "[s]\nk=a=b\n", "s", "k", "a=b"},
                    ReadCase{"SectionCaseIgnored", "[PING Setting]\nk=v\n", "Ping setting", "k", "v"},
                    ReadCase{"KeyCaseIgnored", "[s]\nSmtpServer=v\n", "s", "SMTPSERVER", "v"},
                    ReadCase{"BlanksAroundSectionName", "  [ s ]  \nk=v\n", "s", "k", "v"},
                    ReadCase{"InnerBlankInSectionMatters", "[Pingsetting]\nk=v\n", "Ping setting", "k", "<fallback>"},
                    ReadCase{"KeyBeforeAnySection", "k=v\n[s]\n", "s", "k", "<fallback>"},
                    ReadCase{"KeyInOtherSection", "[t]\nk=v\n[s]\nj=w\n", "s", "k", "<fallback>"},
                    ReadCase{"PrefixOfKeyIsNotKey", "[s]\nkey=v\n", "s", "k", "<fallback>"},
                    ReadCase{"CommentedKey", "[s]\n;k=v\n", "s", "k", "<fallback>"},
                    ReadCase{"FirstOfTwoKeys", "[s]\nk=first\nk=second\n", "s", "k", "first"},
                    ReadCase{"SectionRepeated", "[s]\na=1\n[t]\nk=t\n[s]\nk=second s\n", "s", "k", "second s"},
                    ReadCase{"CrLfNotInValue", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", "v"},
                    ReadCase{"LoneCrEndsLine", "[s]\rk=v\rj=w\r", "s", "j", "w"},
                    ReadCase{"ByteOrderMarkBeforeFirstSection", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
                    ReadCase{"ZeroByteEndsValue", "[s]\nk=ab\0cd\n"s, "s", "k", "ab"},
                    ReadCase{"CutTo2047", "[s]\nk=" + std::string(3000, 'x') + "\n", "s", "k", std::string(2047, 'x')},
                    ReadCase{"Exactly2047", "[s]\nk=" + std::string(2047, 'y') + "\n", "s", "k",
                             std::string(2047, 'y')},
                    ReadCase{"EmptyFile", "", "s", "k", "<fallback>"},
                    ReadCase{"UnclosedSectionIsNoSection", "[s]\n[t\nk=v\n", "s", "k", "v"}),
    caseName<ReadCase>);

// The fallbacks differ from the expected results wherever a value should parse, so a lookup that
// wrongly falls back cannot pass unnoticed.
TEST(Ini, IntegersAndBooleansReadThroughTheTextRules) {
    const IniFile file = IniFile::fromText("[s]\n"
                                           "quoted=\"12\"\n"
                                           "blanks=  -7 \n"
                                           "hex=0x10\n"
                                           "bad=12 monkeys\n"
                                           "empty=\n"
                                           "zero=0\n"
                                           "two=2\n"
                                           "minus=-1\n"
                                           "yes=yes\n");
    EXPECT_EQ(file.readInteger("s", "quoted", 99), 12);
    EXPECT_EQ(file.readInteger("s", "blanks", 99), -7);
    EXPECT_EQ(file.readInteger("s", "hex", 99), 16);
    // A number with text after it counts as no number at all: the result is the fallback, not 12.
    EXPECT_EQ(file.readInteger("s", "bad", 99), 99);
    // The key exists, but its empty value does not parse, so the caller gets the fallback and not
    // 0.
    EXPECT_EQ(file.readInteger("s", "empty", 99), 99);
    EXPECT_EQ(file.readInteger("s", "missing", 99), 99);
    EXPECT_FALSE(file.readBool("s", "zero", true));
    EXPECT_TRUE(file.readBool("s", "two", false));
    // Any parsed number other than 0 counts as true, negative ones included.
    EXPECT_TRUE(file.readBool("s", "minus", false));
    // The word is not an integer, so it has no meaning as a boolean and the fallback decides.
    // Asking with both fallbacks shows this; one call alone could pass by chance.
    EXPECT_TRUE(file.readBool("s", "yes", true));
    EXPECT_FALSE(file.readBool("s", "yes", false));
    EXPECT_FALSE(file.readBool("s", "missing", false));
}

// ---- writing ----

struct WriteCase {
    const char *name;
    std::string before;
    const char *section;
    const char *key;
    // A plain value is written as it is. One with a blank at an edge or with enclosing quotes gets
    // an extra pair of quotes, because the reader would otherwise strip them. A line break ends
    // the value, so "one\ntwo" is stored as "one".
    std::string value;
    // The whole text is compared, so a row also proves that comments, other keys and unreadable
    // bytes were left alone.
    std::string after;
};

class IniWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, Text) {
    IniFile file = IniFile::fromText(GetParam().before);
    file.writeString(GetParam().section, GetParam().key, GetParam().value);
    EXPECT_EQ(file.text(), GetParam().after);
}

// Replacing changes a line from its value onwards: "  K = old  " becomes "  K = new", keeping the
// indent and spelling but losing the trailing blanks, and a last line without an ending stays
// without one. A new key goes after the last non-blank line of the first section of that name, so
// the blank line before the next header stays where it was. A new section goes at the end. Added
// lines take the ending of the file's first line, or CR LF if there is none to copy.
INSTANTIATE_TEST_SUITE_P(
    Ini, IniWrite,
    testing::Values(
        WriteCase{"NewFileUsesCrLf", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
        WriteCase{"ReplaceInPlace", "; c\n[s]\nk=old\nother=1\n", "s", "k", "new", "; c\n[s]\nk=new\nother=1\n"},
        WriteCase{"ReplaceKeepsSpellingAndBlanks", "[S]\n  K = old  \n", "s", "k", "new", "[S]\n  K = new\n"},
        WriteCase{"ReplaceWithEmpty", "[s]\nk=old\n", "s", "k", "", "[s]\nk=\n"},
        WriteCase{"ReplaceFirstOfTwo", "[s]\nk=1\nk=2\n", "s", "k", "3", "[s]\nk=3\nk=2\n"},
        WriteCase{"ReplaceInRepeatedSection", "[s]\na=1\n[s]\nk=old\n", "s", "k", "new", "[s]\na=1\n[s]\nk=new\n"},
        WriteCase{"ReplaceCrLf", "[s]\r\nk=old\r\nz=1\r\n", "s", "k", "new", "[s]\r\nk=new\r\nz=1\r\n"},
        WriteCase{"ReplaceLastLineWithoutEnding", "[s]\nk=old", "s", "k", "new", "[s]\nk=new"},
        WriteCase{"AddBeforeBlankLineAndNextSection", "[s]\na=1\n\n[t]\nb=2\n", "s", "k", "v",
                  "[s]\na=1\nk=v\n\n[t]\nb=2\n"},
        WriteCase{"AddToFirstOfRepeatedSections", "[s]\na=1\n[t]\n[s]\nb=2\n", "s", "k", "v",
                  "[s]\na=1\nk=v\n[t]\n[s]\nb=2\n"},
        WriteCase{"AddAfterHeaderOfEmptySection", "[s]\n\n[t]\n", "s", "k", "v", "[s]\nk=v\n\n[t]\n"},
        WriteCase{"AddToSectionAtEndWithoutEnding", "[t]\nb=2\n[s]", "s", "k", "v", "[t]\nb=2\n[s]\nk=v\n"},
        WriteCase{"AddToLastKeyWithoutEnding", "[s]\r\na=1", "s", "k", "v", "[s]\r\na=1\r\nk=v\r\n"},
        WriteCase{"AddSectionAtEnd", "[t]\nb=2\n", "s", "k", "v", "[t]\nb=2\n[s]\nk=v\n"},
        WriteCase{"AddSectionAfterLineWithoutEnding", "[t]\nb=2", "s", "k", "v", "[t]\nb=2\n[s]\nk=v\n"},
        WriteCase{"AddSectionCrLf", "[t]\r\nb=2\r\n", "s", "k", "v", "[t]\r\nb=2\r\n[s]\r\nk=v\r\n"},
        WriteCase{"FirstLineEndingDecides", "[t]\r\nb=2\nc=3\n", "s", "k", "v", "[t]\r\nb=2\nc=3\n[s]\r\nk=v\r\n"},
        WriteCase{"OneLineWithoutEndingGetsCrLf", "; only", "s", "k", "v", "; only\r\n[s]\r\nk=v\r\n"},
        WriteCase{"CommentedKeyIsNotReplaced", "[s]\n;k=old\n", "s", "k", "v", "[s]\n;k=old\nk=v\n"},
        WriteCase{"OtherSectionsKeyIsNotReplaced", "[t]\nk=old\n", "s", "k", "v", "[t]\nk=old\n[s]\nk=v\n"},
        WriteCase{"PlainValueWrittenAsIs", "", "s", "k", "a \"quoted\" word", "[s]\r\nk=a \"quoted\" word\r\n"},
        WriteCase{"EdgeBlanksAndQuotesGetQuotes", "", "s", "k", " \"quoted\" ", "[s]\r\nk=\" \"quoted\" \"\r\n"},
        WriteCase{"LineBreakEndsTheWrittenValue", "[s]\nk=old\n", "s", "k", "one\ntwo", "[s]\nk=one\n"},
        WriteCase{"OddBytesKept", "[s]\n\xff\xfe junk\0\nk=old\n"s, "s", "k", "new", "[s]\n\xff\xfe junk\0\nk=new\n"s}),
    caseName<WriteCase>);

// The file starts empty, so the first write creates the section with CR LF endings and each later
// key lands below the previous one. The smallest integer is included because its magnitude does
// not fit the positive range.
TEST(Ini, IntegersAndBooleansWrittenAsDecimal) {
    IniFile file;
    file.writeInteger("s", "negative", -2147483647 - 1);
    file.writeInteger("s", "positive", 31);
    file.writeBool("s", "on", true);
    file.writeBool("s", "off", false);
    EXPECT_EQ(file.text(), "[s]\r\nnegative=-2147483648\r\npositive=31\r\non=1\r\noff=0\r\n");
}

TEST(Ini, MultiLineValueIsWrittenAsItsFirstLineOnly) {
    IniFile file = IniFile::fromText("[s]\nk=old\nz=1\n");
    // Holds a CR LF, a section header and a lone CR. Written raw, these would become lines of
    // their own and add a section with its own keys; cut at the first break, the value is just
    // "first line".
    file.writeString("s", "k", "first line\r\n[Ping setting]\ninterval=0\rz=9");
    file.writeString("s", "after", "x");
    EXPECT_EQ(file.readString("s", "k", ""), "first line");
    EXPECT_EQ(file.readString("s", "z", ""), "1");
    // Getting the fallback back shows that no [Ping setting] section came into being.
    EXPECT_EQ(file.readInteger("Ping setting", "interval", 3), 3);
    EXPECT_EQ(file.text(), "[s]\nk=first line\nz=1\nafter=x\n");
    // A second write finds one line to replace, so nothing of the longer value can be left behind.
    file.writeString("s", "k", "new");
    EXPECT_EQ(file.text(), "[s]\nk=new\nz=1\nafter=x\n");
}

// Values that the reader would change (blanks at an edge, enclosing quotes) are written so that
// they read back as they were, after a round trip through the file text too.
TEST(Ini, EdgeBlanksAndQuotesSurviveARoundTrip) {
    const std::string values[] = {" Ping ", "Ping ", "\tPing", "\"Ping\"", "'Ping'", "\"",    "'", "\"\"",
                                  "a\"",    "\"a",   " ",      "\" x \"",  "it's",   "plain", ""};
    for (const std::string &value : values) {
        // The brackets show where a value made of blanks begins and ends when a check fails.
        SCOPED_TRACE("[" + value + "]");
        IniFile file = IniFile::fromText("[mailsetting]\nsubject=old\n");
        file.writeString("mailsetting", "subject", value);
        EXPECT_EQ(file.readString("mailsetting", "subject", "fallback"), value);
        // Parsing the text afresh catches a value that is right in the live object but damaged by
        // the way it was written.
        const IniFile again = IniFile::fromText(file.text());
        EXPECT_EQ(again.readString("mailsetting", "subject", "fallback"), value);
    }
}

TEST(Ini, WrittenValuesReadBack) {
    IniFile file = IniFile::fromText("[mailsetting]\nsubject=old\n");
    file.writeString("mailsetting", "subject", "Report");
    // The section is missing and gets appended. The value stays in the file as 0x0A and turns into
    // 10 only when it is read as an integer.
    file.writeString("Ping setting", "interval", "0x0A");
    // The section is matched without regard to case, so the key joins the existing [mailsetting]
    // under the spelling given for the key.
    file.writeString("MAILSETTING", "SendTo", "a@example.com,b@example.com");
    EXPECT_EQ(file.readString("mailsetting", "subject", ""), "Report");
    EXPECT_EQ(file.readInteger("ping setting", "interval", 0), 10);
    EXPECT_EQ(file.readString("mailsetting", "sendto", ""), "a@example.com,b@example.com");
    EXPECT_EQ(file.text(), "[mailsetting]\nsubject=Report\nSendTo=a@example.com,b@example.com\n"
                           "[Ping setting]\ninterval=0x0A\n");
}

} // namespace
