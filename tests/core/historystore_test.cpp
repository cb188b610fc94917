// The history store on a real SQLite file: the summary of a minute, the roll-up into coarser
// ages and their boundaries, names that re-resolve, a restart within a minute, a damaged file
// and a kill while writing.

#include "engine/historystore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 2025-12-16 00:00:00 UTC, a whole day, hour and minute.
constexpr std::int64_t dayStartMs = 1765843200000;
constexpr std::int64_t minuteMs = 60000;

// Turns milliseconds into the whole microseconds in which summaries hold their times; the cast
// cuts what is left below a microsecond. 0.042 ms becomes 42.
std::vector<std::int64_t> ms(std::initializer_list<double> values) {
    std::vector<std::int64_t> micro;
    for (const double v : values)
        micro.push_back(static_cast<std::int64_t>(v * 1000));
    return micro;
}

// Start and seconds count in seconds, the times in microseconds. The seven points go from the
// smallest to the largest: minimum, p10, p25, median, p75, p90, maximum.
HistorySummary row(std::int64_t start, int seconds, std::uint32_t sent, std::uint32_t answered,
                   std::array<std::int64_t, 7> points, std::int64_t total) {
    HistorySummary r;
    r.start = start;
    r.seconds = seconds;
    r.sent = sent;
    r.answered = answered;
    r.minimum = points[0];
    r.p10 = points[1];
    r.p25 = points[2];
    r.median = points[3];
    r.p75 = points[4];
    r.p90 = points[5];
    r.maximum = points[6];
    r.total = total;
    return r;
}

TEST(HistorySummary, AMinutesSamplesAgainstTheirHandComputedSummary) {
    // There is no count of requests in the input: summarise adds the replies and the losses, so
    // four times and one loss give 5 sent.
    struct Case {
        const char *what;
        std::vector<std::int64_t> times;
        std::uint32_t lost;
        HistorySummary expected;
    };
    // The times may come in any order, as the shuffled row shows. A percentile is always one of
    // the measured times, never a value between two: for ten replies p25 has rank ceil(2.5) = 3,
    // which is 3000, and p75 rank ceil(7.5) = 8, which is 8000. Without a reply all times are 0.
    const std::vector<Case> cases = {
        {"every request lost", {}, 20, row(60, 60, 20, 0, {0, 0, 0, 0, 0, 0, 0}, 0)},
        {"one reply", ms({0.042}), 0, row(60, 60, 1, 1, {42, 42, 42, 42, 42, 42, 42}, 42)},
        // Ten times 1..10 ms in shuffled order: ranks ceil(p * 10 / 100).
        {"ten replies", ms({7, 3, 10, 1, 5, 9, 2, 8, 4, 6}), 0,
         row(60, 60, 10, 10, {1000, 1000, 3000, 5000, 8000, 9000, 10000}, 55000)},
        // Four replies and a loss: p10 and p25 are the first, the median the second, p75 the
        // third and p90 the fourth.
        {"four replies and a loss", ms({40, 10, 30, 20}), 1,
         row(60, 60, 5, 4, {10000, 10000, 10000, 20000, 30000, 40000, 40000}, 100000)},
        {"equal times", ms({0.5, 0.5, 0.5}), 2, row(60, 60, 5, 3, {500, 500, 500, 500, 500, 500, 500}, 1500)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(summarise(60, 60, c.times, c.lost), c.expected) << c.what;
    }
    // The share of loss is taken over the requests, 1 of 4, but the mean over the replies, 6 ms /
    // 3 = 2.0; counting the lost one would give 1.5.
    EXPECT_DOUBLE_EQ(summarise(60, 60, ms({1, 2, 3}), 1).lossShare(), 0.25);
    EXPECT_DOUBLE_EQ(summarise(60, 60, ms({1, 2, 3}), 1).meanMs(), 2.0);
}

TEST(HistorySummary, RollUpAddsCountsKeepsExtremesAndWeighsPercentiles) {
    const HistorySummary a = row(600, 60, 10, 9, {1000, 1100, 1200, 1300, 1400, 1500, 9000}, 13000);
    const HistorySummary b = row(660, 60, 10, 3, {500, 700, 800, 900, 1000, 1100, 1200}, 2700);
    // A part without replies has zeros for its times. They mean "no time" and must not become the
    // minimum of the whole.
    const HistorySummary silent = row(720, 60, 10, 0, {0, 0, 0, 0, 0, 0, 0}, 0);
    struct Case {
        const char *what;
        std::vector<HistorySummary> parts;
        HistorySummary expected;
    };
    // The parts no longer hold single times, so the percentiles are averages weighted by the
    // answered counts: p25 = (1200*9 + 800*3) / 12 = 1100. Minimum, maximum and total stay exact:
    // 500, 9000 and 13000 + 2700 = 15700. A silent part weighs 0, so nothing but its 10 requests
    // shows. With no weight at all the division has to be skipped, as in the first and last rows.
    const std::vector<Case> cases = {
        {"nothing", {}, row(600, 600, 0, 0, {0, 0, 0, 0, 0, 0, 0}, 0)},
        {"one part keeps its figures", {a}, row(600, 600, 10, 9, {1000, 1100, 1200, 1300, 1400, 1500, 9000}, 13000)},
        // Weights 9 and 3: p10 = (1100*9 + 700*3) / 12 = 1000, median = (1300*9 + 900*3) / 12 = 1200.
        {"two parts", {a, b}, row(600, 600, 20, 12, {500, 1000, 1100, 1200, 1300, 1400, 9000}, 15700)},
        {"a silent part adds only its requests",
         {a, silent, b},
         row(600, 600, 30, 12, {500, 1000, 1100, 1200, 1300, 1400, 9000}, 15700)},
        {"only silence", {silent, silent}, row(600, 600, 20, 0, {0, 0, 0, 0, 0, 0, 0}, 0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rollUp(600, 600, c.parts), c.expected) << c.what;
}

// Gives each test its own folder and a clock that moves just when the test sets m_now, so the ends
// of minutes and the ages of rows are exact and no test waits for real time.
class HistoryStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tarnvik-history-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // The folder "sub" is not created here, so opening the store has to make it.
        m_path = (m_folder / "sub" / "history.db").string();
        m_now = dayStartMs;
    }
    void TearDown() override {
        // The store goes first, so that its writer has finished and the file is closed before the
        // folder is deleted.
        m_store.reset();
        fs::remove_all(m_folder);
    }

    // Calling it again plays a restart of the program on the same file. The old store is closed
    // before the new one opens, and references from an earlier call are then invalid.
    HistoryStore &open(int keepDays = HistoryStore::defaultKeepDays) {
        m_store.reset();
        HistoryStore::Options options;
        options.path = m_path;
        options.keepDays = keepDays;
        // The lambda reads m_now through this fixture, so the store must not outlive it. The value
        // is atomic because the writer may ask for the time while the test changes it.
        options.clock = [this] { return m_now.load(); };
        m_store = std::make_unique<HistoryStore>(options);
        return *m_store;
    }
    // Runs the clock to `at`, hands over what ended and waits for the writer.
    void settle(std::int64_t at) {
        // The order matters: the clock moves first, flush hands over the minutes that have ended
        // by then, and sync returns once they are written, so that a following rows() sees them.
        m_now = at;
        m_store->flush(at);
        m_store->sync();
    }
    // One reply every `everyMs` from `fromMs` for `count` requests, every `lossEvery`-th lost.
    void feed(const HistoryKey &host, std::int64_t fromMs, int count, std::int64_t everyMs, double rtt,
              int lossEvery = 0) {
        // The request numbered i is lost when it is the last of its group: with lossEvery 5 and 20
        // requests these are 4, 9, 14 and 19, leaving 16 replies. A value of 1 loses every request
        // and 0 none; the check for 0 comes first as it also prevents a division by zero. The
        // replies add 0 to 6 microseconds to rtt in turn, so 1.0 ms gives a minimum of 1000 and,
        // from seven replies on without loss, a maximum of 1006.
        for (int i = 0; i < count; ++i) {
            const std::int64_t at = fromMs + i * everyMs;
            if (lossEvery && i % lossEvery == lossEvery - 1)
                m_store->lost(host, at);
            else
                m_store->replied(host, at, rtt + 0.001 * (i % 7));
        }
    }

    fs::path m_folder;
    std::string m_path;
    // Milliseconds since the epoch, as the store's clock returns them; the rows are asked for in
    // seconds, hence the divisions by 1000 in the tests.
    std::atomic<std::int64_t> m_now{0};
    // Declared after m_now and so destroyed before it, since the store's clock reads that member.
    std::unique_ptr<HistoryStore> m_store;
};

const HistoryKey answer{"answer.tarnvik.test", "198.18.1.2"};

TEST_F(HistoryStoreTest, MinutesAreWrittenOnceTheirLossesCanNoLongerCome) {
    HistoryStore &store = open();
    EXPECT_EQ(store.message(), "");
    // 59.999 s belongs to the first minute, 60.000 s to the second.
    store.replied(answer, dayStartMs + 59999, 1.5);
    store.replied(answer, dayStartMs + 60000, 2.5);
    // A loss learnt in the third minute belongs to the second, when it was sent.
    store.lost(answer, dayStartMs + 119000);

    // One millisecond before the grace of 6 s is over. A request sent at the very end of a minute
    // can be known as lost just some seconds later, and a row written too early would miss it.
    settle(dayStartMs + minuteMs + 5999);
    EXPECT_TRUE(store.rows(answer.entry, 60, 0, dayStartMs / 1000 + 86400).empty())
        << "the first minute's losses may still come within the grace";
    settle(dayStartMs + minuteMs + 6000);
    auto rows = store.rows(answer.entry, 60, 0, dayStartMs / 1000 + 86400);
    ASSERT_EQ(rows.size(), 1u);
    // 1.5 ms is 1500 microseconds. The loss count of 0 shows that the loss reported later was not
    // put into this minute.
    EXPECT_EQ(rows[0], summarise(dayStartMs / 1000, 60, {1500}, 0));

    settle(dayStartMs + 2 * minuteMs + 6000);
    rows = store.rows(answer.entry, 60, 0, dayStartMs / 1000 + 86400);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], summarise(dayStartMs / 1000 + 60, 60, {2500}, 1));
    EXPECT_EQ(store.hosts(), std::vector<HistoryKey>{answer});
}

TEST_F(HistoryStoreTest, CoarserAgesHoldTheRollUpOfTheFinerOnes) {
    // no
    HistoryStore &store = open();
    // 70 minutes at a request every 3 s, every fifth lost in the second half hour.
    for (int minute = 0; minute < 70; ++minute)
        feed(answer, dayStartMs + minute * minuteMs, 20, 3000, 0.2 + minute * 0.01, minute >= 30 ? 5 : 0);
    // The last minute fed ends at 70:00 and its grace at 70:06, so a minute later all 70 are
    // written.
    settle(dayStartMs + 71 * minuteMs);
    const std::int64_t from = dayStartMs / 1000;
    const auto minutes = store.rows(answer.entry, 60, from, from + 86400);
    ASSERT_EQ(minutes.size(), 70u);
    EXPECT_EQ(minutes[45].sent, 20u);
    EXPECT_EQ(minutes[45].answered, 16u);

    const auto tens = store.rows(answer.entry, 600, from, from + 86400);
    // 70 minutes make exactly seven rows of ten, each compared with the roll-up of its own ten
    // minutes: row 3 takes minutes 30 to 39.
    ASSERT_EQ(tens.size(), 7u);
    for (std::size_t i = 0; i < tens.size(); ++i) {
        const std::vector<HistorySummary> parts(minutes.begin() + static_cast<std::ptrdiff_t>(i * 10),
                                                minutes.begin() + static_cast<std::ptrdiff_t>(i * 10 + 10));
        EXPECT_EQ(tens[i], rollUp(from + static_cast<std::int64_t>(i) * 600, 600, parts)) << "ten minutes " << i;
    }
    const auto hours = store.rows(answer.entry, 3600, from, from + 86400);
    ASSERT_EQ(hours.size(), 2u);
    // The hour is made from the six ten-minute rows, not from the 60 minutes. The percentiles are
    // weighted averages, so rolling up in another order of steps could round differently and the
    // comparison would fail.
    EXPECT_EQ(hours[0], rollUp(from, 3600, {tens.begin(), tens.begin() + 6}));
    EXPECT_EQ(hours[1], rollUp(from + 3600, 3600, {tens[6]})) << "the hour under way holds what came so far";
    EXPECT_EQ(hours[0].sent, 1200u);
    // The first 30 minutes answer all 20 requests each, the next 30 answer 16: 600 + 480 = 1080 of
    // 1200.
    EXPECT_EQ(hours[0].answered, 600u + 30u * 16u);
}

TEST_F(HistoryStoreTest, EachAgeKeepsItsRowsForItsTimeAndNoLonger) {
    // The number of days kept applies to the hourly rows; the minutes last two days and the
    // ten-minute rows 30 days, as the steps below show.
    HistoryStore &store = open(/*keepDays=*/40);
    const std::int64_t from = dayStartMs / 1000;
    feed(answer, dayStartMs, 20, 3000, 1.0);
    settle(dayStartMs + minuteMs + 6000);
    ASSERT_EQ(store.rows(answer.entry, 60, from, from + 60).size(), 1u);

    // Two days and an hour later the first minute is gone; its ten-minute and hourly rows stay.
    const std::int64_t later = dayStartMs + (2 * 86400 + 3600) * 1000;
    // Each jump in time brings a fresh minute with it, so the store has something to write at the
    // new time before the old rows are looked for.
    feed(answer, later, 20, 3000, 1.0);
    settle(later + minuteMs + 6000);
    EXPECT_TRUE(store.rows(answer.entry, 60, from, from + 60).empty());
    EXPECT_EQ(store.rows(answer.entry, 600, from, from + 600).size(), 1u);
    EXPECT_EQ(store.rows(answer.entry, 3600, from, from + 3600).size(), 1u);

    // After 31 days the ten-minute rows go too; after 41 the hourly ones (40 days kept).
    const std::int64_t month = dayStartMs + std::int64_t{31} * 86400 * 1000;
    feed(answer, month, 20, 3000, 1.0);
    settle(month + minuteMs + 6000);
    EXPECT_TRUE(store.rows(answer.entry, 600, from, from + 600).empty());
    EXPECT_EQ(store.rows(answer.entry, 3600, from, from + 3600).size(), 1u);
    const std::int64_t beyond = dayStartMs + std::int64_t{41} * 86400 * 1000;
    feed(answer, beyond, 20, 3000, 1.0);
    settle(beyond + minuteMs + 6000);
    EXPECT_TRUE(store.rows(answer.entry, 3600, from, from + 3600).empty());
    // The newest minute is still there, so the empty results come from age and not from an emptied
    // store.
    EXPECT_EQ(store.rows(answer.entry, 60, beyond / 1000, beyond / 1000 + 60).size(), 1u);
}

TEST_F(HistoryStoreTest, TheSpanOfAGraphFollowsTheAges) {
    HistoryStore &store = open();
    const std::int64_t now = dayStartMs / 1000;
    struct Case {
        std::int64_t back;
        int span;
    };
    // The limits belong to the finer age: exactly two days back is still drawn from minutes, one
    // second more from ten-minute rows, and likewise at 30 days from ten-minute to hourly rows.
    // Beyond that the hourly rows are the coarsest there are.
    for (const Case c : {Case{600, 60}, Case{2 * 86400, 60}, Case{2 * 86400 + 1, 600}, Case{30 * 86400, 600},
                         Case{30 * 86400 + 1, 3600}, Case{365 * 86400, 3600}})
        EXPECT_EQ(store.spanFor(now - c.back), c.span) << c.back << " s back";
}

TEST_F(HistoryStoreTest, ANameThatReResolvesKeepsBothAddressesRows) {
    HistoryStore &store = open();
    const HistoryKey before{"dual.tarnvik.test", "198.18.1.2"};
    const HistoryKey after{"dual.tarnvik.test", "2001:2:0:1::2"};
    // The first address answers from 0 to 27 s and the second from 30 to 57 s of the same minute,
    // so that minute has a part from each.
    feed(before, dayStartMs, 10, 3000, 1.0);
    feed(after, dayStartMs + 30000, 10, 3000, 3.0);
    feed(after, dayStartMs + minuteMs, 20, 3000, 3.0);
    settle(dayStartMs + 2 * minuteMs + 6000);
    // A set, so the test doesn't depend on the order in which the store lists its hosts.
    std::set<std::pair<std::string, std::string>> hosts;
    for (const HistoryKey &host : store.hosts())
        hosts.emplace(host.entry, host.address);
    EXPECT_EQ(hosts, (std::set<std::pair<std::string, std::string>>{{before.entry, before.address},
                                                                    {after.entry, after.address}}));
    // Rows are asked for by the entry alone, which joins the addresses: 10 + 10 requests in the
    // first minute, with the minimum from the first address and the maximum, 3.0 ms plus 6
    // microseconds, from the second.
    const auto rows = store.rows("dual.tarnvik.test", 60, dayStartMs / 1000, dayStartMs / 1000 + 3600);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sent, 20u) << "the minute of the change holds both addresses' requests";
    EXPECT_EQ(rows[0].minimum, 1000);
    EXPECT_EQ(rows[0].maximum, 3006);
    EXPECT_EQ(rows[1].sent, 20u);
}

TEST_F(HistoryStoreTest, ARestartWithinAMinuteAddsToItsRow) {
    open();
    feed(answer, dayStartMs, 10, 3000, 1.0, 5);
    // The clock stands in the middle of the minute when the store closes, so what gets written is
    // a part of a minute without its grace.
    m_now = dayStartMs + 30000;
    m_store.reset(); // closing writes the minute under way
    HistoryStore &again = open();
    feed(answer, dayStartMs + 30000, 10, 3000, 1.0);
    settle(dayStartMs + minuteMs + 6000);
    const auto rows = again.rows(answer.entry, 60, dayStartMs / 1000, dayStartMs / 1000 + 60);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sent, 20u);
    // Two of the first ten were lost, numbers 4 and 9, so 8 + 10 were answered. Replacing the row
    // instead of adding to it would leave 10 sent.
    EXPECT_EQ(rows[0].answered, 18u);
    const auto tens = again.rows(answer.entry, 600, dayStartMs / 1000, dayStartMs / 1000 + 600);
    ASSERT_EQ(tens.size(), 1u);
    // Adding the merged minute to the ten-minute row written at closing would count the first ten
    // requests twice and give 30.
    EXPECT_EQ(tens[0].sent, 20u) << "the ten-minute row is made again from the merged minute";
}

TEST_F(HistoryStoreTest, TotalsOfTheLastHourAndDayAreMadeWhileAskedFor) {
    HistoryStore &store = open();
    const HistoryKey quiet{"quiet", "198.18.2.2"};
    // Two hours ago a minute of slow replies; in the last hour 30 minutes, one request in five lost.
    feed(answer, dayStartMs, 20, 3000, 80.0);
    // Minutes 60 to 89 lie within the hour before 120:00, the minute at 0 just within the day. The
    // quiet host then loses all of its 20 requests, as lossEvery is 1.
    for (int minute = 60; minute < 90; ++minute)
        feed(answer, dayStartMs + minute * minuteMs, 20, 3000, 2.0, 5);
    feed(quiet, dayStartMs + 100 * minuteMs, 20, 3000, 1.0, 1);
    settle(dayStartMs + 120 * minuteMs);
    EXPECT_FALSE(store.totals(answer.entry)) << "nothing is made before it is asked for";

    // Asking for totals starts the work, and sync waits until the first result is there; before it
    // totals() could still be empty.
    store.setWantTotals(true);
    store.sync();
    const auto totals = store.totals(answer.entry);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->hour.sent, 30u * 20u);
    EXPECT_EQ(totals->hour.answered, 30u * 16u);
    EXPECT_EQ(totals->hour.minimum, 2000);
    EXPECT_EQ(totals->hour.maximum, 2006);
    EXPECT_EQ(totals->day.sent, 31u * 20u) << "the day holds the minute two hours back too";
    EXPECT_EQ(totals->day.maximum, 80006);
    const auto silent = store.totals(quiet.entry);
    ASSERT_TRUE(silent);
    EXPECT_EQ((std::pair{silent->hour.sent, silent->hour.answered}), (std::pair{20u, 0u}));
    // The host appears with its 20 requests although nothing came back; the 0 stands for "no
    // time", as in a summary without replies.
    EXPECT_EQ(silent->hour.minimum, 0) << "no times without a reply";

    // Made again with every minute written, over the hour back from then: minutes 62 to 89
    // and 120 (minutes 60 and 61 began more than an hour before 121:06).
    feed(answer, dayStartMs + 120 * minuteMs, 20, 3000, 2.0);
    settle(dayStartMs + 121 * minuteMs + 6000);
    // 28 minutes from 62 to 89 and the new one make 29. The window moved on with the write alone,
    // without another call to setWantTotals.
    EXPECT_EQ(store.totals(answer.entry)->hour.sent, 29u * 20u);
    store.setWantTotals(false);
    EXPECT_FALSE(store.totals(answer.entry));
}

TEST_F(HistoryStoreTest, TheCsvOfASpanHasARowPerMinuteAndEveryHostsAddresses) {
    HistoryStore &store = open();
    feed({"dual", "198.18.1.2"}, dayStartMs, 20, 3000, 1.0);
    feed({"dual", "2001:2:0:1::2"}, dayStartMs + minuteMs, 20, 3000, 1.0, 2);
    settle(dayStartMs + 2 * minuteMs + 6000);
    const std::int64_t from = dayStartMs / 1000;
    bool every = true;
    // The last argument reports whether each host asked for had rows. A host without any adds no
    // line, so the flag is how a caller learns of it.
    const std::string text = historyCsv(store, {"dual", "never"}, from, from + 3600, &every);
    EXPECT_FALSE(every) << "\"never\" has no rows";
    std::vector<std::string> lines;
    // Splits at each CR LF; text after the last one would not be counted, so the three lines
    // expected below also require the file to end its last row with a line end.
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "host,addresses,start,seconds,sent,received,loss_percent,min_ms,p10_ms,p25_ms,median_ms,"
                        "p75_ms,p90_ms,max_ms,avg_ms");
    // The first 30 characters are the entry and both addresses with a blank between. Both stand in
    // each row of the host, even in this one, whose minute knew just the first address. The start
    // that follows is left out of the comparison.
    EXPECT_EQ(lines[1].substr(0, 30), "dual,198.18.1.2 2001:2:0:1::2,");
    // These are the seconds, sent, received, loss and minimum columns. In the second row every
    // other request was lost, so 10 of 20 came back and the loss is 50.00.
    EXPECT_NE(lines[1].find(",60,20,20,0.00,1.000,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",60,20,10,50.00,"), std::string::npos) << lines[2];
    // The call has to stand left of &&, which fixes the order: it sets the flag before the flag is
    // read.
    EXPECT_TRUE(historyCsv(store, {"dual"}, from, from + 3600, &every).size() > 0 && every);
}

std::vector<fs::path> setAside(const fs::path &folder) {
    std::vector<fs::path> found;
    // rfind with position 0 can match at the start of the name alone, so it serves as a test for
    // the prefix.
    for (const auto &item : fs::directory_iterator(folder))
        if (item.path().filename().string().rfind("history.db.damaged-", 0) == 0 &&
            item.path().extension() != ".db-wal")
            found.push_back(item.path());
    return found;
}

TEST_F(HistoryStoreTest, ADamagedFileIsSetAsideAndANewHistoryBegins) {
    struct Case {
        const char *what;
        // Runs on a closed file whose journal was folded in before, so what it writes is what the
        // next open finds.
        std::function<void(const std::string &path)> damage;
    };
    const std::vector<Case> cases = {
        {"not a database",
         [](const std::string &path) { std::ofstream(path, std::ios::binary) << std::string(8192, 'x'); }},
        {"pages overwritten",
         [](const std::string &path) {
             // A real history file whose pages after the first are scribbled over.
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             // Leaves the first page of 4096 bytes and the head of the second as they are, so the
             // file still opens as a database and the damage shows when later pages are read. The
             // first case, in contrast, has no valid header at all.
             file.seekp(4096 + 16);
             const std::string junk(3 * 4096, '\x5a');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_folder / "sub");
        fs::create_directories(m_folder / "sub");
        {
            open();
            // Forty hosts fill the file with enough rows for the overwritten pages to matter.
            for (int host = 0; host < 40; ++host)
                feed({"host" + std::to_string(host), "198.18.1." + std::to_string(host)}, dayStartMs, 20, 3000, 1.0);
            settle(dayStartMs + minuteMs + 6000);
            m_store.reset();
        }
        // Fold the journal in so the damage reaches the file itself.
        {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
            // In WAL mode fresh pages may sit in the journal next to the file and would cover the
            // damage. The checkpoint copies them into the database, and the change of journal mode
            // removes the journal.
            sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        c.damage(m_path);

        HistoryStore &store = open();
        feed(answer, dayStartMs + minuteMs, 20, 3000, 2.0);
        settle(dayStartMs + 2 * minuteMs + 6000);
        // The message is looked at after new data has been written, since scribbled pages may be
        // noticed at the first work on them and not yet when the file is opened.
        EXPECT_NE(store.message().find("was set aside as"), std::string::npos) << store.message();
        EXPECT_EQ(setAside(m_folder / "sub").size(), 1u);
        EXPECT_EQ(store.rows(answer.entry, 60, 0, dayStartMs / 1000 + 86400).size(), 1u)
            << "the new history takes the next minutes";
        // None of the forty earlier hosts is listed: the new history starts empty and takes
        // nothing over from the damaged file.
        EXPECT_EQ(store.hosts(), std::vector<HistoryKey>{answer});
    }
}

TEST_F(HistoryStoreTest, AKillWhileWritingLosesAtMostTheMinuteUnderWay) {
    // A child writes 200 hosts a minute as fast as it can on a clock of its own that runs a
    // minute per step, and says each minute it saw written; it is killed in the middle.
    int report[2];
    // The pipe carries the number of each minute the child has finished, which lets the parent
    // kill it at a known point without guessing a delay.
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block: the loop has no end, and _Exit leaves the process without
    // running the test framework's cleanup a second time. The store's destructor doesn't run
    // either, so nothing is written in an orderly close.
    if (child == 0) {
        ::close(report[0]);
        std::atomic<std::int64_t> clock{dayStartMs};
        HistoryStore::Options options;
        options.path = m_path;
        options.clock = [&clock] { return clock.load(); };
        HistoryStore store(options);
        for (std::int64_t minute = 0;; ++minute) {
            for (int host = 0; host < 200; ++host)
                for (int i = 0; i < 20; ++i)
                    store.replied({"h" + std::to_string(host), "198.18.9." + std::to_string(host)},
                                  dayStartMs + minute * minuteMs + i * 3000, 0.5 + i * 0.01);
            // Six seconds past the end of the minute, the grace, so that flush hands over the
            // minute just fed.
            clock = dayStartMs + (minute + 1) * minuteMs + 6000;
            store.flush(clock);
            store.sync();
            // Comes after sync, so a number in the pipe means the minute is written. The parent
            // holds the child to exactly that promise.
            if (::write(report[1], &minute, sizeof minute) != sizeof minute)
                std::_Exit(3);
        }
    }
    ::close(report[1]);
    // The parent has closed its own writing end; otherwise read would never report the end of the
    // pipe once the child is dead, and the loop that drains it would hang.
    std::int64_t lastWritten = -1;
    std::int64_t minute = 0;
    while (lastWritten < 25 && ::read(report[0], &minute, sizeof minute) == sizeof minute)
        lastWritten = minute;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Minutes it wrote after the last one read are in the pipe still.
    while (::read(report[0], &minute, sizeof minute) == sizeof minute)
        lastWritten = minute;
    ::close(report[0]);
    // Checks that the signal ended the child. An exit with code 3 after a failed write would mean
    // the kill hit nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(lastWritten, 25);

    // Puts the clock at the end of the latest minute the child can have written, so none of its
    // rows lies in the future of the reopened store.
    m_now = dayStartMs + (lastWritten + 2) * minuteMs;
    HistoryStore &store = open();
    const std::int64_t from = dayStartMs / 1000;
    // The first, a middle and the last of the 200 hosts: a minute written for some hosts and not
    // for others would show between them.
    for (const int host : {0, 99, 199}) {
        const auto rows = store.rows("h" + std::to_string(host), 60, from, from + 86400);
        // Minutes are counted from 0, so lastWritten + 1 rows are promised. One more is allowed,
        // since the child may have been killed after a write and before its report.
        ASSERT_GE(rows.size(), static_cast<std::size_t>(lastWritten + 1)) << "every minute the child saw written";
        EXPECT_LE(rows.size(), static_cast<std::size_t>(lastWritten + 2)) << "at most the one it was writing";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The starts must follow each other without a gap, and the 20 answers show that no row
            // was left half filled.
            EXPECT_EQ(rows[i].start, from + static_cast<std::int64_t>(i) * 60);
            EXPECT_EQ(rows[i].answered, 20u);
        }
    }
    feed(answer, m_now, 20, 1000, 1.0);
    // Two minutes on, the minute just fed has ended and its grace is over, so its row must be
    // there. This shows the file can still be written to, not just read.
    settle(m_now + 2 * minuteMs);
    EXPECT_EQ(store.message(), "") << "the file opens and takes new rows after the kill";
    EXPECT_EQ(store.rows(answer.entry, 60, from, from + 2 * 86400).size(), 1u);
}

} // namespace
