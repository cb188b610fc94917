// Every address in turn: the order over rounds, the spacing of a round's requests, rows added
// and removed while a round is under way, unresolved names, and the bound this puts on the
// time until a silent host is marked. The clock is the tests' own.

#include "engine/monitorrules.h"
#include "tests/core/namesstandin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::Names;

std::vector<std::string> loopbackRows(int count, int first = 1) {
    std::vector<std::string> rows;
    for (int i = first; i < first + count; ++i)
        rows.push_back("127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    return rows;
}

struct Wake {
    std::uint32_t at;
    std::vector<std::string> sent; // addresses, in order
    std::size_t rows;              // turns taken, sent or not
};

// Wakes the way the sending thread does, each wake `lateBy` ms after the wait asked for,
// until `until`; `between` runs before each wake.
std::vector<Wake> run(MonitorRules &rules, std::uint32_t &now, std::uint32_t roundMs, std::uint32_t until,
                      const std::function<void(std::uint32_t)> &between = {}, std::uint32_t lateBy = 0) {
    std::vector<Wake> wakes;
    while (now < until) {
        if (between)
            between(now);
        const MonitorRules::Turn turn = rules.pickInTurn(now, roundMs);
        Wake wake{now, {}, turn.orders.size()};
        for (const auto &order : turn.orders)
            if (!order.address.empty())
                wake.sent.push_back(order.address);
        wakes.push_back(std::move(wake));
        EXPECT_GE(turn.wait, MonitorRules::turnFloor);
        now += turn.wait + lateBy;
    }
    return wakes;
}

Tdecordbuf reply(const std::string &source) {
    Tdecordbuf r;
    r.icmptype = "Type 0 Code 0";
    r.icmpcode = "Reply message";
    r.source = source;
    r.ttl = "64";
    r.rtt = "1";
    r.bytes = "32";
    return r;
}

std::vector<std::string> sentOf(const std::vector<Wake> &wakes) {
    std::vector<std::string> all;
    for (const Wake &wake : wakes)
        all.insert(all.end(), wake.sent.begin(), wake.sent.end());
    return all;
}

std::vector<std::string> repeated(const std::vector<std::string> &rows, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

} // namespace

// ---- Order and spacing ----

struct SpacingCase {
    const char *name;
    int rows;
    std::uint32_t roundMs;
};

class TurnSpacing : public testing::TestWithParam<SpacingCase> {};

TEST_P(TurnSpacing, EveryRowOncePerRoundInListOrderSpreadAcrossTheRound) {
    const SpacingCase &c = GetParam();
    Names names;
    MonitorRules rules(names.lookup());
    const auto rows = loopbackRows(c.rows);
    rules.insertRows(0, rows);
    const std::uint32_t start = 4'000'000'000u; // the tick count wraps during the run
    std::uint32_t now = start;
    const int rounds = 4;
    const auto wakes = run(rules, now, c.roundMs, start + rounds * c.roundMs);

    // Exactly the rows, in list order, once each per round.
    EXPECT_EQ(sentOf(wakes), repeated(rows, rounds));
    EXPECT_EQ(rules.turnRounds(), static_cast<std::uint64_t>(rounds));

    // Row i of round r leaves at start + r x round + i x round / n, to the millisecond that
    // the floor of 1 ms allows; no two wakes are closer than 1 ms.
    std::size_t index = 0;
    std::uint32_t previous = 0;
    std::size_t mostPerWake = 0;
    for (std::size_t w = 0; w < wakes.size(); ++w) {
        if (w > 0) {
            EXPECT_GE(wakes[w].at - previous, MonitorRules::turnFloor);
        }
        previous = wakes[w].at;
        mostPerWake = std::max(mostPerWake, wakes[w].sent.size());
        for (std::size_t k = 0; k < wakes[w].sent.size(); ++k, ++index) {
            const std::uint64_t round = index / rows.size(), i = index % rows.size();
            const auto due = static_cast<std::uint32_t>(start + round * c.roundMs + i * c.roundMs / rows.size());
            EXPECT_EQ(wakes[w].at, due) << "request " << index;
        }
    }
    // No burst: a wake carries only the rows due within one millisecond.
    const std::size_t perMs = (rows.size() + c.roundMs - 1) / c.roundMs;
    EXPECT_LE(mostPerWake, std::max<std::size_t>(perMs, 1)) << "rows per wake";
}

INSTANTIATE_TEST_SUITE_P(MonitorRules, TurnSpacing,
                         testing::Values(SpacingCase{"OneRow", 1, 300}, SpacingCase{"FiveRowsDefault", 5, 300},
                                         SpacingCase{"SevenRowsUnevenSpacing", 7, 1000},
                                         SpacingCase{"ThirtyRowsFast", 30, 100},
                                         SpacingCase{"ThousandRowsSpacingUnderAMillisecond", 1000, 300},
                                         SpacingCase{"ThousandRowsFastest", 1000, 100}),
                         [](const testing::TestParamInfo<SpacingCase> &info) { return std::string(info.param.name); });

TEST(MonitorRulesInTurn, ALateWakeSlipsTheScheduleInsteadOfBursting) {
    Names names;
    MonitorRules rules(names.lookup());
    const auto rows = loopbackRows(100);
    rules.insertRows(0, rows);
    std::uint32_t now = 0;
    run(rules, now, 1000, 300); // 30 rows sent
    ASSERT_EQ(rules.turnNext(), 30u);
    // Paused for 10 s: the next wake sends the next row only, and the round goes on from there
    // at its usual spacing.
    now += 10'000;
    const auto after = run(rules, now, 1000, now + 1000);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].sent, std::vector<std::string>{rows[30]});
    for (std::size_t w = 1; w < after.size(); ++w)
        EXPECT_EQ(after[w].at - after[w - 1].at, 10u);
    // A wake a few milliseconds late (a busy window) catches up without slipping.
    MonitorRules steady(names.lookup());
    steady.insertRows(0, rows);
    std::uint32_t t = 0;
    const auto lateWakes = run(steady, t, 1000, 3000, {}, 3);
    EXPECT_EQ(sentOf(lateWakes), repeated(rows, 3)) << "every row once per round while wakes are 3 ms late";
}

TEST(MonitorRulesInTurn, AnAddressOnSeveralRowsIsSentOncePerRound) {
    Names names;
    names.known["answer.test"] = NameAnswer{NameAnswer::State::Resolved, "127.0.0.2"};
    MonitorRules rules(names.lookup());
    rules.insertRows(0, {"127.0.0.1", "127.0.0.2", "answer.test", "127.0.0.2", "127.0.0.3"});
    rules.lookupAll();
    std::uint32_t now = 0;
    const auto wakes = run(rules, now, 500, 1000);
    EXPECT_EQ(sentOf(wakes), repeated({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, 2));
    // The duplicates keep their turns, so the others keep their times.
    ASSERT_EQ(wakes.size(), 10u);
    EXPECT_EQ(wakes[4].at, 400u);
}

TEST(MonitorRulesInTurn, PickingAtRandomEndsTheRoundAndNoRowsThrow) {
    Names names;
    MonitorRules rules(names.lookup());
    EXPECT_THROW(rules.pickInTurn(0, 300), std::runtime_error);
    rules.insertRows(0, loopbackRows(6));
    std::uint32_t now = 0;
    run(rules, now, 600, 250);
    ASSERT_EQ(rules.turnNext(), 3u);
    rules.pick(now);
    // Back in turn: a fresh round from the first row.
    const auto turn = rules.pickInTurn(now, 600);
    ASSERT_EQ(turn.orders.size(), 1u);
    EXPECT_EQ(turn.orders[0].row, 0u);
}

// ---- Rows added and removed while a round is under way ----

struct EditCase {
    const char *name;
    bool insert;
    std::size_t at;    // row index when the edit happens, 4 of the 10 rows being sent by then
    std::size_t count; // rows inserted or removed
    // Sent in the round under way after the edit, and in the next round.
    std::vector<std::string> restOfRound;
    std::vector<std::string> nextRound;
};

class TurnEdits : public testing::TestWithParam<EditCase> {};

TEST_P(TurnEdits, NoRowIsSkippedOrSentTwice) {
    const EditCase &c = GetParam();
    Names names;
    MonitorRules rules(names.lookup());
    // Rows 127.0.0.1..10; inserted rows are 127.0.1.1 on.
    rules.insertRows(0, loopbackRows(10));
    std::uint32_t now = 0;
    run(rules, now, 1000, 350); // rows 0..3 sent at 0, 100, 200, 300
    ASSERT_EQ(rules.turnNext(), 4u);
    if (c.insert)
        rules.insertRows(c.at, loopbackRows(static_cast<int>(c.count), 257));
    else
        rules.removeRows(c.at, c.count);
    std::vector<std::string> rest;
    while (rules.turnRounds() == 1) {
        const auto turn = rules.pickInTurn(now, 1000);
        if (rules.turnRounds() != 1) {
            // The first wake of the next round.
            for (const auto &order : turn.orders)
                if (!order.address.empty())
                    rest.push_back("next:" + order.address);
            now += turn.wait;
            break;
        }
        for (const auto &order : turn.orders)
            if (!order.address.empty())
                rest.push_back(order.address);
        now += turn.wait;
    }
    // The first wake of the next round may already be in `rest`; take the rest of that round.
    std::vector<std::string> next;
    for (auto it = rest.begin(); it != rest.end();) {
        if (it->starts_with("next:")) {
            next.push_back(it->substr(5));
            it = rest.erase(it);
        } else {
            ++it;
        }
    }
    while (rules.turnRounds() == 2) {
        const auto turn = rules.pickInTurn(now, 1000);
        if (rules.turnRounds() != 2)
            break;
        for (const auto &order : turn.orders)
            if (!order.address.empty())
                next.push_back(order.address);
        now += turn.wait;
    }
    EXPECT_EQ(rest, c.restOfRound);
    EXPECT_EQ(next, c.nextRound);
}

namespace {
std::vector<std::string> hosts(std::initializer_list<int> last) {
    std::vector<std::string> out;
    for (const int i : last)
        out.push_back(i > 100 ? "127.0.1." + std::to_string(i - 100) : "127.0.0." + std::to_string(i));
    return out;
}
} // namespace

// 127.0.0.N is row N-1 of the ten; 127.0.1.1.. (101..) are inserted rows.
INSTANTIATE_TEST_SUITE_P(
    MonitorRules, TurnEdits,
    testing::Values(EditCase{"InsertBeforeTheTurnWaitsForTheNextRound", true, 1, 2, hosts({5, 6, 7, 8, 9, 10}),
                             hosts({1, 101, 102, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
                    EditCase{"InsertAtTheTurnGoesThisRound", true, 4, 2, hosts({101, 102, 5, 6, 7, 8, 9, 10}),
                             hosts({1, 2, 3, 4, 101, 102, 5, 6, 7, 8, 9, 10})},
                    EditCase{"InsertAtTheEndGoesThisRound", true, 10, 1, hosts({5, 6, 7, 8, 9, 10, 101}),
                             hosts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 101})},
                    EditCase{"RemoveBeforeTheTurn", false, 0, 3, hosts({5, 6, 7, 8, 9, 10}),
                             hosts({4, 5, 6, 7, 8, 9, 10})},
                    EditCase{"RemoveAcrossTheTurn", false, 2, 4, hosts({7, 8, 9, 10}), hosts({1, 2, 7, 8, 9, 10})},
                    EditCase{"RemoveTheRowWhoseTurnIsNext", false, 4, 1, hosts({6, 7, 8, 9, 10}),
                             hosts({1, 2, 3, 4, 6, 7, 8, 9, 10})},
                    EditCase{"RemoveTheRestOfTheRound", false, 4, 6, hosts({}), hosts({1, 2, 3, 4})}),
    [](const testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST(MonitorRulesInTurn, ClearingTheListStartsANewRound) {
    Names names;
    MonitorRules rules(names.lookup());
    rules.insertRows(0, loopbackRows(10));
    std::uint32_t now = 0;
    run(rules, now, 1000, 450);
    rules.clearRows();
    rules.insertRows(0, loopbackRows(3, 20));
    const auto turn = rules.pickInTurn(now, 300);
    ASSERT_EQ(turn.orders.size(), 1u);
    EXPECT_EQ(turn.orders[0].address, loopbackRows(1, 20)[0]);
    EXPECT_EQ(turn.wait, 100u);
}

// ---- Unresolved names ----

TEST(MonitorRulesInTurn, AnUnresolvedNameIsSkippedForTheRoundAndSentOnceKnown) {
    Names names;
    MonitorRules rules(names.lookup());
    rules.insertRows(0, {"127.0.0.1", "later.test", "127.0.0.3", "never.test"});
    names.known["never.test"] = NameAnswer{NameAnswer::State::Failed, ""};
    std::uint32_t now = 0;
    auto wakes = run(rules, now, 400, 400);
    // The names keep their turns (the others keep their times) but nothing goes to them; each
    // was asked for, in the background.
    ASSERT_EQ(wakes.size(), 4u);
    EXPECT_EQ(sentOf(wakes), (std::vector<std::string>{"127.0.0.1", "127.0.0.3"}));
    EXPECT_EQ(wakes[2].at, 200u);
    EXPECT_TRUE(names.asked.count("later.test"));
    EXPECT_TRUE(names.asked.count("never.test"));
    EXPECT_EQ(rules.row(3).cells, MonitorRules::unresolvedCells);
    // The answer comes: the next round includes the name at its place.
    names.known["later.test"] = NameAnswer{NameAnswer::State::Resolved, "127.0.0.2"};
    wakes = run(rules, now, 400, 800);
    EXPECT_EQ(sentOf(wakes), (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    // A row never sent to is never marked.
    for (const auto &mark : rules.checkTimeouts(now + 60'000))
        EXPECT_NE(mark.row, 3u);
}

// ---- Detection ----

struct DetectCase {
    const char *name;
    int rows;
    std::uint32_t roundMs;
};

class TurnDetection : public testing::TestWithParam<DetectCase> {};

// A host that falls silent at any moment is marked within 5000 ms + one round + one check
// pass (2000 ms), wherever its row stands in the list.
TEST_P(TurnDetection, ASilentHostIsMarkedWithinOneRoundOfTheTimeLimit) {
    const DetectCase &c = GetParam();
    Names names;
    const auto rows = loopbackRows(c.rows);
    for (const std::size_t victim : {std::size_t{0}, rows.size() / 2, rows.size() - 1}) {
        for (const std::uint32_t silentAt : {20'000u, 20'000u + c.roundMs / 3}) {
            MonitorRules rules(names.lookup());
            rules.insertRows(0, rows);
            std::uint32_t now = 0, nextCheck = 0, markedAt = 0;
            std::map<std::uint32_t, std::vector<std::string>> due;
            while (now < 60'000 && markedAt == 0) {
                const auto turn = rules.pickInTurn(now, c.roundMs);
                for (const auto &order : turn.orders)
                    if (!(order.address == rows[victim] && now >= silentAt))
                        due[now + 1].push_back(order.address);
                const std::uint32_t next = now + turn.wait;
                for (auto it = due.begin(); it != due.end() && it->first <= next;) {
                    for (const auto &address : it->second)
                        rules.showReply(reply(address), it->first);
                    it = due.erase(it);
                }
                while (nextCheck <= next) {
                    for (const auto &mark : rules.checkTimeouts(nextCheck)) {
                        EXPECT_EQ(mark.row, victim) << "an answering row was marked at " << nextCheck;
                        markedAt = markedAt ? markedAt : nextCheck;
                    }
                    nextCheck += 2000;
                }
                now = next;
            }
            ASSERT_NE(markedAt, 0u) << "row " << victim << " never marked";
            EXPECT_GT(markedAt - silentAt, MonitorRules::timeoutAfter());
            EXPECT_LE(markedAt - silentAt, MonitorRules::timeoutAfter() + c.roundMs + 2000)
                << "row " << victim << ", silent at " << silentAt;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MonitorRules, TurnDetection,
                         testing::Values(DetectCase{"ThirtyRows", 30, 300}, DetectCase{"ThousandRows", 1000, 300},
                                         DetectCase{"ThirtyRowsSlowRounds", 30, 3000}),
                         [](const testing::TestParamInfo<DetectCase> &info) { return std::string(info.param.name); });
