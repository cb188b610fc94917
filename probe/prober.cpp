#include "probe/prober.h"

#include "engine/global_unit.h"
#include "engine/replycheck.h"
#include "engine/turnschedule.h"
#include "engine/worker.h"
#include "platform/icmp_socket.h"
#include "platform/service.h"
#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

std::size_t rttBucketOf(double seconds) {
    return static_cast<std::size_t>(std::lower_bound(rttBounds.begin(), rttBounds.end(), seconds) - rttBounds.begin());
}

namespace {

using Clock = std::chrono::steady_clock;

double unixSeconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

} // namespace

Prober::Prober(Options options)
    : m_options(std::move(options)), m_board(std::max<std::size_t>(m_options.window, 1), 0) {
    m_options.round = std::max(m_options.round, std::chrono::milliseconds(100));
    m_board.setRules(m_options.rules);
    m_board.setReportListener([this](const std::string &key, const HostHistory::Host &host, const StateReport &report) {
        noteState(key, host, report);
    });
    // Answers wake the sending thread, which takes them; lookups never hold it.
    m_resolver = std::make_unique<NameResolver>([this] { m_wake.notify_all(); }, m_options.lookup);
}

Prober::~Prober() {
    stop();
    // Its thread may still be in a lookup and call back: it lets go of us before the members go.
    m_resolver.reset();
}

std::size_t Prober::bytesPerHost() {
    // The entry, its host record in the history with its statistics ring, and the counts.
    return sizeof(Entry) + sizeof(HostHistory::Host) + HostStats::defaultWindow * sizeof(std::uint32_t) +
           sizeof(float) + sizeof(Counts) + 4 * sizeof(void *);
}

bool Prober::start(std::string &error) {
    // An identifier of our own, so that replies to another pinger on this machine are not ours.
    m_identifier = static_cast<std::uint16_t>(platform::processId() & 0xffff);
    int code = 0;
    std::unique_ptr<platform::IcmpSocket> socket;
    for (int attempt = 0; attempt < 16 && !socket; ++attempt) {
        socket = platform::IcmpSocket::open(m_identifier, code);
        if (!socket && code == EADDRINUSE)
            m_identifier = static_cast<std::uint16_t>(m_identifier + 1);
        else if (!socket)
            break;
    }
    if (!socket) {
        error = platform::icmpAccess().description;
        if (error.empty())
            error = std::string("no ICMP socket: ") + std::strerror(code);
        return false;
    }
    m_socket = std::move(socket);
    sentRequests().follow(m_identifier);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = false;
        m_started = true;
    }
    // One thread sends on the schedule and, while it waits for the next request, takes the
    // replies: one wake per request, as the window's sending thread does.
    m_sender = TaskWorker::run("tvk-send", [this] { sendLoop(); });
    return true;
}

void Prober::stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_socket)
        m_socket->interrupt();
    if (m_sender)
        m_sender->join();
    m_sender.reset();
    if (m_started)
        sentRequests().unfollow(m_identifier);
}

std::string Prober::keyOf(const Entry &entry) const {
    // A host is its address; an entry that cannot be resolved is kept under its own text.
    if (entry.answer.state == NameAnswer::State::Resolved)
        return entry.answer.address;
    return entry.answer.state == NameAnswer::State::Failed ? entry.text : std::string();
}

void Prober::setEntries(const std::vector<std::string> &entries) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_generation;
    std::vector<Entry> next;
    next.reserve(entries.size());
    for (const std::string &text : entries)
        if (!text.empty())
            next.push_back(Entry{text, {}, {}});
    // A sorted index rather than a hash map: four bytes per entry, and answers are few. It
    // also finds repeated entries, of which the first is kept; nothing is allocated per entry.
    std::vector<std::uint32_t> byText(next.size());
    for (std::size_t i = 0; i < next.size(); ++i)
        byText[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(byText.begin(), byText.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return next[a].text < next[b].text; });
    std::vector<bool> repeated(next.size(), false);
    for (std::size_t i = 1; i < byText.size(); ++i)
        repeated[byText[i]] = next[byText[i]].text == next[byText[i - 1]].text;
    m_entries.clear();
    m_entries.reserve(next.size() - static_cast<std::size_t>(std::count(repeated.begin(), repeated.end(), true)));
    std::vector<std::uint32_t> placeOf(next.size());
    for (std::size_t i = 0; i < next.size(); ++i)
        if (!repeated[i]) {
            placeOf[i] = static_cast<std::uint32_t>(m_entries.size());
            m_entries.push_back(std::move(next[i]));
        }
    m_byText.clear();
    m_byText.reserve(m_entries.size());
    for (const std::uint32_t place : byText)
        if (!repeated[place])
            m_byText.push_back(placeOf[place]);
    m_entries.shrink_to_fit();
    m_byText.shrink_to_fit();
    m_namesStale = true;
    m_keysChanged = true;
    // Every entry asks; dotted ones are answered at once, names in the background.
    refreshNames();
    m_wake.notify_all();
}

void Prober::answered(Entry &entry, const NameAnswer &answer, std::uint32_t now) {
    if (answer.state == NameAnswer::State::Pending)
        return;
    if (!(answer.state == entry.answer.state && answer.address == entry.answer.address)) {
        m_namesStale = true; // the entries' keys changed: the names are learnt again when needed
        m_keysChanged = true;
        entry.addr = {};
        if (answer.state == NameAnswer::State::Resolved)
            if (const auto address = platform::IpAddress::parse(answer.address))
                entry.addr = *address;
    }
    entry.answer = answer;
    if (answer.state == NameAnswer::State::Failed && m_board.state(entry.text) != HostState::Unresolvable)
        m_board.unresolvable(entry.text, now);
}

void Prober::takeAnswers() {
    const std::uint32_t now = platform::tickCount();
    for (const auto &[text, answer] : m_resolver->takeAnswers())
        if (Entry *entry = entryNamed(text))
            answered(*entry, answer, now);
}

Prober::Entry *Prober::entryNamed(const std::string &text) {
    const auto found = std::lower_bound(
        m_byText.begin(), m_byText.end(), text,
        [this](std::uint32_t place, const std::string &wanted) { return m_entries[place].text < wanted; });
    return found != m_byText.end() && m_entries[*found].text == text ? &m_entries[*found] : nullptr;
}

void Prober::refreshNames() {
    takeAnswers();
    // Each entry asks again once its answer has aged, keeping the old one until the new is in.
    const std::uint32_t now = platform::tickCount();
    for (Entry &entry : m_entries)
        answered(entry, m_resolver->lookup(entry.text), now);
    if (!m_keysChanged)
        return;
    m_keysChanged = false;
    std::vector<std::string> keep;
    keep.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        if (std::string key = keyOf(entry); !key.empty())
            keep.push_back(std::move(key));
    // Hosts that left the list, or whose names now stand for another address, are forgotten.
    // Sorted and searched rather than put in a set: a round allocates nothing per host.
    std::sort(keep.begin(), keep.end());
    m_board.retain(keep);
    std::erase_if(m_counts,
                  [&](const auto &item) { return !std::binary_search(keep.begin(), keep.end(), item.first); });
    for (const std::string &key : keep) {
        Counts &figures = m_counts[key];
        if (!figures.joined) {
            figures.joined = now;
            m_namesStale = true; // a new host learns its entries
        }
    }
}

bool Prober::counts(const std::string &key, std::uint32_t sentTick) const {
    const auto figures = m_counts.find(key);
    return figures != m_counts.end() && figures->second.joined &&
           static_cast<std::int32_t>(sentTick - *figures->second.joined) >= 0;
}

std::vector<HostView> Prober::snapshot() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<HostView> views;
    views.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        HostView v;
        v.entry = entry.text;
        const std::string key = keyOf(entry);
        if (entry.answer.state == NameAnswer::State::Resolved)
            v.address = entry.answer.address;
        if (const HostHistory::Host *host = key.empty() ? nullptr : m_board.find(key)) {
            v.state = host->machine.state();
            v.recent = host->stats.recent();
            v.total = host->stats.total();
            if (host->lastChange)
                v.lastChangeSeconds = unixSeconds(*host->lastChange);
        }
        if (const auto counts = m_counts.find(key); counts != m_counts.end()) {
            v.requests = counts->second.requests;
            v.replies = counts->second.replies;
            for (const auto &[bucket, count] : counts->second.buckets)
                v.buckets[bucket] = count;
            v.rttSumSeconds = counts->second.rttSumSeconds;
        }
        views.push_back(std::move(v));
    }
    return views;
}

std::size_t Prober::entryCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

bool Prober::receiveUntil(Clock::time_point when) {
    // Room for the longest reply to the longest request, so that its checksum can be checked.
    unsigned char datagram[2048];
    const std::uint16_t identifier = m_identifier;
    const platform::IcmpSocket::IdentifierSource expected = [identifier] { return identifier; };
    const std::int64_t deadline =
        platform::clockNanoseconds() +
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count());
    while (true) {
        platform::IcmpReceived record;
        const int length = m_socket->receive(datagram, sizeof datagram, expected, &record, deadline);
        if (length == 0)
            return false; // interrupted: the probe stops
        if (length == platform::IcmpSocket::timedOut)
            return true;
        if (length == platform::IcmpSocket::woken)
            continue;
        if (length < 0) {
            // A failing socket is not spun on: tried again a little later, until the deadline.
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait_until(guard, std::min(when, Clock::now() + std::chrono::milliseconds(100)),
                              [this] { return m_stopping; });
            if (m_stopping)
                return false;
            if (Clock::now() >= when)
                return true;
            continue;
        }
        take(datagram, length, record);
    }
}

bool Prober::finished() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_roundsDone && m_outstanding == 0;
}

bool Prober::namesAnswered() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stopping) {
        refreshNames();
        if (std::none_of(m_entries.begin(), m_entries.end(),
                         [](const Entry &e) { return e.answer.state == NameAnswer::State::Pending; }))
            return true;
        m_wake.wait_for(guard, std::chrono::milliseconds(100));
    }
    return false;
}

void Prober::sendLoop() {
    if (m_options.waitForNames && !namesAnswered())
        return;
    // Every entry once a round on the in-turn schedule the window uses, a round timed from the
    // start of the one before, so that rounds follow each other one interval apart on the wire.
    const auto roundMs = static_cast<std::uint32_t>(m_options.round.count());
    std::uint64_t generation = 0;
    while (true) {
        std::uint32_t wait = roundMs;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
            if (generation != m_generation) {
                // A new list begins a round of its own at once.
                generation = m_generation;
                m_turns.restart();
            }
            const std::size_t n = m_entries.size();
            if (m_options.rounds > 0 && m_turns.rounds() == m_options.rounds && m_turns.roundTaken(n)) {
                // Silent from now on; requests still out are answered or lost.
                m_roundsDone = true;
                wait = 20;
            } else if (n > 0) {
                const TurnSchedule::Due due = m_turns.take(platform::tickCount(), roundMs, n);
                if (due.roundBegun) {
                    refreshNames();
                } else {
                    // A name answered since the round began is pinged, or shown unresolvable, now.
                    takeAnswers();
                }
                for (std::size_t i = due.first; i < due.end; ++i)
                    if (m_entries[i].addr.family() != platform::IpAddress::Family::none)
                        sendTo(m_entries[i]);
                wait = due.wait;
                // The last round needs no wait of its own: its requests wait for their answers.
                if (m_options.rounds > 0 && m_turns.rounds() == m_options.rounds && m_turns.roundTaken(n)) {
                    m_roundsDone = true;
                    wait = 20;
                }
            }
        }
        expire();
        if (!receiveUntil(Clock::now() + std::chrono::milliseconds(wait)))
            return;
    }
}

void Prober::sendTo(Entry &entry) {
    // An address listed under several entries is pinged once a round.
    Counts &figures = m_counts[entry.answer.address];
    if (!m_turns.claim(figures.round))
        return;
    const int length = clampDataLength(m_options.datalength);
    unsigned char message[maximum_message];
    const std::uint32_t timestamp = platform::tickCount();
    buildRequest(message, length, m_identifier, timestamp);
    const std::uint16_t sequence = m_nextSequence++;
    // The sequence number goes where the request carries it, low byte first like the identifier.
    message[6] = static_cast<unsigned char>(sequence & 0xff);
    message[7] = static_cast<unsigned char>(sequence >> 8);
    sealRequest(message, length, entry.addr.isV6());
    ++figures.requests;
    ++m_outstanding;
    ++m_sent;
    // Noted before it leaves, so that a reply that comes at once is believed. A failed send is
    // left to time out like an unanswered request.
    sentRequests().noteLeaving(m_identifier, timestamp, entry.addr, &platform::clockNanoseconds, sequence);
    m_socket->send(entry.addr, message, length);
}

void Prober::expire() {
    const std::uint32_t now = platform::tickCount();
    const auto lost = sentRequests().takeLost(m_identifier, now);
    std::lock_guard<std::mutex> guard(m_lock);
    for (const SentRequests::Lost &request : lost) {
        m_outstanding -= m_outstanding > 0 ? 1 : 0;
        if (const std::string address = request.address.text(); counts(address, request.timestamp))
            m_board.unanswered(address, now, request.timestamp);
    }
    m_board.tick(now);
}

void Prober::noteState(const std::string &key, const HostHistory::Host &host, const StateReport &report) {
    if (!m_options.logChanges || report.kind == StateReport::None)
        return;
    const std::string names = namesOf(key);
    if (report.kind == StateReport::Flapping)
        std::fprintf(stderr, "tarnvik: %s (%s) is flapping, now %s\n", names.c_str(), key.c_str(),
                     hostStateName(host.machine.state()));
    else
        std::fprintf(stderr, "tarnvik: %s (%s) %s -> %s\n", names.c_str(), key.c_str(), hostStateName(report.from),
                     hostStateName(report.to));
}

std::string Prober::namesOf(const std::string &key) {
    // Each host learns its entries once per change of the entries' keys: a walk of every entry
    // for every change would cost the list's length each.
    if (m_namesStale) {
        for (auto &[address, figures] : m_counts)
            figures.entryCount = 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (const std::string entryKey = keyOf(m_entries[i]); !entryKey.empty())
                if (const auto found = m_counts.find(entryKey); found != m_counts.end())
                    if (found->second.entryCount++ == 0)
                        found->second.firstEntry = static_cast<std::uint32_t>(i);
        m_namesStale = false;
    }
    const auto found = m_counts.find(key);
    if (found == m_counts.end() || found->second.entryCount == 0)
        return key;
    // Most hosts have one entry; the rest are found from the first onwards.
    std::string names = m_entries[found->second.firstEntry].text;
    for (std::size_t i = found->second.firstEntry + 1, more = found->second.entryCount - 1;
         more > 0 && i < m_entries.size(); ++i)
        if (keyOf(m_entries[i]) == key) {
            names += ", " + m_entries[i].text;
            --more;
        }
    return names;
}

void Prober::take(const unsigned char *datagram, int length, const platform::IcmpReceived &record) {
    const std::uint16_t identifier = m_identifier;
    std::int64_t arrival = record.arrival;
    if (arrival == 0)
        arrival = platform::clockNanoseconds();
    const auto tick = static_cast<std::uint32_t>(static_cast<std::uint64_t>(arrival / 1000000));
    // The one check every mode uses: checksum, type and code, identifier, padding, and a
    // request of ours with that sequence and time stamp to that source, not yet answered.
    ReplyMatch match;
    if (checkReply(datagram, length, identifier, tick, sentRequests(), arrival, &match) != ReplyVerdict::Reply)
        return;
    const double rttMs = match.rttMs();
    const std::uint32_t echoed = match.echoed;
    // The socket knows a link-local source's zone, which the entry's address names too.
    if (record.source.isV6() && record.source.bytes() == match.address.bytes())
        match.address = record.source;
    const std::string address = match.address.text();
    std::lock_guard<std::mutex> guard(m_lock);
    m_outstanding -= m_outstanding > 0 ? 1 : 0;
    if (!counts(address, echoed))
        return;
    Counts &figures = m_counts[address];
    ++figures.replies;
    const auto bucket = static_cast<std::uint8_t>(rttBucketOf(rttMs / 1000.0));
    auto place = std::lower_bound(figures.buckets.begin(), figures.buckets.end(), bucket,
                                  [](const auto &held, std::uint8_t wanted) { return held.first < wanted; });
    if (place == figures.buckets.end() || place->first != bucket)
        place = figures.buckets.insert(place, {bucket, 0});
    ++place->second;
    figures.rttSumSeconds += rttMs / 1000.0;
    m_board.replied(address, rttMs, tick);
}
