// The metrics text: both formats, escaping, number forms, and the probe's whole exposition.

#include "probe/exposition.h"
#include "probe/metricstext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// OpenMetrics has to be asked for by name; a wildcard or an unrelated type leaves the plain
// format. The media type matches in any letter case, and a missing q counts as 1, so plain text
// without a q beats OpenMetrics at 0.5. A q that is not a number ranks like q=0.
TEST(MetricsText, FormatChosenFromAccept) {
    struct Case {
        const char *accept;
        MetricsFormat format;
    };
    const Case cases[] = {
        // no Accept, or curl's: the plain text format that promtool and older scrapers read
        {"", MetricsFormat::Prometheus},
        {"*/*", MetricsFormat::Prometheus},
        {"text/plain;version=0.0.4;q=1,*/*;q=0.1", MetricsFormat::Prometheus},
        {"application/json", MetricsFormat::Prometheus},
        {"application/openmetrics-text", MetricsFormat::OpenMetrics},
        {"APPLICATION/OpenMetrics-Text; version=1.0.0", MetricsFormat::OpenMetrics},
        {"application/openmetrics-text;q=0.5,*/*;q=0.1", MetricsFormat::OpenMetrics},
        // asked for, but weighed below the plain format or refused with q=0
        {"text/plain;version=0.0.4,application/openmetrics-text;version=1.0.0;q=0.5", MetricsFormat::Prometheus},
        {"application/openmetrics-text;q=0,text/plain", MetricsFormat::Prometheus},
        {"application/openmetrics-text;q=0", MetricsFormat::Prometheus},
        {"application/openmetrics-text;q=high", MetricsFormat::Prometheus},
        // what Prometheus 2.42 sends
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         MetricsFormat::OpenMetrics},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatForAccept(c.accept), c.format) << c.accept;
    // A scraper chooses its parser by this header, so the type and version have to agree with the
    // syntax that is written.
    EXPECT_STREQ(contentTypeOf(MetricsFormat::OpenMetrics),
                 "application/openmetrics-text; version=1.0.0; charset=utf-8");
    EXPECT_STREQ(contentTypeOf(MetricsFormat::Prometheus), "text/plain; version=0.0.4; charset=utf-8");
}

TEST(MetricsText, Numbers) {
    struct Case {
        double value;
        // True for a bucket's upper bound, where a whole number keeps a decimal point: 20 is
        // written "20.0". Sample values drop it, so 0 is "0".
        bool bound;
        const char *text;
    };
    const Case cases[] = {
        {0, false, "0"},
        {12345678901234.0, false, "12345678901234"},
        {0.5, false, "0.5"},
        {0.0001, true, "0.0001"},
        {1, true, "1.0"},
        {20, true, "20.0"},
        {0.00063, true, "0.00063"},
        {1.0 / 0.0, true, "+Inf"},
        {-1.0 / 0.0, false, "-Inf"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MetricsText::number(c.value, c.bound), c.text);
    // The sign bit of 0.0 / 0.0 depends on the platform, so the expected text has no sign.
    EXPECT_EQ(MetricsText::number(0.0 / 0.0), "NaN");
}

TEST(MetricsText, LabelEscapingKeepsUtf8AndHexEscapesBrokenBytes) {
    // As written in the text: the value's backslash doubled, then every backslash escaped for
    // the format, so a byte 0xff reads back as the four characters \xff.
    struct Case {
        std::string in;
        std::string out;
    };
    // The second case holds a quote, a backslash and a line feed. The quote becomes \" and the
    // line feed \n, one backslash each, while the value's own backslash ends up as four: doubled
    // to two, then each of those escaped.
    const std::vector<Case> cases = {
        {"plain.host", "plain.host"},
        {"a\"b\\c\nd", "a\\\"b\\\\\\\\c\\nd"},
        {"h\xc3\xb6st", "h\xc3\xb6st"},                  // ö stays
        {"bad\xff", "bad\\\\xff"},                       // a byte that is never UTF-8
        {"cut\xe2\x82", "cut\\\\xe2\\\\x82"},            // a sequence cut short
        {"long\xc0\xaf", "long\\\\xc0\\\\xaf"},          // an overlong "/"
        {"sur\xed\xa0\x80", "sur\\\\xed\\\\xa0\\\\x80"}, // a surrogate
    };
    for (const Case &c : cases)
        EXPECT_EQ(escapeLabelValue(c.in), c.out) << c.in;

    // Entries a replacement character would merge into one series stay apart.
    const std::vector<std::string> entries = {"h\xff", "h\xfe", "h\xef\xbf\xbd", "h\\xff", "h\\\xff"};
    // Each pair is compared once. The closest are the byte 0xff, written with two backslashes
    // before xff, and the four typed characters \xff, written with four. Without the first
    // doubling both would give the same label and two hosts would share a series.
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t k = i + 1; k < entries.size(); ++k)
            EXPECT_NE(escapeLabelValue(entries[i]), escapeLabelValue(entries[k])) << i << " and " << k;
}

// A family is opened first and the samples after it belong to it: sample() takes just the suffix,
// which is appended to the family's name. The sample lines are the same in both formats; the
// metadata lines and the ending differ.
TEST(MetricsText, CounterInfoAndUnitPerFormat) {
    for (const MetricsFormat format : {MetricsFormat::OpenMetrics, MetricsFormat::Prometheus}) {
        MetricsText out(format);
        out.family("x_requests", MetricType::Counter, "Sent \"requests\".\nTwo lines \\ here.");
        out.sample("_total", {{"host", "a"}}, 3);
        out.family("x_wait_seconds", MetricType::Gauge, "Wait.", "seconds");
        out.sample("", {}, 0.25);
        out.family("x_build", MetricType::Info, "Version.");
        out.sample("_info", {{"version", "1.2"}}, 1);
        const std::string text = out.finish();
        if (format == MetricsFormat::OpenMetrics) {
            // Here the metadata names the family without its suffix, quotes in the help text are
            // escaped, the unit has its own line, and finish() adds the closing # EOF.
            EXPECT_EQ(text, "# HELP x_requests Sent \\\"requests\\\".\\nTwo lines \\\\ here.\n"
                            "# TYPE x_requests counter\n"
                            "x_requests_total{host=\"a\"} 3\n"
                            "# HELP x_wait_seconds Wait.\n# TYPE x_wait_seconds gauge\n# UNIT x_wait_seconds seconds\n"
                            "x_wait_seconds 0.25\n"
                            "# HELP x_build Version.\n# TYPE x_build info\n"
                            "x_build_info{version=\"1.2\"} 1\n"
                            "# EOF\n");
        } else {
            // The plain format has no info type or unit line, so info turns into a gauge and the
            // unit is dropped. The metadata carries the full sample name, _total or _info
            // included, and quotes in help stay as they are.
            EXPECT_EQ(text, "# HELP x_requests_total Sent \"requests\".\\nTwo lines \\\\ here.\n"
                            "# TYPE x_requests_total counter\n"
                            "x_requests_total{host=\"a\"} 3\n"
                            "# HELP x_wait_seconds Wait.\n# TYPE x_wait_seconds gauge\n"
                            "x_wait_seconds 0.25\n"
                            "# HELP x_build_info Version.\n# TYPE x_build_info gauge\n"
                            "x_build_info{version=\"1.2\"} 1\n");
        }
    }
}

// Lines of `text` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // On a last line without a newline, end is npos and the length is huge; substr cuts it at
        // the end of the text.
        const std::string line = text.substr(at, end - at);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
        // npos + 1 would wrap to 0 and start the loop over, so a missing newline ends it instead.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(Exposition, HistogramIsCumulativeAndHostsAreLabelled) {
    HostView a;
    a.entry = "answer \"one\"";
    a.address = "198.18.1.2";
    a.state = HostState::Degraded;
    // Four replies match the four bucket entries added below, so the count and the +Inf bucket
    // agree.
    a.requests = 10;
    a.replies = 4;
    // one reply of 0.05 ms, two of 41 ms, one of 30 s (past the last bound)
    a.buckets[rttBucketOf(0.00005)] += 1;
    a.buckets[rttBucketOf(0.041)] += 2;
    a.buckets[rttBucketOf(30)] += 1;
    // The sum of the four replies: 0.00005 + 2 * 0.041 + 30.
    a.rttSumSeconds = 30.08205;
    a.lastChangeSeconds = 1700000000.5;
    HostView b;
    b.entry = "silent";
    b.address = "198.18.2.2";
    b.state = HostState::Down;
    b.requests = 7;
    platform::ProcessFigures process;
    process.cpuSeconds = 1.5;
    process.residentBytes = 4096;
    const std::string text = renderMetrics(MetricsFormat::OpenMetrics, {a, b}, process, "0.1");

    // Left without its closing brace so that le can follow in bucket lines; other checks add the
    // brace themselves. The entry's quotes appear escaped.
    const std::string labels = "{host=\"answer \\\"one\\\"\",address=\"198.18.1.2\"";
    const auto buckets = linesStarting(text, "tarnvik_rtt_seconds_bucket" + labels);
    // Stops the test here if lines are missing, since the checks below index into the list.
    ASSERT_EQ(buckets.size(), rttBucketCount);
    EXPECT_EQ(buckets.front(), "tarnvik_rtt_seconds_bucket" + labels + ",le=\"0.0001\"} 1");
    // Each bucket counts all replies up to its bound. At 0.0355 and 0.04 that is just the 0.05 ms
    // one; the two of 41 ms join at 0.045, making 3.
    EXPECT_EQ(buckets[rttBucketOf(0.04) - 1], "tarnvik_rtt_seconds_bucket" + labels + ",le=\"0.0355\"} 1");
    // A value equal to a bound falls in that bound's bucket, as le means less than or equal.
    EXPECT_EQ(buckets[rttBucketOf(0.04)], "tarnvik_rtt_seconds_bucket" + labels + ",le=\"0.04\"} 1");
    EXPECT_EQ(buckets[rttBucketOf(0.041)], "tarnvik_rtt_seconds_bucket" + labels + ",le=\"0.045\"} 3");
    // The largest finite bound is 20 s, so the 30 s reply is still left out here and first shows
    // in +Inf.
    EXPECT_EQ(buckets[rttBounds.size() - 1], "tarnvik_rtt_seconds_bucket" + labels + ",le=\"20.0\"} 3");
    EXPECT_EQ(buckets.back(), "tarnvik_rtt_seconds_bucket" + labels + ",le=\"+Inf\"} 4");
    EXPECT_EQ(linesStarting(text, "tarnvik_rtt_seconds_count" + labels)[0],
              "tarnvik_rtt_seconds_count" + labels + "} 4");

    // A degraded host still counts as up; the one that is down gives 0. Hosts come out in the
    // order they were passed in.
    EXPECT_EQ(linesStarting(text, "tarnvik_up{")[0], "tarnvik_up" + labels + "} 1");
    EXPECT_EQ(linesStarting(text, "tarnvik_up{")[1], "tarnvik_up{host=\"silent\",address=\"198.18.2.2\"} 0");
    EXPECT_EQ(linesStarting(text, "tarnvik_requests_total{host=\"silent\"")[0],
              "tarnvik_requests_total{host=\"silent\",address=\"198.18.2.2\"} 7");
    // Written in full, with no exponent and the half second kept.
    EXPECT_EQ(linesStarting(text, "tarnvik_last_change_timestamp_seconds{")[0],
              "tarnvik_last_change_timestamp_seconds" + labels + "} 1700000000.5");
    EXPECT_EQ(linesStarting(text, "tarnvik_state{host=\"silent\",address=\"198.18.2.2\",state=\"down\"}")[0].back(),
              '1');
    EXPECT_EQ(linesStarting(text, "tarnvik_build_info")[0], "tarnvik_build_info{version=\"0.1\"} 1");
    EXPECT_EQ(linesStarting(text, "process_cpu_seconds_total")[0], "process_cpu_seconds_total 1.5");
    // The end marker is six characters with its newline, and nothing may follow it.
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
}

TEST(Exposition, IndexPageEscapesNames) {
    HostView h;
    h.entry = "<script>&";
    h.address = "127.0.0.1";
    h.state = HostState::Up;
    const std::string page = renderIndexPage({h}, "0.1");
    // The ampersand of &lt; is not escaped again, so each character is replaced once.
    EXPECT_NE(page.find("<td>&lt;script&gt;&amp;</td><td>127.0.0.1</td><td>up</td>"), std::string::npos);
    EXPECT_EQ(page.find("<script>"), std::string::npos);

    // A page declared UTF-8 holds no byte that is not: such bytes are shown as \xNN.
    h.entry = "odd\xff<";
    const std::string odd = renderIndexPage({h}, "0.1");
    // The broken byte gets a single backslash here, unlike in a label value, and the < after it is
    // still escaped.
    EXPECT_NE(odd.find("<td>odd\\xff&lt;</td>"), std::string::npos);
    EXPECT_EQ(odd.find('\xff'), std::string::npos);
}

} // namespace
