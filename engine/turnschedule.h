#pragma once

// Every entry in turn: each entry of the list once per round, in list order, the requests of a
// round spread evenly across it (entry i of n is due i/n of the way through the round). Wakes
// are at least floorMs apart; when the spacing is shorter, every entry due by then goes in the
// same wake. A wake later than catchUpMs lets the schedule slip instead of sending what is
// overdue in a burst. A round follows the one before one round after it began. An address
// listed under several entries is sent once a round, at the first of them whose turn comes
// (claim). The window's in-turn mode and the headless probe both keep their turns here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

class TurnSchedule {
public:
    static constexpr std::uint32_t floorMs = 1;
    static constexpr std::uint32_t catchUpMs = 10;

    struct Due {
        std::size_t first = 0; // the entries due now are [first, end), in list order
        std::size_t end = 0;
        bool roundBegun = false; // this call began a round
        std::uint32_t wait = 0;  // ms until the next entry is due, at least floorMs
    };
    // Takes the entries of a list of `count` (at least 1) due at tick `now` (ms, may wrap
    // round), with rounds of `roundMs`. Only entries of one round are taken at a time: the next
    // round begins at the next call.
    Due take(std::uint32_t now, std::uint32_t roundMs, std::size_t count);

    // The next call begins a fresh round at its own time.
    void restart();
    // Entries inserted before the one whose turn is next wait for the next round; entries
    // removed never shift the turn of the others.
    void inserted(std::size_t at, std::size_t count);
    void removed(std::size_t at, std::size_t count);

    // The entry whose turn is next, and the rounds begun so far.
    std::size_t next() const { return m_next; }
    std::uint64_t rounds() const { return m_rounds; }
    // Whether a round is under way and every entry of it was taken.
    bool roundTaken(std::size_t count) const { return m_active && m_next >= count; }

    // Whether a request may go to an address in the round under way: true for the first claim
    // of the address in the round, false for every later one. Two ways to name the address:
    // `lastRound` is a place the caller keeps for the address alone (0 before its first claim;
    // no memory here and none per round), or the address's text, kept here until the round
    // ends. Only after take() began a round.
    bool claim(std::uint64_t &lastRound) const;
    bool claim(const std::string &address);

private:
    std::uint32_t due(std::size_t index, std::uint32_t roundMs, std::size_t count) const;

    bool m_active = false;
    std::uint32_t m_start = 0; // when the round under way began
    std::size_t m_next = 0;
    std::uint64_t m_rounds = 0;
    std::unordered_set<std::string> m_claimed; // claimed by text in round m_claimedRound
    std::uint64_t m_claimedRound = 0;
};
