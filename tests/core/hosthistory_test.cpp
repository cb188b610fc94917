// The per-address history: outcomes of requests, states and their changes, the latest times.

#include "engine/hosthistory.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Worked through: the average is (0.042 + 0.131) / 2 = 0.0865 and the jitter, from a single pair
// of replies, is 0.131 - 0.042 = 0.089. The tolerance of 0.001 ms is far below either time, so
// rounding to whole milliseconds would fail.
TEST(HostHistory, RepliesKeepTheirFractionOfAMillisecond) {
    HostHistory history;
    history.replied("198.18.1.2", 0.042, 110);
    history.replied("198.18.1.2", 0.131, 430);
    const HostHistory::Host *host = history.find("198.18.1.2");
    ASSERT_NE(host, nullptr);
    const HostFigures total = host->stats.total();
    EXPECT_EQ(total.sent, 2u);
    EXPECT_EQ(total.received, 2u);
    EXPECT_NEAR(total.minimum, 0.042, 0.001) << "a LAN host's time is not rounded to 0";
    EXPECT_NEAR(total.average, 0.0865, 0.001);
    EXPECT_NEAR(total.jitter, 0.089, 0.001);
    // The latest times are floats, hence the f: 0.131 as a double is a different number and an
    // exact comparison would fail.
    EXPECT_EQ(history.latestTimes("198.18.1.2").back(), 0.131f);
    EXPECT_TRUE(host->lastChange.has_value()) << "the first reply sets the state";
    EXPECT_EQ(history.find("127.0.0.1"), nullptr) << "another address has nothing";
}

TEST(HostHistory, LatestTimesKeepTheNewestInOrder) {
    // The second argument limits the latest times to three, so of the five outcomes below the
    // first two drop out.
    HostHistory history(100, 3);
    std::uint32_t tick = 0;
    for (const double rtt : {1.0, 2.0, -1.0, 4.0, 5.0}) {
        if (rtt < 0)
            history.unanswered("h", tick + 6000);
        else
            history.replied("h", rtt, tick + 1);
        tick += 7000;
    }
    const auto times = history.latestTimes("h");
    ASSERT_EQ(times.size(), 3u);
    // A loss takes a place of its own in the list as NaN, so it pushes out older times just as a
    // reply does.
    EXPECT_TRUE(std::isnan(times[0])) << "the loss";
    EXPECT_EQ(times[1], 4.0f);
    EXPECT_EQ(times[2], 5.0f);
    EXPECT_TRUE(history.latestTimes("unknown").empty());
}

TEST(HostHistory, RetainForgetsOtherAddresses) {
    HostHistory history;
    history.replied("a", 1, 0);
    history.replied("b", 1, 0);
    history.retain({"b"});
    EXPECT_EQ(history.find("a"), nullptr);
    EXPECT_NE(history.find("b"), nullptr);
}

// What the listener hears: one line per declared change, "address from>to" (or "flapping").
struct Heard {
    std::vector<std::string> lines;
    // The listener keeps a pointer to this object, so a Heard must stay alive and in place for as
    // long as the history may report to it.
    void listen(HostHistory &history) {
        history.setReportListener(
            [this](const std::string &address, const HostHistory::Host &host, const StateReport &report) {
                EXPECT_EQ(host.machine.state(), report.to) << "the host has taken the change when it is told";
                lines.push_back(address + " " + (report.kind == StateReport::Flapping ? "flapping " : "") +
                                hostStateName(report.from) + ">" + hostStateName(report.to));
            });
    }
};

// Outcomes that leave the state as it is add no line: eight outcomes give four. The losses take
// the host down by way of degraded, and after the replies it is degraded rather than up because
// the losses still count among its recent outcomes.
TEST(HostHistory, ReportsEachDeclaredChangeOnce) {
    HostHistory history;
    Heard heard;
    heard.listen(history);
    std::uint32_t tick = 0;
    auto answered = [&](double rtt) {
        history.replied("h", rtt, tick + 1);
        tick += 1000;
    };
    // The loss is learnt 5001 ms after the previous step, as a time-out would tell it. The clock
    // moves before the call here but after it in answered(), so ticks keep rising.
    auto lost = [&] {
        tick += 5001;
        history.unanswered("h", tick);
    };
    answered(1);
    answered(1);
    for (int i = 0; i < 4; ++i)
        lost();
    answered(1);
    answered(1);
    const std::vector<std::string> expected{"h not pinged>up", "h up>degraded", "h degraded>down", "h down>degraded"};
    EXPECT_EQ(heard.lines, expected);
    EXPECT_EQ(history.state("h"), HostState::Degraded);
    EXPECT_EQ(history.find("h")->lastRttMs, 1.0);
    // Asking for the state of an unknown address gives NotPinged, while find() returns null for
    // it.
    EXPECT_EQ(history.state("unknown"), HostState::NotPinged);
}

// Losses are learnt a time-out after their requests left, so the requests a host missed just
// before it came back are learnt after its first replies: they count as losses, never as a run
// that takes an answering host down again. Requests that left after its latest answer do.
TEST(HostHistory, LossesLearntAfterALaterReplyDoNotTakeTheHostDown) {
    HostHistory history;
    HostStateRules rules;
    rules.holdMs = 0; // every change told, none held back as flapping
    history.setRules(rules);
    Heard heard;
    heard.listen(history);
    history.replied("h", 1, 1000);
    history.replied("h", 1, 1300);
    // The third argument is the tick at which the request left. All three left after the latest
    // answer at 1300, so they form a run that takes the host down.
    for (const std::uint32_t sent : {1600u, 1900u, 2200u}) // silent: learnt 5 s later
        history.unanswered("h", sent + 5001, sent);
    ASSERT_EQ(history.state("h"), HostState::Down);
    history.replied("h", 1, 8000); // back
    history.replied("h", 1, 8300);
    ASSERT_EQ(history.state("h"), HostState::Degraded);
    // Seven requests, sent from 6000 to 7800, are learnt as lost at 12000. That is more than the
    // three that took the host down above, but they left before the answer at 8300 and so don't
    // add to a run.
    for (std::uint32_t sent = 6000; sent < 7900; sent += 300) // missed before it came back
        history.unanswered("h", 12000, sent);
    EXPECT_EQ(history.state("h"), HostState::Degraded) << "stale losses took an answering host down";
    // 2 replies, 3 losses, 2 replies and 7 stale losses make 14.
    EXPECT_EQ(history.find("h")->stats.total().sent, 14u) << "each counts as a loss all the same";
    for (const std::uint32_t sent : {8600u, 8900u, 9200u}) // silent again after its answers
        history.unanswered("h", sent + 5001, sent);
    EXPECT_EQ(history.state("h"), HostState::Down);
    const std::vector<std::string> expected{"h not pinged>up", "h up>degraded", "h degraded>down", "h down>degraded",
                                            "h degraded>down"};
    EXPECT_EQ(heard.lines, expected);
}

TEST(HostHistory, OutcomesWithoutRequestsAndUnresolvableEntries) {
    HostHistory history;
    Heard heard;
    heard.listen(history);
    // A host that has not answered yet goes from not pinged straight to down, without passing
    // through degraded.
    for (std::uint32_t t = 1; t <= 3; ++t)
        history.unanswered("198.18.2.2", t);
    history.unresolvable("nowhere.test", 4);
    history.unresolvable("nowhere.test", 5); // still unresolvable: nothing new
    history.unanswered("", 6);               // no address: nothing
    // Two lines for six calls: the repeated losses, the second unresolvable and the empty address
    // add none.
    const std::vector<std::string> expected{"198.18.2.2 not pinged>down", "nowhere.test not pinged>unresolvable"};
    EXPECT_EQ(heard.lines, expected);
    EXPECT_EQ(history.find("198.18.2.2")->stats.total().lossPercent, 100.0);
    history.forget("nowhere.test");
    EXPECT_EQ(history.find("nowhere.test"), nullptr);
}

TEST(HostHistory, NewRulesKeepTheStateReached) {
    HostHistory history;
    Heard heard;
    heard.listen(history);
    for (std::uint32_t t = 1; t <= 3; ++t)
        history.unanswered("h", t);
    ASSERT_EQ(history.state("h"), HostState::Down);
    HostStateRules rules;
    rules.upAfter = 1;
    // New rules reach hosts already known as well as later ones, but take effect with the next
    // outcome: setting them neither resets a state nor judges past outcomes again.
    history.setRules(rules);
    EXPECT_EQ(history.state("h"), HostState::Down) << "the state reached stays";
    history.replied("h", 1, 11);
    // Either replying state will do, since the three losses may still make the host count as
    // degraded.
    EXPECT_TRUE(isReplying(history.state("h"))) << "one reply is enough under the new rules";
    rules.downAfter = 1;
    history.setRules(rules);
    history.unanswered("fresh", 20);
    EXPECT_EQ(history.state("fresh"), HostState::Down) << "a host first seen later takes the new rules";
}

TEST(HostHistory, FlappingEndsOnTheTickAndTellsWhereItSettled) {
    HostStateRules rules;
    // With both limits at 1 a single outcome is enough to change the state, so a few alternating
    // ones bring on flapping.
    rules.downAfter = 1;
    rules.upAfter = 1;
    rules.holdMs = 10'000;
    HostHistory history;
    history.setRules(rules);
    Heard heard;
    heard.listen(history);
    std::uint32_t tick = 0;
    auto answered = [&] {
        history.replied("h", 1, tick);
        tick += 100;
    };
    answered();
    // The tick is advanced within the argument, so the loss is at 200, and the reply after it at
    // 200 too. The next loss comes at 400, well within the hold time of 10,000.
    history.unanswered("h", tick += 100);
    answered();
    history.unanswered("h", tick += 100);                      // the third change within the hold time
    ASSERT_EQ(heard.lines.back(), "h flapping degraded>down"); // back with a loss among its last 10
    answered();                                                // held back while flapping
    history.unanswered("h", tick += 100);
    // The four are up, down, degraded and the flapping report itself; the reply at 400 and the
    // loss at 600 changed the state without a line.
    EXPECT_EQ(heard.lines.size(), 4u) << "changes are held back while flapping";
    history.tick(tick + 5'000);
    EXPECT_EQ(heard.lines.size(), 4u) << "not quiet for the hold time yet";
    // The last change was at 600 and this is 10,700, so 10,100 ms have been quiet, past the hold
    // time; at 5,600 it was only 5,000. The report starts from degraded, the state told before
    // flapping began, not from the latest hidden change.
    history.tick(tick + 10'100);
    EXPECT_EQ(heard.lines.back(), "h degraded>down") << "where it settled, against what the user was last told";
}

// The counts per state that the summaries read agree with a look at every host after each
// step, also when a flapping host changes state without telling, and before the listener is
// told of a change.
TEST(HostHistory, CountsPerStateFollowEveryChange) {
    struct Step {
        char kind;        // 'r' reply, 'l' lost, 'u' unresolvable, 'f' forget, 'k' keep only `host`, 't' tick
        const char *host; // address or entry text
        // Used for replies only; the other kinds ignore it.
        double rtt = 1;
    };
    struct Case {
        const char *name;
        HostStateRules rules;
        std::vector<Step> steps;
    };
    HostStateRules quick;
    quick.downAfter = 1;
    quick.upAfter = 1;
    quick.holdMs = 10'000;
    HostStateRules slow;
    slow.degradedAboveMs = 50;
    // Each list aims at a way for counts to drift: changes told, changes held back by flapping,
    // and hosts removed. Forgetting "a" twice must not lower a count twice, and keeping only
    // "none", which was not seen before, must bring every count to zero.
    const Case cases[] = {
        {"up, down and back",
         {},
         {{'r', "a"}, {'r', "b"}, {'l', "b"}, {'l', "b"}, {'l', "b"}, {'r', "b"}, {'r', "b"}, {'u', "no.such"}}},
        {"degraded by a slow reply", slow, {{'r', "a"}, {'r', "a", 80}, {'r', "b", 90}, {'r', "a", 10}}},
        {"flapping changes without a report",
         quick,
         {{'r', "a"}, {'l', "a"}, {'r', "a"}, {'l', "a"}, {'r', "a"}, {'l', "a"}, {'r', "a"}, {'t', "a"}}},
        {"forgotten and not kept",
         {},
         {{'r', "a"}, {'r', "b"}, {'u', "c"}, {'f', "a"}, {'f', "a"}, {'r', "d"}, {'k', "d"}, {'k', "none"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostHistory history;
        history.setRules(c.rules);
        const auto expectCounts = [&history](const std::string &when) {
            // One slot per HostState value, indexed by the enumerator's number. A state added to
            // the enum needs a larger array here, or the scan would write past its end.
            std::array<std::size_t, 5> scanned{};
            for (const auto &[address, host] : history.hosts())
                ++scanned[static_cast<std::size_t>(host.machine.state())];
            for (std::size_t state = 0; state < scanned.size(); ++state)
                EXPECT_EQ(history.hostsIn(static_cast<HostState>(state)), scanned[state])
                    << hostStateName(static_cast<HostState>(state)) << " " << when;
        };
        // This runs in the middle of replied() and the other calls, so it fails if the counts are
        // brought up to date only after the listener has been told.
        history.setReportListener([&](const std::string &, const HostHistory::Host &, const StateReport &) {
            expectCounts("when the listener is told");
        });
        std::uint32_t tick = 0;
        for (const Step &step : c.steps) {
            tick += 100;
            switch (step.kind) {
            case 'r':
                history.replied(step.host, step.rtt, tick);
                break;
            case 'l':
                history.unanswered(step.host, tick);
                break;
            case 'u':
                history.unresolvable(step.host, tick);
                break;
            case 'f':
                history.forget(step.host);
                break;
            case 'k':
                history.retain({step.host});
                break;
            case 't':
                // 20 seconds on is past the 10-second hold of the quick rules, so flapping ends
                // here and the counts are checked across that as well.
                history.tick(tick += 20'000);
                break;
            }
            expectCounts(std::string("after ") + step.kind + " " + step.host);
        }
    }
}

} // namespace
