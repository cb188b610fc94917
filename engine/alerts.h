#pragma once

// What a declared change of a host's state raises: an entry in the event log, and, as the
// user chose, a desktop notification, a sound, a mail (one per change, or one digest a
// minute) and a command of the user's, started with an argument vector, never by a shell.
// The outlets themselves (the notification service, the bell, mail delivery, starting a
// process) are given by the program, so these rules run and are tested without a display.

#include "engine/hoststate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct StateEvent {
    std::chrono::system_clock::time_point when{};
    std::string host; // the entry as the list shows it
    HostState from = HostState::NotPinged;
    HostState to = HostState::NotPinged;
    bool flapping = false;  // the host is changing too often; `to` is where it stands now
    double lastRttMs = -1;  // the last reply's time; negative when there was none
    double lossPercent = 0; // over the host's recent requests
};

// "time,host,from,to,last time (ms),loss (%)\r\n", and one event as a line under it (RFC 4180,
// the time in ISO 8601 with the zone's offset).
std::string eventCsvHeader();
std::string eventCsvLine(const StateEvent &event);

// "2026-12-12 21:44:02": local time, for people.
std::string readableTime(std::chrono::system_clock::time_point when);

// "198.18.1.2 is down", "... is flapping", for a notification's title and a mail's subject.
std::string eventHeadline(const StateEvent &event);
// "198.18.1.2: up -> down at 2026-12-12 21:44:02 (last time 3 ms, loss 30%)".
std::string eventText(const StateEvent &event);

// The latest events, oldest first, at most `capacity` of them.
class EventLog {
public:
    static constexpr std::size_t capacity = 10'000;

    void add(StateEvent event);
    const std::deque<StateEvent> &events() const { return m_events; }
    void clear() { m_events.clear(); }

private:
    std::deque<StateEvent> m_events;
};

enum class MailMode { eachChange, digest };

struct AlertChoices {
    bool notify = true;
    bool sound = false;
    bool mail = false;
    MailMode mailMode = MailMode::eachChange;
    std::string command; // full path of a program to run; empty for none
};

struct AlertOutlets {
    std::function<void(const std::string &title, const std::string &body)> notify;
    std::function<void()> sound;
    std::function<void(const std::string &subject, const std::string &body)> mail;
    // argv[0] is the program; the rest are its arguments: the host, the new state, the time.
    std::function<void(const std::vector<std::string> &argv)> run;
};

class AlertDispatcher {
public:
    static constexpr std::int64_t digestMs = 60'000;

    AlertDispatcher(AlertChoices choices, AlertOutlets outlets);

    void setChoices(AlertChoices choices);
    const AlertChoices &choices() const { return m_choices; }

    // Raises what the choices say for `event`. `nowMs` is a monotonic clock in milliseconds.
    void raise(const StateEvent &event, std::int64_t nowMs);
    // Sends the digest once a minute has passed since its first event; call now and then.
    void tick(std::int64_t nowMs);
    // Sends the digest now if it holds anything (at exit).
    void flush();
    // Whether a digest waits for its minute: only then has tick() anything to do.
    bool holdsDigest() const { return !m_digest.empty(); }

private:
    AlertChoices m_choices;
    AlertOutlets m_outlets;
    std::vector<StateEvent> m_digest;
    std::int64_t m_digestSince = 0;
};
