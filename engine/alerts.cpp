/*
 * Words a change of a host's state as CSV, headline or sentence, and passes it to the outlets that
 * the user's choices enable. raise() serves the outlets at once, except that in digest mode it
 * puts the event aside for mail. tick() sends that digest when it is due and needs the same clock
 * as raise(), while flush() sends it early. EventLog stands apart: the dispatcher adds nothing to
 * it.
 */
#include "engine/alerts.h"

#include "engine/csv.h"
#include "platform/system.h"

#include <cstdio>
#include <utility>

namespace {

std::string isoTime(std::chrono::system_clock::time_point when) {
    return platform::iso8601(platform::localTime(when));
}

} // namespace

std::string readableTime(std::chrono::system_clock::time_point when) {
    const platform::LocalTime t = platform::localTime(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::string eventCsvHeader() {
    return csvLine({"time", "host", "from", "to", "last time (ms)", "loss (%)"});
}

std::string eventCsvLine(const StateEvent &event) {
    // "flapping" takes the place of the new state here, so the row does not tell where the host
    // stands. A negative time leaves its field empty.
    return csvLine({isoTime(event.when), event.host, hostStateName(event.from),
                    event.flapping ? std::string("flapping") : std::string(hostStateName(event.to)),
                    event.lastRttMs < 0 ? std::string() : csvNumber(event.lastRttMs, 1),
                    csvNumber(event.lossPercent, 1)});
}

std::string eventHeadline(const StateEvent &event) {
    if (event.flapping)
        return event.host + " is flapping";
    if (event.to == HostState::Unresolvable)
        return event.host + " cannot be resolved";
    return event.host + " is " + hostStateName(event.to);
}

std::string eventText(const StateEvent &event) {
    std::string text = event.host + ": " + hostStateName(event.from) + " -> " +
                       (event.flapping ? std::string("flapping, now ") : std::string()) + hostStateName(event.to) +
                       " at " + readableTime(event.when) + " (";
    // Zero counts as a measured time; only a negative one is left out, so -1 with 100% loss ends
    // in "(loss 100%)".
    if (event.lastRttMs >= 0)
        text += "last time " + csvNumber(event.lastRttMs, 0) + " ms, ";
    text += "loss " + csvNumber(event.lossPercent, 0) + "%)";
    return text;
}

void EventLog::add(StateEvent event) {
    m_events.push_back(std::move(event));
    while (m_events.size() > capacity)
        m_events.pop_front();
}

AlertDispatcher::AlertDispatcher(AlertChoices choices, AlertOutlets outlets)
    : m_choices(std::move(choices)), m_outlets(std::move(outlets)) {}

// Turning mail off or leaving digest mode mails what is pending, as flush() looks at the outlet
// and not at the choices. Staying in digest mode keeps the digest and its start time.
void AlertDispatcher::setChoices(AlertChoices choices) {
    // A digest collected under the old choices still goes out when mail stays on.
    if (!choices.mail || choices.mailMode != MailMode::digest)
        flush();
    m_choices = std::move(choices);
}

void AlertDispatcher::raise(const StateEvent &event, std::int64_t nowMs) {
    const std::string headline = "Tarnvik: " + eventHeadline(event);
    const std::string text = eventText(event);
    if (m_choices.notify && m_outlets.notify)
        m_outlets.notify(headline, text);
    if (m_choices.sound && m_outlets.sound)
        m_outlets.sound();
    if (m_choices.mail && m_outlets.mail) {
        if (m_choices.mailMode == MailMode::eachChange) {
            m_outlets.mail(headline, text + "\r\n");
        } else {
            // Only the first event starts the minute: events at 5,000 and 50,000 ms leave together
            // at the first tick from 65,000 on.
            if (m_digest.empty())
                m_digestSince = nowMs;
            m_digest.push_back(event);
        }
    }
    // Runs for each event, even while mail is being collected.
    if (!m_choices.command.empty() && m_outlets.run)
        m_outlets.run({m_choices.command, event.host,
                       event.flapping ? std::string("flapping") : std::string(hostStateName(event.to)),
                       isoTime(event.when)});
}

void AlertDispatcher::tick(std::int64_t nowMs) {
    if (!m_digest.empty() && nowMs - m_digestSince >= digestMs)
        flush();
}

void AlertDispatcher::flush() {
    if (m_digest.empty())
        return;
    std::vector<StateEvent> events;
    // Emptied before the outlet is called, so a call back into raise() or flush() neither sends
    // these events twice nor disturbs the loop.
    events.swap(m_digest);
    if (!m_outlets.mail)
        return;
    std::string body;
    for (const StateEvent &event : events)
        body += eventText(event) + "\r\n";
    const std::string subject = events.size() == 1 ? "Tarnvik: " + eventHeadline(events.front())
                                                   : "Tarnvik: " + std::to_string(events.size()) + " changes of state";
    m_outlets.mail(subject, body);
}
