/*
 * Moves the alert rules and choices between the "[Alerts]" section and an AlertSettings value.
 * Reading starts from a default-constructed value, hands most of its members to the file as
 * fallbacks, and ends in clampNumbers; checkAlertSettings applies the same clamp before it looks
 * at the command. Writing does not clamp, so it stores the numbers as they are given. The hold
 * time is in seconds in the file and in milliseconds in memory.
 */
#include "engine/alertsettings.h"

#include "engine/inifile.h"
#include "engine/settingsfile.h"
#include "platform/process.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace {

constexpr char section[] = "Alerts";

// The comparison runs in long long and the result lies between two int bounds, so the narrowing
// cast cannot lose anything.
int clampInt(long long value, int low, int high) {
    return static_cast<int>(std::clamp<long long>(value, low, high));
}

void clampNumbers(AlertSettings &settings) {
    HostStateRules &rules = settings.rules;
    rules.downAfter = clampInt(rules.downAfter, minimumRun, maximumRun);
    rules.upAfter = clampInt(rules.upAfter, minimumRun, maximumRun);
    // The bound is in seconds and the field in milliseconds, so the highest hold is 3600 * 1000 =
    // 3,600,000. A negative hold becomes 0.
    rules.holdMs = std::clamp<std::int64_t>(rules.holdMs, 0, std::int64_t{maximumHoldSeconds} * 1000);
    rules.degradedAboveMs = std::clamp(rules.degradedAboveMs, 0.0, static_cast<double>(maximumDegradedMs));
    rules.degradedLossPercent = clampInt(rules.degradedLossPercent, 0, maximumLossPercent);
}

} // namespace

AlertSettings readAlertSettings(const IniFile &file) {
    AlertSettings settings;
    HostStateRules &rules = settings.rules;
    rules.downAfter = file.readInteger(section, "downafter", rules.downAfter);
    rules.upAfter = file.readInteger(section, "upafter", rules.upAfter);
    // Widened before the multiplication: 3,000,000 seconds in the file would make 3,000,000,000
    // ms, more than 32 bits hold. The clamp below then cuts it to 3,600,000.
    rules.holdMs = std::int64_t{file.readInteger(section, "holdseconds", 60)} * 1000;
    rules.degradedAboveMs = file.readInteger(section, "degradedms", 0);
    rules.degradedLossPercent = file.readInteger(section, "degradedloss", 0);
    AlertChoices &choices = settings.choices;
    choices.notify = file.readBool(section, "notify", choices.notify);
    choices.sound = file.readBool(section, "sound", choices.sound);
    choices.mail = file.readBool(section, "mail", choices.mail);
    choices.mailMode = file.readBool(section, "maildigest", false) ? MailMode::digest : MailMode::eachChange;
    choices.command = file.readString(section, "command", "");
    // Has to follow the reads, since the values above are taken from the file unchecked.
    clampNumbers(settings);
    return settings;
}

void writeAlertSettings(IniFile &file, const AlertSettings &settings) {
    const HostStateRules &rules = settings.rules;
    file.writeInteger(section, "downafter", rules.downAfter);
    file.writeInteger(section, "upafter", rules.upAfter);
    // The division drops part seconds: 1500 ms is written as 1 and reads back as 1000 ms.
    file.writeInteger(section, "holdseconds", static_cast<std::int32_t>(rules.holdMs / 1000));
    file.writeInteger(section, "degradedms", static_cast<std::int32_t>(rules.degradedAboveMs));
    // Written once the rule is on, so that files of users who never used it stay as they were.
    if (rules.degradedLossPercent > 0 || file.hasKey(section, "degradedloss"))
        file.writeInteger(section, "degradedloss", rules.degradedLossPercent);
    const AlertChoices &choices = settings.choices;
    file.writeBool(section, "notify", choices.notify);
    file.writeBool(section, "sound", choices.sound);
    file.writeBool(section, "mail", choices.mail);
    file.writeBool(section, "maildigest", choices.mailMode == MailMode::digest);
    file.writeString(section, "command", choices.command);
}

std::string checkAlertSettings(AlertSettings &settings) {
    // Done before the command is tested, so the caller's numbers are in range even when a problem
    // is returned.
    clampNumbers(settings);
    const std::string &command = settings.choices.command;
    // No command is a valid choice. This test also has to precede front(), which needs a non-empty
    // string.
    if (command.empty())
        return {};
    if (command.front() != '/')
        return "The command must be given with its full path, for example /usr/local/bin/on-change";
    if (!platform::isExecutable(command))
        return "The command " + command + " is not a program that can be run";
    return {};
}

AlertSettings loadAlertSettingsFile() {
    try {
        if (const std::optional<IniFile> file = IniFile::load(settingsPath()))
            return readAlertSettings(*file);
    } catch (const std::exception &) {
        // Unreadable: the defaults.
    }
    return {};
}
