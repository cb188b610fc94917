// Host states: when a host is declared up, degraded, down or unresolvable, and which changes
// are reported, with flapping held back.

#include "engine/hoststate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a scenario: 'r' a reply of `rtt` ms, 'l' an unanswered request, 'u' the name
// does not resolve, 't' nothing but time passing. Then the state expected after it and the
// report expected from it ("" none, "up", "down", ... for a change to that state, "flapping").
struct Step {
    // Milliseconds on the test's own clock. The value is handed to the machine as the current
    // time, and a report from this step must carry the same time.
    std::int64_t at;
    // Any letter other than r, l or u ends in the default branch of the switch below, which calls
    // tick().
    char what;
    // Read for 'r' alone; the other steps carry 0.
    double rtt;
    // Checked after every step, reported or not, because the state goes on moving while flapping
    // holds the reports back.
    HostState state;
    std::string report;
};

struct StateCase {
    const char *name;
    // An empty {} keeps the engine's defaults. The cases that use it show down after three losses
    // in a row, and back from down after two replies in a row.
    HostStateRules rules;
    std::vector<Step> steps;
};

// Turns a report into the word a Step expects. Only `to` goes into it, so the scenarios do not pin
// `from`; ReportNamesWhatTheUserWasLastTold does.
std::string describe(const StateReport &r) {
    switch (r.kind) {
    case StateReport::None:
        return "";
    case StateReport::Change:
        return hostStateName(r.to);
    case StateReport::Flapping:
        return "flapping";
    }
    // Reached only by a kind outside the three above. No scenario expects "?", so such a report
    // fails the comparison.
    return "?";
}

using S = HostState;

// A `slow` of 0 means no threshold, not "slower than 0 ms": under rulesWith(1, 1) a 1 ms reply
// still makes the host up.
HostStateRules rulesWith(int down, int up, double slow = 0, std::int64_t hold = 60'000) {
    HostStateRules r;
    r.downAfter = down;
    r.upAfter = up;
    r.degradedAboveMs = slow;
    r.holdMs = hold;
    return r;
}

// Leaves the down and up counts at their defaults, so a host under lossRule(50) that falls silent
// is still down after three losses.
HostStateRules lossRule(int percent) {
    HostStateRules r;
    // Share of lost requests at which the host is degraded. With 50, one loss after three replies
    // is 1 of 4, or 25 %, and the host stays up; with 30, one loss after one reply is 50 % and
    // degrades it.
    r.degradedLossPercent = percent;
    r.holdMs = 0;
    return r;
}

TEST(HostState, Scenarios) {
    // Steps build on each other within a case. A host back from down lands in degraded, not up,
    // because its losses are still among the last ten requests. In the flapping cases the changes
    // at 0, 1000 and 2000 are reported and the fourth, at 3000, becomes "flapping". The quiet time
    // runs from the last change: 3000 + 60000 = 63000, so 62999 is still silent. In the last case
    // changes are 6 s apart with a 10 s hold, so no hold period contains more than two, and each
    // is reported.
    const std::vector<StateCase> cases = {
        {"first reply is up",
         {},
         {{0, 't', 0, S::NotPinged, ""}, {1000, 'r', 1, S::Up, "up"}, {2000, 'r', 1, S::Up, ""}}},
        {"silent host is down after three unanswered",
         {},
         {{5001, 'l', 0, S::NotPinged, ""}, {6001, 'l', 0, S::NotPinged, ""}, {7001, 'l', 0, S::Down, "down"}}},
        {"one loss makes an up host degraded for ten requests",
         {},
         {{0, 'r', 1, S::Up, "up"},
          {1000, 'l', 0, S::Degraded, "degraded"},
          {2000, 'r', 1, S::Degraded, ""},
          {3000, 'r', 1, S::Degraded, ""},
          {4000, 'r', 1, S::Degraded, ""},
          {5000, 'r', 1, S::Degraded, ""},
          {6000, 'r', 1, S::Degraded, ""},
          {7000, 'r', 1, S::Degraded, ""},
          {8000, 'r', 1, S::Degraded, ""},
          {9000, 'r', 1, S::Degraded, ""},
          // the loss is now 10 requests back: still within the last 10
          {10000, 'r', 1, S::Degraded, ""},
          {11000, 'r', 1, S::Up, "up"}}},
        {"going down from up: degraded on the way, down reported, then back after two replies",
         {},
         {{0, 'r', 1, S::Up, "up"},
          {6000, 'l', 0, S::Degraded, "degraded"},
          {7000, 'l', 0, S::Degraded, ""},
          {8000, 'l', 0, S::Down, "down"},
          {9000, 'r', 1, S::Down, ""},
          {10000, 'l', 0, S::Down, ""},
          {11000, 'r', 1, S::Down, ""},
          {12000, 'r', 1, S::Degraded, "degraded"}}},
        {"custom counts: down after 1, up after 3",
         rulesWith(1, 3),
         {{0, 'l', 0, S::Down, "down"},
          {1000, 'r', 1, S::Down, ""},
          {2000, 'r', 1, S::Down, ""},
          {3000, 'r', 1, S::Degraded, "degraded"}}},
        {"slow replies make it degraded when a threshold is set",
         rulesWith(3, 2, 100),
         {{0, 'r', 50, S::Up, "up"},
          {1000, 'r', 100, S::Up, ""},
          {2000, 'r', 100.5, S::Degraded, "degraded"},
          {3000, 'r', 20, S::Up, "up"}}},
        {"no threshold: any time is up", {}, {{0, 'r', 4000, S::Up, "up"}}},
        {"unresolvable, then resolved and answering",
         {},
         {{0, 'u', 0, S::Unresolvable, "unresolvable"},
          {1000, 'u', 0, S::Unresolvable, ""},
          {2000, 'r', 1, S::Up, "up"}}},
        {"off and on once: exactly one down and one up",
         {},
         {{0, 'r', 1, S::Up, "up"},
          {1000, 'r', 1, S::Up, ""},
          {7000, 'l', 0, S::Degraded, "degraded"},
          {8000, 'l', 0, S::Degraded, ""},
          {9000, 'l', 0, S::Down, "down"},
          {20000, 'r', 1, S::Down, ""},
          {21000, 'r', 1, S::Degraded, "degraded"}}},
        {"flapping within the hold time is reported once, then the settled state",
         rulesWith(1, 1),
         {{0, 'r', 1, S::Up, "up"},
          {1000, 'l', 0, S::Down, "down"},
          {2000, 'r', 1, S::Degraded, "degraded"},
          {3000, 'l', 0, S::Down, "flapping"},
          {4000, 'r', 1, S::Degraded, ""},
          {5000, 'l', 0, S::Down, ""},
          {6000, 'r', 1, S::Degraded, ""},
          {30000, 't', 0, S::Degraded, ""},
          // 60 s after the last change: over, and the user last heard "flapping" from degraded
          {66000, 't', 0, S::Degraded, ""},
          {67000, 'r', 1, S::Degraded, ""},
          // a fresh start of counting: a change now is a plain change
          {70000, 'l', 0, S::Down, "down"}}},
        {"flapping that settles in another state than last reported says so",
         rulesWith(1, 1),
         {{0, 'r', 1, S::Up, "up"},
          {1000, 'l', 0, S::Down, "down"},
          {2000, 'r', 1, S::Degraded, "degraded"},
          {3000, 'l', 0, S::Down, "flapping"},
          {62999, 't', 0, S::Down, ""},
          {63000, 't', 0, S::Down, "down"}}},
        {"loss rule: a rare loss leaves an up host up",
         lossRule(50),
         {{1000, 'r', 1, S::Up, "up"},
          {2000, 'r', 1, S::Up, ""},
          {3000, 'r', 1, S::Up, ""},
          {4000, 'l', 0, S::Up, ""},
          {5000, 'r', 1, S::Up, ""}}},
        {"loss rule: a host losing runs of three is degraded, not down",
         lossRule(30),
         {{1000, 'r', 1, S::Up, "up"},
          {2000, 'l', 0, S::Degraded, "degraded"},
          {3000, 'l', 0, S::Degraded, ""},
          {4000, 'l', 0, S::Degraded, ""}, // three in a row: down without the rule
          {5000, 'r', 1, S::Degraded, ""},
          {6000, 'l', 0, S::Degraded, ""},
          {7000, 'l', 0, S::Degraded, ""},
          {8000, 'l', 0, S::Degraded, ""},
          {9000, 'l', 0, S::Degraded, ""},
          {10000, 'r', 1, S::Degraded, ""}}},
        {"loss rule: a lossy host that dies is down after ten losses in a row",
         lossRule(30),
         {{1000, 'r', 1, S::Up, "up"},
          {2000, 'l', 0, S::Degraded, "degraded"},
          {3000, 'l', 0, S::Degraded, ""},
          {4000, 'l', 0, S::Degraded, ""},
          {5000, 'l', 0, S::Degraded, ""},
          {6000, 'l', 0, S::Degraded, ""},
          {7000, 'l', 0, S::Degraded, ""},
          {8000, 'l', 0, S::Degraded, ""},
          {9000, 'l', 0, S::Degraded, ""},
          {10000, 'l', 0, S::Degraded, ""},
          {11000, 'l', 0, S::Down, "down"}}},
        {"loss rule: an up host that falls silent is down after three as before",
         lossRule(50),
         {{1000, 'r', 1, S::Up, "up"},
          {2000, 'r', 1, S::Up, ""},
          {3000, 'r', 1, S::Up, ""},
          {4000, 'r', 1, S::Up, ""},
          {5000, 'l', 0, S::Up, ""},
          {6000, 'l', 0, S::Up, ""},
          {7000, 'l', 0, S::Down, "down"}}},
        {"changes further apart than the hold time are never flapping",
         rulesWith(1, 1, 0, 10'000),
         {{0, 'r', 1, S::Up, "up"},
          {6000, 'l', 0, S::Down, "down"},
          {12000, 'r', 1, S::Degraded, "degraded"},
          {18000, 'l', 0, S::Down, "down"},
          {24000, 'r', 1, S::Degraded, "degraded"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so no loss history, counts or flapping carry over from the
        // case before.
        HostStateMachine machine(c.rules);
        for (const Step &s : c.steps) {
            // Puts the step's time and letter, such as "3000 l", in the failure message, since all
            // steps share the same checks.
            SCOPED_TRACE(std::to_string(s.at) + " " + s.what);
            StateReport r;
            switch (s.what) {
            case 'r':
                r = machine.reply(s.rtt, s.at);
                break;
            case 'l':
                r = machine.unanswered(s.at);
                break;
            case 'u':
                r = machine.unresolvable(s.at);
                break;
            // Time passing must be able to produce a report by itself: the settled "down" at 63000
            // comes from here, with no request involved.
            default:
                r = machine.tick(s.at);
            }
            EXPECT_EQ(machine.state(), s.state) << hostStateName(machine.state());
            EXPECT_EQ(describe(r), s.report);
            // The time is compared only when there is a report. The settled report is stamped with
            // the moment it is given, 63000, not with the last change at 3000.
            if (r.kind != StateReport::None) {
                EXPECT_EQ(r.atMs, s.at);
            }
        }
    }
}

// With both counts at 1 each call here is a change: up at 0, down at 1000, degraded at 2000, and
// the loss at 3000 is the one reported as flapping.
TEST(HostState, ReportNamesWhatTheUserWasLastTold) {
    HostStateMachine m(rulesWith(1, 1));
    m.reply(1, 0);
    const StateReport down = m.unanswered(1000);
    EXPECT_EQ(down.from, S::Up);
    EXPECT_EQ(down.to, S::Down);
    // The result is dropped, but the call is needed: it moves the host to degraded, which `from`
    // of the next report must name.
    m.reply(1, 2000);
    const StateReport flap = m.unanswered(3000);
    EXPECT_EQ(flap.kind, StateReport::Flapping);
    EXPECT_TRUE(m.flapping());
    EXPECT_EQ(flap.from, S::Degraded);
    // A change counts as the last one even when it is reported only as flapping.
    EXPECT_EQ(m.lastChangeMs(), 3000);
}

// Counts below 1 are raised to 1 and a negative hold to 0. The two calls at the end show the
// clamped rules at work: one loss is enough for down, and one reply 1 ms later for leaving it,
// without being taken for flapping.
TEST(HostState, NonsenseRulesAreClamped) {
    HostStateMachine m(rulesWith(-4, 0, 0, -1));
    EXPECT_EQ(m.rules().downAfter, 1);
    EXPECT_EQ(m.rules().upAfter, 1);
    EXPECT_EQ(m.rules().holdMs, 0);
    EXPECT_EQ(describe(m.unanswered(0)), "down");
    EXPECT_EQ(describe(m.reply(1, 1)), "degraded");
}

// describe() returns these names, so the scenarios above depend on their exact spelling.
TEST(HostState, Names) {
    EXPECT_STREQ(hostStateName(S::NotPinged), "not pinged");
    EXPECT_STREQ(hostStateName(S::Down), "down");
    EXPECT_TRUE(isReplying(S::Degraded));
    EXPECT_FALSE(isReplying(S::Unresolvable));
}

} // namespace
