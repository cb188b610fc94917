#pragma once

// The rules of the monitoring run, on plain rows and without a window: which entry the next
// request goes to, which rows a reply is written into, and which rows have timed out.
//
// A row times out only when a request to its address has gone unanswered for more than
// 5000 ms and no reply from that address has come since that request. A row never pinged keeps
// its cells; a row whose name cannot be resolved says so in its cells.

#include "engine/nameresolver.h"
#include "engine/turnschedule.h"
#include "engine/u_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct MonitorRow {
    std::string caption;              // the entry text as listed
    NameAnswer address;               // what the entry resolves to
    std::array<std::string, 3> cells; // TTL, Time(ms), Bytes as the rules last set them
};

class MonitorRules {
public:
    // Answers an entry without blocking (NameResolver, or a stand-in in tests). With `ask`
    // false it only tells what is known and starts no lookup.
    using Lookup = std::function<NameAnswer(const std::string &entry, bool ask)>;

    // The ledger's time-out (engine/replycheck.h): 5000 ms unless the settings say otherwise.
    static std::uint32_t timeoutAfter();

    explicit MonitorRules(Lookup lookup);

    // ---- The rows, kept in step with the window's list ----
    void insertRows(std::size_t at, const std::vector<std::string> &captions);
    void removeRows(std::size_t at, std::size_t count);
    void clearRows();
    // Sets a row's three cells, as the list shows them until the run writes them again.
    void setCells(std::size_t row, const std::array<std::string, 3> &cells) { m_rows.at(row).cells = cells; }
    // The caption of a row changed; returns true when its cells were changed too.
    bool setCaption(std::size_t row, const std::string &caption);
    std::size_t rowCount() const { return m_rows.size(); }
    const MonitorRow &row(std::size_t index) const { return m_rows.at(index); }
    // Changes whenever a row comes, goes, or has its entry or its answer changed: a pass over
    // every row's host is needed only when this moved since the last one.
    std::uint64_t revision() const { return m_revision; }

    // Asks for every row's name, and from now on for each row as it is added. Until then only
    // dotted entries and names already known have an address: nothing is looked up for a list
    // that is not monitored. Returns the rows whose cells changed.
    std::vector<std::size_t> lookupAll();

    // A lookup came back: every row of that entry takes the answer. Returns the rows whose
    // cells changed.
    std::vector<std::size_t> answered(const std::string &entry, const NameAnswer &answer);

    // ---- The three steps of the run ----
    struct Order {
        std::size_t row = 0;
        std::string address; // empty while the entry is not resolved: nothing is sent
    };
    // Picks the next row with the program's generator and notes the request's time for its
    // address. Throws std::runtime_error when there is no row. `changed` receives the rows
    // whose cells changed through a fresh answer from the lookup.
    Order pick(std::uint32_t now, std::vector<std::size_t> *changed = nullptr);
    // Every address in turn: instead of one random pick per interval, every row once per round
    // on the one in-turn schedule (engine/turnschedule.h). A row whose name is not resolved
    // keeps its turn but sends nothing (its lookup runs in the background), and an address on
    // several rows is sent once per round, at its first row. Throws std::runtime_error when
    // there is no row.
    static constexpr std::uint32_t turnFloor = TurnSchedule::floorMs;
    static constexpr std::uint32_t turnCatchUp = TurnSchedule::catchUpMs;
    struct Turn {
        std::vector<Order> orders; // the rows due now, in list order; some without an address
        std::uint32_t wait = 0;    // ms until the next row is due, at least turnFloor
    };
    Turn pickInTurn(std::uint32_t now, std::uint32_t roundMs, std::vector<std::size_t> *changed = nullptr);
    // The row whose turn is next, and the rounds begun so far (for tests and measurements).
    std::size_t turnNext() const { return m_turns.next(); }
    std::uint64_t turnRounds() const { return m_turns.rounds(); }

    // Writes a described reply into every row of its source address; returns those rows.
    std::vector<std::size_t> showReply(const Tdecordbuf &reply, std::uint32_t now);
    struct Mark {
        std::size_t row;
        bool answered; // the row's address had answered before
        bool fresh;    // the row did not show "TimeOut" already
    };
    // The rows to mark "TimeOut" now.
    std::vector<Mark> checkTimeouts(std::uint32_t now);

    // Per entry text, when its last reply was shown, in order of the first reply.
    const std::vector<Ttimeout> &timeouts() const { return m_timeouts; }
    // The rows whose entry resolves to `address`, in list order.
    const std::vector<std::size_t> &rowsOf(const std::string &address) const;

    // The cells of a marked row, and of a row whose name cannot be resolved.
    static const std::array<std::string, 3> timeoutCells;
    static const std::array<std::string, 3> unresolvedCells;

private:
    bool take(MonitorRow &row, const NameAnswer &answer);
    // Renews the row's answer when the lookup has a fresher one and notes a request to its
    // address; returns the address, empty when it is not resolved.
    std::string order(std::size_t index, std::uint32_t now, std::vector<std::size_t> *changed);
    // Rebuilds both indexes; for changes to the list itself, which are rare.
    void reindex();
    // Moves row `index` in the address index from where `before` put it to where its answer
    // puts it now: one answer costs the same however long the list is.
    void moveInIndex(std::size_t index, const NameAnswer &before);

    Lookup m_lookup;
    std::vector<MonitorRow> m_rows;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byAddress; // resolved rows, ascending
    std::unordered_map<std::string, std::vector<std::size_t>> m_byCaption; // every row, ascending
    // Per address: when the first request since its last reply was sent.
    std::unordered_map<std::string, std::uint32_t> m_pendingSince;
    std::unordered_map<std::string, bool> m_hasAnswered; // per address
    std::vector<Ttimeout> m_timeouts;
    std::unordered_map<std::string, std::size_t> m_timeoutOf; // entry text -> its place in m_timeouts
    std::uint32_t m_seed = 0;
    bool m_asking = false;
    std::uint64_t m_revision = 0;
    // Every address in turn: the schedule, which also keeps the addresses sent in its round.
    TurnSchedule m_turns;
};
