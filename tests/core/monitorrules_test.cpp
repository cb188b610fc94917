// The monitoring rules on plain rows: picks, replies, time-outs and the index from address to
// rows, with a stand-in for the name cache and a clock the tests set.

#include "engine/monitorrules.h"
#include "engine/randompick.h"
#include "tests/core/namesstandin.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Cells = std::array<std::string, 3>;
const Cells empty{};
const Cells marked{"", "TimeOut", ""};

Cells replyCells(const std::string &ttl = "64", const std::string &rtt = "1", const std::string &bytes = "32") {
    return {ttl, rtt, "return data length:   " + bytes};
}

Tdecordbuf reply(const std::string &source, const std::string &code = "Reply message") {
    Tdecordbuf r;
    r.icmptype = "Type 0 Code 0";
    r.icmpcode = code;
    r.source = source;
    r.ttl = "64";
    r.rtt = "1";
    r.bytes = "32";
    return r;
}

using testsupport::Names;

std::vector<std::string> loopbackRows(int count) {
    std::vector<std::string> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back("127.0.0." + std::to_string(i));
    return rows;
}

// Picks until `row` is picked; returns the order.
MonitorRules::Order pickRow(MonitorRules &rules, std::size_t row, std::uint32_t now) {
    for (int i = 0; i < 100000; ++i) {
        const auto order = rules.pick(now);
        if (order.row == row)
            return order;
    }
    ADD_FAILURE() << "row " << row << " never picked";
    return {};
}

// One row, 127.0.0.1: an optional reply, an optional request, then a check pass, each at a
// tick count; -1 leaves a step out.
struct TimeoutCase {
    const char *name;
    std::int64_t replyAt;
    std::int64_t pickAt;
    std::int64_t checkAt;
    bool isMarked;
};

class TimeoutTable : public testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutTable, MarksOnlyAnUnansweredRequestOlderThan5000Ms) {
    const TimeoutCase &c = GetParam();
    Names names;
    MonitorRules rules(names.lookup());
    rules.insertRows(0, {"127.0.0.1"});
    struct Step {
        std::int64_t at;
        bool isReply;
    };
    std::vector<Step> steps;
    if (c.replyAt >= 0)
        steps.push_back({c.replyAt, true});
    if (c.pickAt >= 0)
        steps.push_back({c.pickAt, false});
    std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.at < b.at; });
    for (const Step &step : steps) {
        if (step.isReply)
            rules.showReply(reply("127.0.0.1"), static_cast<std::uint32_t>(step.at));
        else
            EXPECT_EQ(rules.pick(static_cast<std::uint32_t>(step.at)).address, "127.0.0.1");
    }
    const Cells before = rules.row(0).cells;
    const auto marks = rules.checkTimeouts(static_cast<std::uint32_t>(c.checkAt));
    EXPECT_EQ(marks.size(), c.isMarked ? 1u : 0u);
    EXPECT_EQ(rules.row(0).cells, c.isMarked ? marked : before);
}

INSTANTIATE_TEST_SUITE_P(MonitorRules, TimeoutTable,
                         testing::Values(TimeoutCase{"NeverPingedKeepsEmptyCells", -1, -1, 600000, false},
                                         TimeoutCase{"RequestedUnansweredFor500Ms", -1, 500, 1000, false},
                                         TimeoutCase{"RequestedUnansweredFor5000Ms", -1, 500, 5500, false},
                                         TimeoutCase{"RequestedUnansweredFor5001Ms", -1, 500, 5501, true},
                                         TimeoutCase{"AnsweredNoRequestSinceLongAgo", 1000, -1, 600000, false},
                                         TimeoutCase{"AnsweredRequested5000MsAgo", 1000, 2000, 7000, false},
                                         TimeoutCase{"AnsweredRequested5001MsAgo", 1000, 2000, 7001, true},
                                         TimeoutCase{"RequestedBeforeTheReply", 2000, 1000, 600000, false},
                                         TimeoutCase{"TickCountWraps4352Ms", 0xFFFFF000, 0xFFFFFF00, 0x1000, false},
                                         TimeoutCase{"TickCountWraps5120Ms", 0xFFFFF000, 0xFFFFFF00, 0x1300, true},
                                         // A pick made ahead is noted at the time its request leaves.
                                         TimeoutCase{"PickedAheadNotYetLeft", -1, 12000, 6000, false},
                                         TimeoutCase{"PickedAheadThenOverdue", -1, 12000, 17001, true}),
                         [](const testing::TestParamInfo<TimeoutCase> &info) { return std::string(info.param.name); });

// A run over the list as the threads drive it: a request every `interval` ms to a picked row,
// the reply `delay` ms later unless the host is silent at that time, a check pass every 2 s.
struct RunCase {
    const char *name;
    int rows;
    std::uint32_t interval;
    std::uint32_t delay;
};

class RunTable : public testing::TestWithParam<RunCase> {};

TEST_P(RunTable, AnsweringRowsAreNeverMarkedSilentOnesAre) {
    const RunCase &c = GetParam();
    Names names;
    MonitorRules rules(names.lookup());
    rules.insertRows(0, loopbackRows(c.rows));
    // Row 0 stops answering from 60 s to 120 s, then answers again. With more than one row,
    // the last row never answers at all.
    const std::string stopping = "127.0.0.1";
    const std::string silent = c.rows > 1 ? "127.0.0." + std::to_string(c.rows) : "";
    const auto answers = [&](const std::string &address, std::uint32_t t) {
        if (address == silent)
            return false;
        return address != stopping || t < 60000 || t >= 120000;
    };
    std::map<std::string, std::uint32_t> firstRequest;     // since the last reply
    std::map<std::uint32_t, std::vector<std::string>> due; // replies on their way
    std::set<std::string> everAnswered;
    std::uint32_t silentMarkedAt = 0, stoppingMarkedAt = 0, stoppingBackAt = 0;
    std::uint32_t stoppingFirstUnanswered = 0;
    for (std::uint32_t t = 0; t <= 180000; ++t) {
        if (t % c.interval == 0) {
            const auto order = rules.pick(t);
            firstRequest.try_emplace(order.address, t);
            if (answers(order.address, t))
                due[t + c.delay].push_back(order.address);
            else if (order.address == stopping && t >= 60000 && stoppingFirstUnanswered == 0)
                stoppingFirstUnanswered = t;
        }
        if (const auto arriving = due.find(t); arriving != due.end()) {
            for (const std::string &address : arriving->second) {
                EXPECT_FALSE(rules.showReply(reply(address), t).empty());
                firstRequest.erase(address);
                everAnswered.insert(address);
                if (address == stopping && stoppingMarkedAt && !stoppingBackAt) {
                    stoppingBackAt = t;
                    EXPECT_EQ(rules.row(0).cells, replyCells());
                }
            }
            due.erase(arriving);
        }
        if (t % 2000 != 0)
            continue;
        for (const auto &mark : rules.checkTimeouts(t)) {
            const std::string address = rules.row(mark.row).address.address;
            if (address == silent) {
                silentMarkedAt = silentMarkedAt ? silentMarkedAt : t;
                continue;
            }
            if (address == stopping && t > 60000 && t < 120000 + 10000) {
                stoppingMarkedAt = stoppingMarkedAt ? stoppingMarkedAt : t;
                continue;
            }
            ADD_FAILURE() << address << " answers and was marked at " << t;
        }
    }
    if (!silent.empty()) {
        // Marked at the first check pass more than 5 s after its first request.
        ASSERT_TRUE(firstRequest.count(silent));
        ASSERT_NE(silentMarkedAt, 0u);
        EXPECT_GT(silentMarkedAt - firstRequest[silent], 5000u);
        EXPECT_LE(silentMarkedAt - firstRequest[silent], 7000u);
    }
    ASSERT_NE(stoppingFirstUnanswered, 0u);
    ASSERT_NE(stoppingMarkedAt, 0u);
    EXPECT_GT(stoppingMarkedAt - stoppingFirstUnanswered, 5000u);
    EXPECT_LE(stoppingMarkedAt - stoppingFirstUnanswered, 7000u);
    EXPECT_NE(stoppingBackAt, 0u) << "the row did not come back with its next reply";
    EXPECT_EQ(everAnswered.size(), static_cast<std::size_t>(c.rows > 1 ? c.rows - 1 : 1));
}

INSTANTIATE_TEST_SUITE_P(MonitorRules, RunTable,
                         testing::Values(RunCase{"OneRowDefaultInterval", 1, 300, 0},
                                         RunCase{"OneRowSlowReplies", 1, 300, 40},
                                         RunCase{"FortyRowsDefaultInterval", 40, 300, 0},
                                         RunCase{"FortyRowsFastInterval", 40, 100, 1},
                                         RunCase{"FortyRowsSlowReplies", 40, 300, 40}),
                         [](const testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

TEST(MonitorRules, PicksFollowTheProgramsGenerator) {
    Names names;
    MonitorRules rules(names.lookup());
    rules.insertRows(0, loopbackRows(10));
    std::uint32_t seed = 0;
    for (int i = 0; i < 50; ++i) {
        const std::size_t expected = nextPick(seed, 10);
        const auto order = rules.pick(0);
        EXPECT_EQ(order.row, expected);
        EXPECT_EQ(order.address, "127.0.0." + std::to_string(expected + 1));
    }
}

TEST(MonitorRules, PickOnNoRowsThrows) {
    Names names;
    MonitorRules rules(names.lookup());
    EXPECT_THROW(rules.pick(0), std::runtime_error);
}

// Every row whose entry resolves to the reply's source takes it; others keep their cells.
TEST(MonitorRules, ReplyReachesEveryRowOfItsAddress) {
    Names names;
    names.known["localhost"] = {NameAnswer::State::Resolved, "127.0.0.1"};
    names.known["LOCALHOST"] = {NameAnswer::State::Resolved, "127.0.0.1"};
    MonitorRules rules(names.lookup());
    rules.insertRows(0, {"localhost", "127.0.0.2", "127.0.0.1", "LOCALHOST", "127.0.0.1"});
    // Names are asked for once monitoring starts, not before.
    EXPECT_TRUE(names.asked.empty());
    EXPECT_TRUE(rules.rowsOf("127.0.0.1") == (std::vector<std::size_t>{2, 4}));
    rules.lookupAll();
    EXPECT_EQ(names.asked, (std::set<std::string>{"localhost", "LOCALHOST", "127.0.0.2", "127.0.0.1"}));
    EXPECT_EQ(rules.showReply(reply("127.0.0.1"), 1000), (std::vector<std::size_t>{0, 2, 3, 4}));
    EXPECT_EQ(rules.row(1).cells, empty);
    EXPECT_EQ(rules.row(4).cells, replyCells());
    std::vector<std::string> keys;
    for (const Ttimeout &t : rules.timeouts()) {
        keys.push_back(t.address);
        EXPECT_EQ(t.tick, 1000u);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"localhost", "127.0.0.1", "LOCALHOST"}));
    for (const char *code : {"Host unreachable ", "Echo message"})
        EXPECT_TRUE(rules.showReply(reply("127.0.0.2", code), 2000).empty()) << code;
    EXPECT_TRUE(rules.showReply(reply("127.0.0.9"), 2000).empty());
}

// The index follows insertions, removals, caption changes and late answers.
TEST(MonitorRules, IndexStaysCurrent) {
    Names names;
    MonitorRules rules(names.lookup());
    rules.insertRows(0, {"127.0.0.1", "slow.name", "127.0.0.3"});
    EXPECT_EQ(rules.rowsOf("127.0.0.3"), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(rules.rowsOf("127.0.0.2").empty());
    // Not resolved yet: nothing is sent for it, and it keeps empty cells.
    EXPECT_EQ(pickRow(rules, 1, 0).address, "");
    EXPECT_EQ(rules.row(1).cells, empty);

    EXPECT_TRUE(rules.answered("slow.name", {NameAnswer::State::Resolved, "127.0.0.2"}).empty());
    EXPECT_EQ(rules.rowsOf("127.0.0.2"), (std::vector<std::size_t>{1}));
    rules.insertRows(0, {"127.0.0.3"});
    EXPECT_EQ(rules.rowsOf("127.0.0.3"), (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(rules.rowsOf("127.0.0.2"), (std::vector<std::size_t>{2}));
    rules.removeRows(1, 2);
    EXPECT_EQ(rules.rowsOf("127.0.0.3"), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(rules.rowsOf("127.0.0.2").empty());
    EXPECT_TRUE(rules.showReply(reply("127.0.0.2"), 0).empty());
    rules.setCaption(1, "127.0.0.7");
    EXPECT_EQ(rules.rowsOf("127.0.0.7"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(rules.rowsOf("127.0.0.3"), (std::vector<std::size_t>{0}));
    rules.clearRows();
    EXPECT_TRUE(rules.rowsOf("127.0.0.3").empty());
}

// Answers move rows within the address index one by one; after any sequence of answers the
// index holds exactly the rows a rebuild from the rows themselves would, in ascending order.
TEST(MonitorRules, AnswersKeepTheIndexEqualToARebuild) {
    Names names;
    MonitorRules rules(names.lookup());
    const std::vector<std::string> entries{"a.name", "b.name", "c.name", "127.0.0.1", "a.name", "d.name", "b.name"};
    rules.insertRows(0, entries);
    rules.insertRows(3, entries); // each name on several rows, apart from each other
    const std::vector<std::string> addresses{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    std::mt19937 random(7);
    for (int step = 0; step < 400; ++step) {
        const std::string &entry = entries[random() % 3 == 0 ? 5 : random() % 3];
        NameAnswer answer;
        switch (random() % 4) {
        case 0:
            answer = {NameAnswer::State::Failed, {}};
            break;
        case 1:
            answer = {NameAnswer::State::Pending, {}};
            break;
        default:
            answer = {NameAnswer::State::Resolved, addresses[random() % addresses.size()]};
        }
        rules.answered(entry, answer);
        for (const std::string &address : addresses) {
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i < rules.rowCount(); ++i)
                if (rules.row(i).address.state == NameAnswer::State::Resolved &&
                    rules.row(i).address.address == address)
                    expected.push_back(i);
            ASSERT_EQ(rules.rowsOf(address), expected) << "step " << step << ", " << address;
        }
    }
}

// A name that cannot be resolved says so in its cells; it is never marked "TimeOut". When it
// resolves later, it starts unpinged. A failed refresh keeps a known address.
TEST(MonitorRules, UnresolvedNameSaysSo) {
    Names names;
    names.known["gone.name"] = {NameAnswer::State::Failed, {}};
    MonitorRules rules(names.lookup());
    rules.lookupAll();
    rules.insertRows(0, {"gone.name", "late.name"});
    EXPECT_TRUE(names.asked.count("late.name"));
    EXPECT_EQ(rules.row(0).cells, MonitorRules::unresolvedCells);
    EXPECT_EQ(rules.row(1).cells, empty);
    for (std::uint32_t t = 0; t < 20000; t += 300)
        EXPECT_EQ(rules.pick(t).address, "");
    EXPECT_TRUE(rules.checkTimeouts(20000).empty());
    EXPECT_EQ(rules.answered("late.name", {NameAnswer::State::Failed, {}}), (std::vector<std::size_t>{1}));
    EXPECT_EQ(rules.row(1).cells, MonitorRules::unresolvedCells);

    EXPECT_EQ(rules.answered("gone.name", {NameAnswer::State::Resolved, "127.0.0.5"}), (std::vector<std::size_t>{0}));
    EXPECT_EQ(rules.row(0).cells, empty);
    rules.showReply(reply("127.0.0.5"), 21000);
    EXPECT_TRUE(rules.answered("gone.name", {NameAnswer::State::Failed, {}}).empty());
    EXPECT_EQ(rules.row(0).address.address, "127.0.0.5");
    EXPECT_EQ(rules.row(0).cells, replyCells());
}

} // namespace
