#pragma once

// The headless pinger: every host of a list in turn, once per round, the requests of a round
// spread evenly across it, through one ICMP socket. Replies are matched to their request by
// sequence number; a request unanswered for more than 5000 ms counts as lost. Each host keeps
// its statistics, its state and a histogram of its round trips.

#include "engine/hoststate.h"
#include "engine/hoststats.h"
#include "probe/rttbuckets.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class IcmpSocket;
}

// One entry of the list as resolved.
struct ProbeTarget {
    std::string entry;      // the text of the list
    std::string address;    // dotted IPv4 address; empty when the name did not resolve
    std::uint32_t addr = 0; // network byte order
};

// Resolves every entry of a list into a target; an entry that does not resolve keeps an empty
// address. Blocks for the lookups.
std::vector<ProbeTarget> resolveTargets(const std::vector<std::string> &entries);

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
    };

    explicit Prober(Options options);
    ~Prober();
    Prober(const Prober &) = delete;
    Prober &operator=(const Prober &) = delete;

    // Opens the ICMP socket and starts the sending and receiving threads. False with a
    // message a user can act on when no ICMP socket can be opened.
    bool start(std::string &error);
    // Stops both threads; returns within about a second.
    void stop();

    // Replaces the list. Hosts whose entry and address stay keep their figures; the order is
    // the new list's. Duplicate entries are pinged once.
    void setTargets(const std::vector<ProbeTarget> &targets);

    std::vector<HostView> snapshot() const;
    std::uint64_t requestsSent() const { return m_sent.load(); }
    // True once every round of `Options::rounds` was sent and each of its requests was
    // answered or counted as lost; never true without an end.
    bool finished() const;
    // Bytes one host of the list costs (its record, statistics, state and histogram), without
    // the texts of its entry and address.
    static std::size_t bytesPerHost();

private:
    struct Host;
    struct Pending {
        std::shared_ptr<Host> host;
        std::chrono::steady_clock::time_point sent;
    };

    void sendLoop();
    void receiveLoop();
    void sendTo(const std::shared_ptr<Host> &host);
    void expire(std::chrono::steady_clock::time_point now);
    void answered(std::uint16_t sequence, std::uint32_t source, std::chrono::steady_clock::time_point at);
    void noteState(Host &host, const StateReport &report);
    bool waitUntil(std::chrono::steady_clock::time_point when);

    Options m_options;
    std::uint16_t m_identifier = 0;
    std::shared_ptr<platform::IcmpSocket> m_socket;

    mutable std::mutex m_lock; // guards everything below it
    std::vector<std::shared_ptr<Host>> m_hosts;
    std::uint64_t m_generation = 0;                                                      // bumped by every setTargets
    std::vector<Pending> m_slots;                                                        // by sequence number
    std::deque<std::pair<std::uint16_t, std::chrono::steady_clock::time_point>> m_queue; // in send order
    std::uint16_t m_nextSequence = 0;
    bool m_stopping = false;
    bool m_roundsDone = false;
    std::condition_variable m_wake;

    std::atomic<std::uint64_t> m_sent{0};
    std::thread m_sender;
    std::thread m_receiver;
};
