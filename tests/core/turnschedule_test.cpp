// The one in-turn schedule: which entries each wake takes, how long it then waits, how a late
// wake lets the schedule slip, and how rounds follow each other.

#include "engine/turnschedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
    std::uint32_t now;
    std::size_t first, end;
    bool roundBegun;
    std::uint32_t wait;
};

// Three entries, rounds of 300 ms: one every 100 ms, the next round 300 ms after this began.
TEST(TurnSchedule, TakesEachEntryWhenDue) {
    constexpr std::uint32_t start = 0xfffffff0u; // the tick count wraps round during the run
    const std::vector<Step> steps = {
        {start, 0, 1, true, 100},        // a first round starts at once
        {start + 99, 1, 1, false, 1},    // early: nothing yet, and never a wait under the floor
        {start + 100, 1, 2, false, 100}, //
        {start + 205, 2, 3, false, 95},  // a little late: taken, the next is still due on time
        {start + 300, 0, 1, true, 100},  // the second round, one round after the first began
        {start + 350, 1, 1, false, 50},  //
        {start + 430, 1, 2, false, 100}, // 30 ms late (more than the catch-up): the schedule slips
        {start + 500, 2, 2, false, 30},  // and keeps its spacing from there
        {start + 530, 2, 3, false, 100}, //
    };
    TurnSchedule turns;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.now - start);
        const TurnSchedule::Due due = turns.take(step.now, 300, 3);
        EXPECT_EQ(due.first, step.first);
        EXPECT_EQ(due.end, step.end);
        EXPECT_EQ(due.roundBegun, step.roundBegun);
        EXPECT_EQ(due.wait, step.wait);
    }
    EXPECT_EQ(turns.rounds(), 2u);
    EXPECT_TRUE(turns.roundTaken(3));
}

// Spacing under the floor: every entry due by then goes in one wake.
TEST(TurnSchedule, ShortSpacingTakesSeveralAtOnce) {
    TurnSchedule turns;
    EXPECT_EQ(turns.take(1000, 100, 1000).end, 10u); // ten entries a millisecond
    const TurnSchedule::Due due = turns.take(1001, 100, 1000);
    EXPECT_EQ(due.first, 10u);
    EXPECT_EQ(due.end, 20u);
    EXPECT_EQ(due.wait, TurnSchedule::floorMs);
}

// Entries added before the next turn wait for the next round; removed ones shift no turn; a
// restart begins a round of its own at once.
TEST(TurnSchedule, ListChangesKeepTheTurn) {
    TurnSchedule turns;
    turns.take(0, 400, 4);
    turns.take(100, 400, 4);
    ASSERT_EQ(turns.next(), 2u);
    turns.inserted(0, 2); // two rows before the turn
    EXPECT_EQ(turns.next(), 4u);
    turns.inserted(5, 1); // one after it
    EXPECT_EQ(turns.next(), 4u);
    turns.removed(1, 2); // the turn's row and the one before survive
    EXPECT_EQ(turns.next(), 2u);
    turns.removed(0, 5);
    EXPECT_EQ(turns.next(), 0u);
    turns.restart();
    const TurnSchedule::Due due = turns.take(5000, 400, 4);
    EXPECT_TRUE(due.roundBegun);
    EXPECT_EQ(due.first, 0u);
    EXPECT_EQ(due.end, 1u);
    EXPECT_EQ(due.wait, 100u);
}

// An address under several entries is claimed once a round, by either way of naming it, and
// again in the next round, also one that a restart (a new list, a random pick) began.
TEST(TurnSchedule, AnAddressIsClaimedOnceARound) {
    TurnSchedule turns;
    std::uint64_t shared = 0; // the place a caller keeps for one address
    std::uint64_t other = 0;
    struct Claim {
        const char *address;
        std::uint64_t *place;
        bool granted;
    };
    const auto claims = [&](const std::vector<Claim> &expected) {
        for (const Claim &claim : expected) {
            SCOPED_TRACE(claim.address);
            EXPECT_EQ(claim.place ? turns.claim(*claim.place) : turns.claim(std::string(claim.address)), claim.granted);
        }
    };
    ASSERT_TRUE(turns.take(0, 300, 3).roundBegun);
    claims({{"198.18.0.1", nullptr, true},
            {"198.18.0.2", nullptr, true},
            {"198.18.0.1", nullptr, false},
            {"shared", &shared, true},
            {"shared", &shared, false},
            {"other", &other, true}});
    turns.take(100, 300, 3); // the other two entries of the round, each when due
    claims({{"198.18.0.1", nullptr, false}, {"shared", &shared, false}});
    turns.take(200, 300, 3);
    ASSERT_TRUE(turns.take(300, 300, 3).roundBegun);
    claims({{"198.18.0.1", nullptr, true}, {"198.18.0.1", nullptr, false}, {"shared", &shared, true}});
    turns.restart();
    ASSERT_TRUE(turns.take(320, 300, 3).roundBegun);
    claims({{"198.18.0.1", nullptr, true},
            {"198.18.0.2", nullptr, true},
            {"shared", &shared, true},
            {"shared", &shared, false},
            {"other", &other, true}});
}

} // namespace
