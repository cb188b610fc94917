#pragma once

// The settings of the Alerts page, kept in the settings file's "[Alerts]" section: when a host
// counts as down, up again, degraded or flapping, and what a change of state raises.

#include "engine/alerts.h"
#include "engine/hoststate.h"

#include <string>

class IniFile;

struct AlertSettings {
    HostStateRules rules;
    AlertChoices choices;
};

// Bounds of the numbers; a value outside them is brought to the nearest bound.
inline constexpr int minimumRun = 1; // requests for down, replies for up
inline constexpr int maximumRun = 100;
inline constexpr int maximumHoldSeconds = 3600;
inline constexpr int maximumDegradedMs = 60'000;
inline constexpr int maximumLossPercent = 100;

// The Alerts settings of `file`; absent or unreadable keys keep their defaults, numbers are
// clamped to their bounds.
AlertSettings readAlertSettings(const IniFile &file);
// The Alerts settings of the settings file (settingsPath()); the defaults when it is missing or
// cannot be read (the settings loader reports such a file itself).
AlertSettings loadAlertSettingsFile();
// Writes every Alerts key into `file`; other lines stay as they are.
void writeAlertSettings(IniFile &file, const AlertSettings &settings);

// Empty when `settings` can be used; otherwise the one-line reason to show the user, for
// example that the command is not an executable program. Numbers are clamped, not refused.
std::string checkAlertSettings(AlertSettings &settings);
