/*
 * Pins exact output strings for CSV fields, lines and numbers, for the byte escaping done by
 * distinctText, and for local time stamps with their zone offset. The quoting and zone checks run
 * from parameter tables, where each row carries its own test name, input and expected text; the
 * others loop over cases or compare directly. The zone table changes the TZ variable, which the
 * whole process shares, so its fixture puts the former value back after each case.
 */
#include "engine/csv.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

// The name becomes part of the gtest name through the generator lambda below, so it must be unique
// within the table and hold just letters, digits or underscores.
struct FieldCase {
    const char *name;
    std::string field;
    std::string written;
};

class CsvFieldTable : public testing::TestWithParam<FieldCase> {};

TEST_P(CsvFieldTable, QuotesOnlyWhatNeedsQuoting) {
    EXPECT_EQ(csvField(GetParam().field), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4180, CsvFieldTable,
    testing::Values(FieldCase{"Plain", "127.0.0.1", "127.0.0.1"}, FieldCase{"Empty", "", ""},
                    FieldCase{"Comma", "a,b", "\"a,b\""}, FieldCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                    FieldCase{"LoneQuote", "\"", "\"\"\"\""}, FieldCase{"LineFeed", "a\nb", "\"a\nb\""},
                    FieldCase{"CarriageReturn", "a\rb", "\"a\rb\""}, FieldCase{"LeadingBlankKept", " host ", " host "},
                    FieldCase{"NonAsciiAsIs", "h\xc3\xb6st", "h\xc3\xb6st"}),
    [](const auto &info) { return std::string(info.param.name); });

// An empty last field leaves a bare comma before the line end, and a line of no fields is still a
// line: the CR LF alone.
TEST(CsvLine, JoinsFieldsAndEndsWithCrLf) {
    EXPECT_EQ(csvLine({"host", "a,b", ""}), "host,\"a,b\",\r\n");
    EXPECT_EQ(csvLine({}), "\r\n");
}

// A backslash in the input is doubled, which is what keeps a real "\xff" text apart from the
// escape made for the byte 0xff. The NUL case passes its length of 4 to std::string, since a plain
// literal would end before the zero byte.
TEST(DistinctText, Utf8StaysAndOtherBytesBecomeHexEscapes) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain.host", "plain.host"},
        {"h\xc3\xb6st \xe2\x82\xac \xf0\x9f\x98\x80",
         "h\xc3\xb6st \xe2\x82\xac \xf0\x9f\x98\x80"}, // UTF-8 of 2, 3, 4 bytes
        {"bad\xff", "bad\\xff"},
        {"cut\xe2\x82", "cut\\xe2\\x82"},                     // a sequence cut short
        {"long\xc0\xaf", "long\\xc0\\xaf"},                   // an overlong "/"
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},            // a surrogate
        {"past\xf4\x90\x80\x80", "past\\xf4\\x90\\x80\\x80"}, // beyond U+10FFFF
        {"lone\x80", "lone\\x80"},                            // a continuation byte alone
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0", 4), std::string("nul\0", 4)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(distinctText(c.bytes), c.text) << c.bytes;
}

TEST(DistinctText, EntriesThatDifferStayDifferent) {
    // Byte strings a replacement character or a plain escape would merge.
    const std::vector<std::string> entries = {"h\xff", "h\xfe", "h\xef\xbf\xbd", "h\\xff", "h\\\xff", "h\\\\xff", "h"};
    // Compares each unordered pair once: with 7 entries that is 21 comparisons, and a failure
    // prints both indexes.
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t k = i + 1; k < entries.size(); ++k)
            EXPECT_NE(distinctText(entries[i]), distinctText(entries[k])) << i << " and " << k;
}

// NaN and infinity give an empty text, so a CSV cell stays blank instead of holding a word a
// spreadsheet can't calculate with.
TEST(CsvNumber, DotDecimalMarkAndEmptyForNotANumber) {
    EXPECT_EQ(csvNumber(12.345, 2), "12.35");
    EXPECT_EQ(csvNumber(0.0, 3), "0.000");
    EXPECT_EQ(csvNumber(-1.5, 1), "-1.5");
    EXPECT_EQ(csvNumber(std::nan(""), 2), "");
    EXPECT_EQ(csvNumber(INFINITY, 2), "");
}

struct ZoneCase {
    const char *name;
    // A POSIX zone text, whose sign runs against ISO 8601: the number is what is added to local
    // time to reach UTC. So EST5 gives -05:00 and 21:36 becomes 16:36, while IST-5:30 gives +05:30
    // and 03:06 on the next day.
    const char *tz;
    std::string expected;
};

class LocalTimeTable : public testing::TestWithParam<ZoneCase> {
protected:
    void SetUp() override {
        // The old value is copied into m_oldTz before setenv runs, because the pointer from getenv
        // may no longer be valid once the environment changes. tzset then makes the C library take
        // up the new zone.
        const char *old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (m_hadTz)
            m_oldTz = old;
        ::setenv("TZ", GetParam().tz, 1);
        ::tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            ::setenv("TZ", m_oldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells an unset TZ from one set to an empty text; TearDown removes the variable in the first
    // case and writes it back in the second.
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_P(LocalTimeTable, Iso8601CarriesTheZoneOffset) {
    // 2026-12-12 21:36:48.250 UTC.
    const auto moment = std::chrono::system_clock::from_time_t(1797111408) + std::chrono::milliseconds(250);
    EXPECT_EQ(platform::iso8601(platform::localTime(moment)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeTable,
                         testing::Values(ZoneCase{"Utc", "UTC0", "2026-12-12T21:36:48.250+00:00"},
                                         ZoneCase{"West", "EST5", "2026-12-12T16:36:48.250-05:00"},
                                         ZoneCase{"HalfHourEast", "IST-5:30", "2026-12-13T03:06:48.250+05:30"}),
                         [](const auto &info) { return std::string(info.param.name); });
