#pragma once

// The headless pinger: every host of a list in turn, once per round, the requests of a round
// spread evenly across it, through one ICMP socket. What counts as a reply and when a request
// is lost is the program's ledger's to decide (engine/replycheck.h), as in the window; each
// host's figures and state live in a HostHistory, also as in the window. Names are looked up
// in the background: a name without an answer yet is skipped for the round.

#include "engine/hosthistory.h"
#include "engine/hoststate.h"
#include "engine/hoststats.h"
#include "engine/nameresolver.h"
#include "engine/turnschedule.h"
#include "platform/ipaddress.h"
#include "probe/rttbuckets.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class TaskWorker;

namespace platform {
class IcmpSocket;
struct IcmpReceived;
} // namespace platform

// A host's figures at one moment, for the metrics and the page.
struct HostView {
    std::string entry;
    std::string address;
    HostState state = HostState::NotPinged;
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    std::array<std::uint64_t, rttBucketCount> buckets{}; // not cumulative
    double rttSumSeconds = 0;
    double lastChangeSeconds = 0; // Unix time of the last change of state; 0 for none
    HostFigures recent;
    HostFigures total;
};

class Prober {
public:
    struct Options {
        std::chrono::milliseconds round{1000};
        int datalength = 8; // echo data length as the settings give it
        HostStateRules rules;
        std::size_t window = HostStats::defaultWindow;
        bool logChanges = true;   // one line on standard error per reported change of state
        std::uint64_t rounds = 0; // rounds to send before falling silent; 0 for no end
        // Whether the first round waits until every name has an answer (a fixed number of
        // rounds should reach every host); otherwise names are pinged once they resolve.
        bool waitForNames = false;
        // Looks names up; resolveip by default (tests give a stand-in).
        NameResolver::Lookup lookup;
    };

    explicit Prober(Options options);
    ~Prober();
    Prober(const Prober &) = delete;
    Prober &operator=(const Prober &) = delete;

    // Opens the ICMP socket and starts the thread that sends and receives. False with a
    // message a user can act on when no ICMP socket can be opened.
    bool start(std::string &error);
    // Stops the thread; returns within about a second, whatever a name lookup does.
    void stop();

    // Replaces the list of entries. Hosts whose address stays keep their figures; the order is
    // the new list's. Duplicate entries are pinged once. Never waits for a lookup.
    void setEntries(const std::vector<std::string> &entries);

    std::vector<HostView> snapshot() const;
    // Entries in the list.
    std::size_t entryCount() const;
    std::uint64_t requestsSent() const { return m_sent.load(); }
    // True once every round of `Options::rounds` was sent and each of its requests was
    // answered or counted as lost; never true without an end.
    bool finished() const;
    // Bytes one host of the list costs (its record, statistics, state and histogram), without
    // the texts of its entry and address.
    static std::size_t bytesPerHost();

private:
    struct Entry {
        std::string text;
        NameAnswer answer;        // the latest answer taken
        platform::IpAddress addr; // when resolved
    };
    // What the metrics add to a host's figures, per address.
    struct Counts {
        std::uint64_t requests = 0;
        std::uint64_t replies = 0;
        // The histogram's buckets that hold a reply, by bucket: a host's times fall in a few of
        // the many buckets, and a full array would be most of a host's memory.
        std::vector<std::pair<std::uint8_t, std::uint64_t>> buckets;
        double rttSumSeconds = 0;
        // The tick the host joined the list. The outcome of a request sent before then belongs
        // to an earlier time in the list, not to this host's figures.
        std::optional<std::uint32_t> joined;
        // The entries that stand for the host, for its name in the log: the first one's place
        // and how many; made again when the entries' keys change.
        std::uint32_t firstEntry = 0;
        std::uint32_t entryCount = 0;
        std::uint64_t round = 0; // the latest round a request went to the host (TurnSchedule::claim)
    };

    void sendLoop();
    // Takes the replies that come until `when`; false once the probe stops.
    bool receiveUntil(std::chrono::steady_clock::time_point when);
    // Counts one received datagram if it is a reply to a request of ours.
    void take(const unsigned char *datagram, int length, const platform::IcmpReceived &record);
    void sendTo(Entry &entry);
    void expire();
    // Takes the resolver's fresh answers into their entries, at once; with m_lock held.
    void takeAnswers();
    // Asks again for every name whose answer has aged and forgets hosts no entry stands for any
    // more; once a round, with m_lock held.
    void refreshNames();
    // An entry took a new answer.
    void answered(Entry &entry, const NameAnswer &answer, std::uint32_t now);
    bool namesAnswered();
    std::string keyOf(const Entry &entry) const;
    // The entry whose text is `text`; with m_lock held.
    Entry *entryNamed(const std::string &text);
    // The entries that stand for `key`, joined by ", "; with m_lock held.
    std::string namesOf(const std::string &key);
    void noteState(const std::string &key, const HostHistory::Host &host, const StateReport &report);

    Options m_options;
    std::uint16_t m_identifier = 0;
    std::shared_ptr<platform::IcmpSocket> m_socket;
    std::unique_ptr<NameResolver> m_resolver;

    mutable std::mutex m_lock; // guards everything below it
    std::vector<Entry> m_entries;
    std::vector<std::uint32_t> m_byText; // the entries' places, in the order of their texts
    bool m_namesStale = true;            // whether the entries' keys changed since the counts learnt them
    bool m_keysChanged = true;           // whether they changed since the hosts were last sorted out
    std::uint64_t m_generation = 0;      // bumped by every setEntries
    HostHistory m_board;
    std::unordered_map<std::string, Counts> m_counts; // per address
    // Whether an outcome of a request sent at `sentTick` to `key` counts; with m_lock held.
    bool counts(const std::string &key, std::uint32_t sentTick) const;
    std::uint16_t m_nextSequence = 0;
    TurnSchedule m_turns;            // the sending thread's, with m_lock held
    std::uint64_t m_outstanding = 0; // requests sent, neither answered nor lost yet
    bool m_stopping = false;
    bool m_started = false;
    bool m_roundsDone = false;
    std::condition_variable m_wake;

    std::atomic<std::uint64_t> m_sent{0};
    std::shared_ptr<TaskWorker> m_sender;
};
