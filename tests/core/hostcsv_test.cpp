// The export's CSV lines: columns, quoting, numbers and times.

#include "engine/hostcsv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Splits one CSV line (RFC 4180, ended by CR LF) into its fields.
std::vector<std::string> fieldsOf(const std::string &line) {
    // One empty field is there from the start and each unquoted comma adds another, so a line with
    // N such commas gives N + 1 fields. A line that ends in a comma therefore still yields its
    // empty last field, which the checks on fields.back() rely on.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: the index moves on to the second so
            // that it isn't taken for the closing quote. A lone quote ends the quoted part and is
            // dropped.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r' && c != '\n') {
            fields.back() += c;
        }
    }
    return fields;
}

TEST(HostCsv, HeaderNamesEveryColumnOnce) {
    const std::string header = hostCsvHeader();
    ASSERT_TRUE(header.ends_with("\r\n"));
    // Parsing the header back ties its order to hostCsvColumns(), by which the tests below look up
    // a cell's position.
    EXPECT_EQ(fieldsOf(header), hostCsvColumns());
    EXPECT_EQ(hostCsvColumns().front(), "host");
    EXPECT_EQ(hostCsvColumns().back(), "last_change");
}

TEST(HostCsv, LinesForKnownSeries) {
    struct Case {
        const char *name;
        std::vector<double> series; // negative: lost
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The third series by hand: 1 of 4 lost is 25 %, the replies 10, 20 and 30 average 20, and the
    // deviation is sqrt((100 + 0 + 100) / 3) = 8.165, dividing by the number of replies and not by
    // one less. Figures without data are empty cells, not zeros: times when nothing answered,
    // jitter after a single reply.
    const std::vector<Case> cases = {
        {"all lost",
         {-1, -1, -1},
         {{"sent", "3"},
          {"received", "0"},
          {"loss_percent", "100.00"},
          {"min_ms", ""},
          {"avg_ms", ""},
          {"stddev_ms", ""},
          {"jitter_ms", ""}}},
        {"single reply",
         {12.5},
         {{"sent", "1"},
          {"received", "1"},
          {"loss_percent", "0.00"},
          {"min_ms", "12.500"},
          {"avg_ms", "12.500"},
          {"max_ms", "12.500"},
          {"stddev_ms", "0.000"},
          {"jitter_ms", ""}}},
        {"replies and a loss",
         {10, -1, 20, 30},
         {{"sent", "4"},
          {"received", "3"},
          {"loss_percent", "25.00"},
          {"min_ms", "10.000"},
          {"avg_ms", "20.000"},
          {"max_ms", "30.000"},
          {"stddev_ms", "8.165"},
          {"recent_sent", "4"},
          {"recent_avg_ms", "20.000"}}},
    };
    const auto &columns = hostCsvColumns();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostStats stats;
        for (const double v : c.series) {
            if (v < 0)
                stats.addLoss();
            else
                stats.addReply(v);
        }
        const auto fields = fieldsOf(hostCsvLine({"h", "127.0.0.1", stats.total(), stats.recent(), std::nullopt}));
        // Fatal, because the loop below indexes fields with positions found in columns.
        ASSERT_EQ(fields.size(), columns.size());
        for (const auto &[column, value] : c.expected) {
            // The column names in the cases must exist in hostCsvColumns(): a name not found would
            // give an index one past the last field.
            const auto at = std::find(columns.begin(), columns.end(), column) - columns.begin();
            EXPECT_EQ(fields[static_cast<std::size_t>(at)], value) << column;
        }
        EXPECT_EQ(fields.back(), "") << "no change of state yet";
    }
}

TEST(HostCsv, AwkwardNamesQuotedAndTimesWithOffset) {
    ::setenv("TZ", "Europe/Stockholm", 1);
    ::tzset();
    const std::string name = "host, \"quoted\" \xC3\xA5\xC3\xA4\xC3\xB6";
    // 2026-07-01 12:00:00.250 UTC is 14:00 in summer time, two hours east.
    const auto moment = std::chrono::system_clock::time_point(std::chrono::milliseconds(1782907200250LL));
    const std::string line = hostCsvLine({name, "", {}, {}, moment});
    // Checked on the raw line, since fieldsOf() would hide the quoting. The empty address leaves
    // two commas together, and the default figures print 0 sent and 0 received.
    EXPECT_TRUE(line.starts_with("\"host, \"\"quoted\"\" \xC3\xA5\xC3\xA4\xC3\xB6\",,0,0,")) << line;
    const auto fields = fieldsOf(line);
    EXPECT_EQ(fields.front(), name);
    EXPECT_EQ(fields.back(), "2026-07-01T14:00:00.250+02:00");
    ::unsetenv("TZ");
    ::tzset();
}

// IPv6 entries and addresses stand in their cells as written: colons, brackets and a zone need
// no quoting.
TEST(HostCsv, Ipv6EntriesAndAddressesStandUnquoted) {
    const struct {
        const char *entry;
        const char *address;
    } cases[] = {{"2001:2::1", "2001:2::1"}, {"http://[2001:2::1]:8080/x", "2001:2::1"}, {"fe80::1%lo", "fe80::1%lo"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string line = hostCsvLine({c.entry, c.address, {}, {}, std::nullopt});
        // Needless quotes would vanish in fieldsOf(), so the raw text is compared here; the field
        // count below then shows that nothing in the address was split.
        EXPECT_TRUE(line.starts_with(std::string(c.entry) + "," + c.address + ",0,0,")) << line;
        const auto fields = fieldsOf(line);
        EXPECT_EQ(fields.size(), hostCsvColumns().size());
    }
}

// A stray byte is written as a backslash, x and two hex digits. Replacing it with U+FFFD instead
// would make the first three hosts look the same.
TEST(HostCsv, EntriesDifferingInBytesThatAreNotUtf8StayDistinct) {
    struct Case {
        std::string host;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"router\xff", "router\\xff"},
        {"router\xfe", "router\\xfe"},
        {"router\xef\xbf\xbd", "router\xef\xbf\xbd"}, // a real U+FFFD stays as it is
        {"router\\xff", "router\\\\xff"},             // the text \xff: its backslash doubled
        {"a,\xe9", "\"a,\\xe9\""},                    // escaped, then quoted for the comma
    };
    for (const Case &c : cases) {
        const std::string line = hostCsvLine({c.host, "", {}, {}, std::nullopt});
        // The empty address puts two commas right after the host, so the cut there keeps the host
        // cell with its quotes. This works as long as no host in the cases contains two commas in
        // a row.
        EXPECT_EQ(line.substr(0, line.find(",,")), c.field) << c.host;
    }
}

} // namespace
