#pragma once

// How the alert command is called for a change of state. The values follow a "--", so that no
// entry (an entry may read "-rf" or "--help") is ever taken for an option by a program that
// reads options; the same values, and a few more, are in the environment:
//
//   COMMAND -- HOST STATE TIME
//   TARNVIK_HOST            the entry as the list shows it
//   TARNVIK_ADDRESS         its address; empty when it has none (unresolvable)
//   TARNVIK_STATE           up, degraded, down, unresolvable or flapping
//   TARNVIK_PREVIOUS_STATE  the state before the change (also "not pinged")
//   TARNVIK_TIME            the time of the change, ISO 8601 with the offset
//   TARNVIK_LAST_MS         the last reply's time in ms; empty when there was none
//   TARNVIK_LOSS_PERCENT    the loss over the host's recent requests

#include "engine/alerts.h"
#include "engine/hoststate.h"
#include "platform/system.h"

#include <cstdio>
#include <string>
#include <vector>

struct AlertCommandLine {
    std::vector<std::string> arguments;   // after the program itself
    std::vector<std::string> environment; // "NAME=value"
};

inline AlertCommandLine alertCommandLine(const StateEvent &event, const std::string &address) {
    const std::string state = event.flapping ? std::string("flapping") : std::string(hostStateName(event.to));
    const std::string time = platform::iso8601(platform::localTime(event.when));
    const auto number = [](double value, const char *format) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    AlertCommandLine line;
    line.arguments = {"--", event.host, state, time};
    line.environment = {
        "TARNVIK_HOST=" + event.host,
        "TARNVIK_ADDRESS=" + (event.to == HostState::Unresolvable ? std::string() : address),
        "TARNVIK_STATE=" + state,
        "TARNVIK_PREVIOUS_STATE=" + std::string(hostStateName(event.from)),
        "TARNVIK_TIME=" + time,
        "TARNVIK_LAST_MS=" + (event.lastRttMs < 0 ? std::string() : number(event.lastRttMs, "%.3f")),
        "TARNVIK_LOSS_PERCENT=" + number(event.lossPercent, "%.1f"),
    };
    return line;
}
