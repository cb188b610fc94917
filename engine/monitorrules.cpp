/*
 * Keeps the rows of a monitored list in step with name look-ups, replies and timeouts. Look-up
 * answers reach a row through take, which decides what happens to its address and cells. Two
 * indexes, by address and by caption, lead from a reply or an answer to its rows; they hold row
 * numbers, so they must follow each change of the list. pick and pickInTurn hand out addresses and
 * start a clock for them in m_pendingSince, showReply stops that clock, and checkTimeouts marks
 * the rows whose clock has run too long.
 */
#include "engine/monitorrules.h"

#include "engine/replycheck.h"

#include "engine/randompick.h"

#include <algorithm>
#include <stdexcept>

// The cells stand in the order showReply fills them: TTL, round-trip time, data length.
// checkTimeouts recognises a row already timed out by the middle one.
const std::array<std::string, 3> MonitorRules::timeoutCells{"", "TimeOut", ""};
const std::array<std::string, 3> MonitorRules::unresolvedCells{"", "NoAddress", "the name could not be resolved"};

std::uint32_t MonitorRules::timeoutAfter() {
    return sentRequests().timeout();
}

MonitorRules::MonitorRules(Lookup lookup) : m_lookup(std::move(lookup)) {}

// Gives a row a new answer; returns true when its cells changed with it.
bool MonitorRules::take(MonitorRow &row, const NameAnswer &answer) {
    // An equal answer touches neither cells nor revision, so measured values survive a repeated
    // look-up.
    if (row.address == answer)
        return false;
    const NameAnswer before = row.address;
    row.address = answer;
    ++m_revision;
    if (answer.state == NameAnswer::State::Failed) {
        // A failed refresh of a known address keeps the address: the host may still answer.
        if (before.state == NameAnswer::State::Resolved) {
            row.address = before;
            return false;
        }
        const bool changed = row.cells != unresolvedCells;
        row.cells = unresolvedCells;
        return changed;
    }
    // While the look-up is pending the row shows its old cells, although its address has already
    // been replaced.
    if (answer.state == NameAnswer::State::Pending)
        return false;
    // A new address starts unpinged: nothing measured for another address applies.
    const bool changed = row.cells != std::array<std::string, 3>{};
    row.cells = {};
    return changed;
}

void MonitorRules::insertRows(std::size_t at, const std::vector<std::string> &captions) {
    ++m_revision;
    // A position past the end appends.
    at = std::min(at, m_rows.size());
    // The new rows are built apart, so a look-up that throws leaves m_rows as it was.
    std::vector<MonitorRow> added;
    added.reserve(captions.size());
    for (const std::string &caption : captions) {
        MonitorRow row;
        row.caption = caption;
        // m_asking is handed on so that rows added after the first lookupAll are looked up with
        // the same flag it uses.
        take(row, m_lookup(caption, m_asking));
        added.push_back(std::move(row));
    }
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
    // Rows inserted before the next turn have missed this round; they come in the next.
    m_turns.inserted(at, captions.size());
    reindex();
}

void MonitorRules::removeRows(std::size_t at, std::size_t count) {
    if (at >= m_rows.size())
        return;
    // Trimmed by subtraction, which cannot wrap because at is below the size: with 5 rows, at 3
    // and count 10, count becomes 2.
    count = std::min(count, m_rows.size() - at);
    ++m_revision;
    // The turn stays with the row that had it, or passes to the first row after those removed.
    m_turns.removed(at, count);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(at),
                 m_rows.begin() + static_cast<std::ptrdiff_t>(at + count));
    reindex();
}

// Pending clocks, past answers and timeout records stay; checkTimeouts passes over an address that
// no row has.
void MonitorRules::clearRows() {
    ++m_revision;
    m_rows.clear();
    m_byAddress.clear();
    m_byCaption.clear();
    // A new list starts a new round.
    m_turns.restart();
}

bool MonitorRules::setCaption(std::size_t index, const std::string &caption) {
    // An index outside the list throws std::out_of_range here, before anything changes.
    MonitorRow &row = m_rows.at(index);
    if (row.caption == caption)
        return false;
    row.caption = caption;
    // Reset first, or take would keep the old name's address when the look-up of the new one
    // fails.
    row.address = {};
    ++m_revision;
    const bool changed = take(row, m_lookup(caption, m_asking));
    reindex();
    return changed;
}

std::vector<std::size_t> MonitorRules::answered(const std::string &entry, const NameAnswer &answer) {
    std::vector<std::size_t> changed;
    const auto found = m_byCaption.find(entry);
    if (found == m_byCaption.end())
        return changed;
    // Rows with the same entry text all get the answer. Captions and row numbers stay put, so this
    // list is stable during the loop.
    for (const std::size_t i : found->second) {
        MonitorRow &row = m_rows[i];
        const NameAnswer before = row.address;
        if (take(row, answer))
            changed.push_back(i);
        // Needed even when take returns false, since an address can change while the cells stay
        // the same.
        moveInIndex(i, before);
    }
    return changed;
}

// Updates m_byAddress for one row without a full rebuild. The caller must pass the answer the row
// had before, as that is the key it is still filed under.
void MonitorRules::moveInIndex(std::size_t index, const NameAnswer &before) {
    const NameAnswer &after = m_rows[index].address;
    const bool was = before.state == NameAnswer::State::Resolved;
    const bool is = after.state == NameAnswer::State::Resolved;
    if (was == is && (!is || before.address == after.address))
        return;
    if (was) {
        if (const auto old = m_byAddress.find(before.address); old != m_byAddress.end()) {
            auto &rows = old->second;
            rows.erase(std::remove(rows.begin(), rows.end(), index), rows.end());
            // An address without rows is dropped, so finding a key in the index means at least one
            // row has it.
            if (rows.empty())
                m_byAddress.erase(old);
        }
    }
    if (is) {
        auto &rows = m_byAddress[after.address];
        // Keeps the row numbers ascending: 5 put into {2, 7} gives {2, 5, 7}. reindex produces the
        // same order.
        rows.insert(std::lower_bound(rows.begin(), rows.end(), index), index);
    }
}

std::vector<std::size_t> MonitorRules::lookupAll() {
    m_asking = true;
    std::vector<std::size_t> changed;
    bool moved = false;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        MonitorRow &row = m_rows[i];
        // A copy, because take overwrites the address. Moves are only noted here, and one rebuild
        // after the loop serves them all.
        const std::string before = row.address.address;
        if (take(row, m_lookup(row.caption, true)))
            changed.push_back(i);
        moved = moved || row.address.address != before;
    }
    if (moved)
        reindex();
    return changed;
}

void MonitorRules::reindex() {
    m_byAddress.clear();
    m_byCaption.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].address.state == NameAnswer::State::Resolved)
            m_byAddress[m_rows[i].address.address].push_back(i);
        m_byCaption[m_rows[i].caption].push_back(i);
    }
}

// The reference points into the index, so it holds only until the rows or their addresses next
// change.
const std::vector<std::size_t> &MonitorRules::rowsOf(const std::string &address) const {
    static const std::vector<std::size_t> none;
    const auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? none : found->second;
}

// Returns the address to send to, or an empty text when the row has none. The rows whose cells
// changed through a new answer are added to changed, if given.
std::string MonitorRules::order(std::size_t index, std::uint32_t now, std::vector<std::size_t> *changed) {
    MonitorRow &row = m_rows[index];
    // Asking again renews an expired answer in the background; a new answer applies at once.
    const NameAnswer fresh = m_lookup(row.caption, true);
    if (!(fresh == row.address)) {
        std::vector<std::size_t> rows = answered(row.caption, fresh);
        if (changed)
            changed->insert(changed->end(), rows.begin(), rows.end());
    }
    if (row.address.state != NameAnswer::State::Resolved)
        return {};
    // Keeps the time of the oldest unanswered request. With orders at 1000 and 3000 and a timeout
    // of 2000, the address is late from 3001 on, so frequent orders cannot put a timeout off.
    m_pendingSince.try_emplace(row.address.address, now);
    return row.address.address;
}

MonitorRules::Order MonitorRules::pick(std::uint32_t now, std::vector<std::size_t> *changed) {
    if (m_rows.empty())
        throw std::runtime_error("no row to pick");
    // A random pick ends any round in turn; going back to turns starts a fresh round.
    m_turns.restart();
    Order order;
    order.row = nextPick(m_seed, static_cast<std::uint32_t>(m_rows.size()));
    // The local variable hides the method of the same name, hence this->.
    order.address = this->order(order.row, now, changed);
    return order;
}

MonitorRules::Turn MonitorRules::pickInTurn(std::uint32_t now, std::uint32_t roundMs,
                                            std::vector<std::size_t> *changed) {
    if (m_rows.empty())
        throw std::runtime_error("no row to pick");
    const TurnSchedule::Due due = m_turns.take(now, roundMs, m_rows.size());
    Turn turn;
    for (std::size_t index = due.first; index < due.end; ++index) {
        Order order;
        order.row = index;
        const std::string address = this->order(index, now, changed);
        // A row without an address, or whose address claim refuses, still gets its order, with the
        // address left empty.
        if (!address.empty() && m_turns.claim(address))
            order.address = address;
        turn.orders.push_back(std::move(order));
    }
    turn.wait = due.wait;
    return turn;
}

std::vector<std::size_t> MonitorRules::showReply(const Tdecordbuf &reply, std::uint32_t now) {
    if (reply.icmpcode != "Reply message")
        return {};
    const auto found = m_byAddress.find(reply.source);
    if (found == m_byAddress.end())
        return {};
    // Stops the clock, so checkTimeouts leaves this address alone until it is ordered again.
    m_pendingSince.erase(reply.source);
    m_hasAnswered[reply.source] = true;
    const std::array<std::string, 3> cells{reply.ttl, reply.rtt, "return data length:   " + reply.bytes};
    for (const std::size_t index : found->second) {
        MonitorRow &row = m_rows[index];
        // The size is taken before the push, so it is the new record's place: with 3 records, a
        // new caption gets index 3. Rows with equal captions share one record.
        row.cells = cells;
        // Found through an index: a reply costs the same however many entries have answered.
        const auto [entry, added] = m_timeoutOf.try_emplace(row.caption, m_timeouts.size());
        if (added)
            m_timeouts.push_back(Ttimeout{row.caption, now});
        else
            m_timeouts[entry->second].tick = now;
    }
    return found->second;
}

std::vector<MonitorRules::Mark> MonitorRules::checkTimeouts(std::uint32_t now) {
    std::vector<Mark> marks;
    // The unsigned difference survives a wrap of the counter: since 4294967200 and now 100 give
    // 196. Entries are not removed here, so a late address is marked at each check until it
    // replies.
    for (const auto &[address, since] : m_pendingSince) {
        // Signed: a request picked ahead of the time it leaves is not late before it has left.
        if (static_cast<std::int32_t>(now - since) <= static_cast<std::int32_t>(timeoutAfter()))
            continue;
        const auto rows = m_byAddress.find(address);
        if (rows == m_byAddress.end())
            continue;
        const bool before = m_hasAnswered.count(address) != 0;
        for (const std::size_t index : rows->second) {
            // Read before the cells are overwritten; it tells a new timeout from one already
            // shown.
            const bool fresh = m_rows[index].cells[1] != timeoutCells[1];
            m_rows[index].cells = timeoutCells;
            marks.push_back({index, before, fresh});
        }
    }
    // Marks were gathered address by address; callers get them in list order. A row is filed under
    // one address, so no two marks tie.
    std::sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) { return a.row < b.row; });
    return marks;
}
