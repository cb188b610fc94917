// The one command line of every mode, read without a display.

#include "engine/commandline.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

// Puts a program name in front, as in argv, so the tests list only what follows it.
std::vector<std::string> args(std::initializer_list<std::string> rest) {
    std::vector<std::string> line{"tarnvik"};
    line.insert(line.end(), rest);
    return line;
}

// Gives each test a folder of its own, named after the random seed and the test, with a list file
// that really exists. The parser looks at the disk: the same arguments with a missing file give
// another result.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("tarnvik-cmdline-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        list = (folder / "hosts.txt").string();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test parses its path.
        std::ofstream(list) << "127.0.0.1\n";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
    std::string list;
};

TEST(Interval, OneMeaningInEveryMode) {
    // The result counts tenths of a second. A bare number is already in tenths, while "s" and "ms"
    // are converted and must come out as whole tenths of at least 1: "0.5s" gives 5, but "250ms"
    // would be 2.5 and is refused. 1000000 is the highest bare number accepted. An empty optional
    // stands for a refusal, which also meets signs, spaces and exponents.
    const struct {
        const char *text;
        std::optional<int> tenths;
    } cases[] = {
        {"1", 1},        {"3", 3},      {"1000000", 1000000}, {"0.5s", 5},    {"1s", 10}, {"2.0s", 20},
        {"300ms", 3},    {"100ms", 1},  {"3600s", 36000},     {"0", {}},      {"-1", {}}, {"0.2", {}},
        {"1000001", {}}, {"0.05s", {}}, {"250ms", {}},        {"fast", {}},   {"", {}},   {"s", {}},
        {"ms", {}},      {"1e2s", {}},  {"+1", {}},           {"1.2.3s", {}}, {" 1", {}}, {"nans", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseInterval(c.text), c.tenths) << c.text;
    EXPECT_EQ(intervalDuration(3), std::chrono::milliseconds(300));
    EXPECT_EQ(intervalDuration(0), std::chrono::milliseconds(0));
    // 1'000'000'000 tenths would be 100'000'000'000 ms; the result stops at the largest 32-bit int
    // instead of overflowing.
    EXPECT_EQ(intervalDuration(1'000'000'000), std::chrono::milliseconds(2147483647));
}

TEST_F(CommandLineTest, ModesAndTheirOptions) {
    // Options take their value either as the next argument or after "=", and both forms are mixed
    // here.
    CommandLine line = parseCommandLine(
        args({"--serve", list, "--interval", "2s", "--listen", "127.0.0.1:9400", "--host", "127.0.0.2", "--size=64"}));
    ASSERT_EQ(line.action, CommandLine::Action::Serve) << line.text;
    EXPECT_EQ(line.listFile, list);
    // "2s" is stored as 20 tenths.
    EXPECT_EQ(line.interval, 20);
    EXPECT_EQ(line.listen, "127.0.0.1:9400");
    EXPECT_EQ(line.hosts, std::vector<std::string>{"127.0.0.2"});
    EXPECT_EQ(line.datalength, 64);

    line = parseCommandLine(args({"--report", list, "--count", "7", "--interval", "4"}));
    ASSERT_EQ(line.action, CommandLine::Action::Report) << line.text;
    EXPECT_EQ(line.count, 7);
    EXPECT_EQ(line.interval, 4);

    line = parseCommandLine(args({list, "--host", "a", "--host=b", "--every-in-turn", "--verbose"}));
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
    EXPECT_EQ(line.files, std::vector<std::string>{list});
    // A repeated --host adds to the list in the order given and does not replace the earlier one.
    EXPECT_EQ(line.hosts, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(line.everyInTurn);
    EXPECT_TRUE(line.verbose);
    EXPECT_TRUE(line.ignored.empty());
    // 0 means that no family was asked for.
    EXPECT_EQ(line.family, 0);

    // One family for names, in every mode.
    for (const auto &[given, family] : {std::pair{"-4", 4}, {"--ipv4", 4}, {"-6", 6}, {"--ipv6", 6}}) {
        line = parseCommandLine(args({"--report", list, given}));
        ASSERT_EQ(line.action, CommandLine::Action::Report) << given << ": " << line.text;
        EXPECT_EQ(line.family, family) << given;
    }

    // An unknown option ahead of -h still gives an error, while -h after a valid mode wins over
    // that mode.
    EXPECT_EQ(parseCommandLine(args({"--frobnicate", "-h"})).action, CommandLine::Action::Error);
    EXPECT_EQ(parseCommandLine(args({"--serve", list, "-h"})).action, CommandLine::Action::Help);
    EXPECT_EQ(parseCommandLine(args({"-V"})).action, CommandLine::Action::Version);
}

// --from and --to: local dates and times, now, and times back from now.
TEST(Moment, LocalTimesNowAndTimesBack) {
    // A fixed present makes the relative times exact: "-90m" is 90 * 60 = 5400 seconds earlier.
    constexpr std::int64_t now = 1765890000;
    // A time back needs a minus, a whole number above zero and a known unit, so "-h", "-0d", "2h"
    // and "-1.5h" are refused.
    const struct {
        const char *text;
        std::optional<std::int64_t> expected;
    } relative[] = {
        {"now", now}, {"-90m", now - 5400}, {"-2h", now - 7200}, {"-1d", now - 86400}, {"-1w", now - 604800},
        {"-h", {}},   {"-2x", {}},          {"-0d", {}},         {"2h", {}},           {"yesterday", {}},
        {"", {}},     {"-1.5h", {}},
    };
    for (const auto &c : relative)
        EXPECT_EQ(parseMoment(c.text, now), c.expected) << c.text;

    // A local time read back through the local zone gives the fields typed.
    const struct {
        const char *text;
        int year, month, day, hour, minute, second;
    } local[] = {
        {"2026-12-14", 2026, 12, 14, 0, 0, 0},
        {"2026-12-14 02:00", 2026, 12, 14, 2, 0, 0},
        {"2026-07-01T23:59:30", 2026, 7, 1, 23, 59, 30},
        {"2024-02-29 12:00", 2024, 2, 29, 12, 0, 0},
    };
    for (const auto &c : local) {
        const auto moment = parseMoment(c.text, now);
        ASSERT_TRUE(moment) << c.text;
        // The number of seconds depends on the time zone of the machine. Comparing the fields
        // after the way back keeps the expected values the same in every zone.
        const platform::LocalTime back =
            platform::localTime(std::chrono::system_clock::time_point(std::chrono::seconds(*moment)));
        EXPECT_EQ((std::array<int, 6>{back.year, back.month, back.day, back.hour, back.minute, back.second}),
                  (std::array<int, 6>{c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.text;
    }
    // Dates that do not exist must be refused, not carried over into the next month as mktime
    // would do. Hours need two digits and the year four.
    for (const char *bad : {"2026-02-30", "2025-02-29", "2026-12-14 2:00", "2026-12-14T25:00", "2026-13-01",
                            "2026-12-14 02:00:", "2026-12-14 02:00:61", "2026/12/14", "26-12-14"})
        EXPECT_FALSE(parseMoment(bad, now)) << bad;
}

TEST_F(CommandLineTest, ReportFromToReadsTheHistory) {
    // "-1d" starts with a dash but is taken as the value of --from, not as an option.
    CommandLine line = parseCommandLine(args({"--report", list, "--from", "-1d"}));
    ASSERT_EQ(line.action, CommandLine::Action::Report) << line.text;
    ASSERT_TRUE(line.from && line.to);
    // The difference is exact only if both ends are worked out from the same reading of the clock.
    EXPECT_EQ(*line.to - *line.from, 86400) << "--to is now when not given";
    line = parseCommandLine(args({"--report", list, "--from", "2026-12-14", "--to", "2026-12-15"}));
    ASSERT_EQ(line.action, CommandLine::Action::Report) << line.text;
    // Both dates are local midnights, so this is 86400 only where the clocks do not change on that
    // day.
    EXPECT_EQ(*line.to - *line.from, 86400);
    line = parseCommandLine(args({"--report", list}));
    EXPECT_FALSE(line.from) << "without --from the report pings";
}

TEST_F(CommandLineTest, BadInputIsOneLine) {
    const std::string missing = (folder / "missing.spl").string();
    // Besides unknown options and missing or bad values, this covers options without the mode they
    // belong to (--count without --report), pairs that exclude each other (-4 with -6, --from with
    // --count) and a range that ends before it starts. Sizes 11 and 5000 are errors here, whereas
    // clampDataLength quietly turns them into 12.
    const std::vector<std::vector<std::string>> cases = {
        args({"--frobnicate"}),
        args({"--host"}),
        args({"--host", ""}),
        args({"--interval", "fast"}),
        args({"--interval", "0.2"}),
        args({"--size", "5000"}),
        args({"--size", "11"}),
        args({"--verbose=yes"}),
        args({"--report", missing}),
        args({"--serve", folder.string()}),
        args({"--report", list, "--count", "0"}),
        args({"--report", list, "extra"}),
        args({"--count", "3"}),
        args({"--listen", "127.0.0.1:1"}),
        args({"--serve", list, "--report", list}),
        args({"-4", "-6"}),
        args({"--ipv6=yes"}),
        args({"--from", "-1d"}),
        args({"--serve", list, "--from", "-1d"}),
        args({"--report", list, "--to", "now"}),
        args({"--report", list, "--from", "yesterday"}),
        args({"--report", list, "--from", "-1h", "--to", "-2h"}),
        args({"--report", list, "--from", "-1h", "--count", "3"}),
    };
    for (const auto &c : cases) {
        const CommandLine line = parseCommandLine(c);
        // Joined only to show in a failure message which command line was at fault.
        std::string joined;
        for (const auto &a : c)
            joined += a + " ";
        EXPECT_EQ(line.action, CommandLine::Action::Error) << joined;
        EXPECT_FALSE(line.text.empty()) << joined;
        // The message must fit on one line, so not even a final line break is allowed.
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << joined;
    }
}

TEST_F(CommandLineTest, WindowArgumentsThatNameNoFileStartAnEmptyList) {
    const std::string missing = (folder / "missing.spl").string();
    // Unlike --serve and --report, the window starts even when its argument is no usable file. Two
    // files at once load neither of them, and after "--" a path is still taken as a file.
    const struct {
        std::vector<std::string> line;
        bool loads;
    } cases[] = {
        {args({list}), true},        {args({"--", list}), true},
        {args({missing}), false},    {args({folder.string()}), false},
        {args({list, list}), false}, {args({"127.0.0.1"}), false},
    };
    for (const auto &c : cases) {
        const CommandLine line = parseCommandLine(c.line);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        EXPECT_EQ(line.files.size(), c.loads ? 1u : 0u) << c.line.back();
        // What was not loaded must show up in ignored, so exactly one of the two lists is filled
        // in each case.
        EXPECT_EQ(line.ignored.empty(), c.loads) << c.line.back();
    }
}

} // namespace
