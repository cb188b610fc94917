#pragma once

// The settings file "tarnvik setting.ini": the mail settings, the ping
// interval and the echo data length are read from it once at start-up and written by the
// settings dialog. Everything else reads the copy in golbal().

#include "platform/file.h"

#include <string>

inline constexpr char settingsFileName[] = "tarnvik setting.ini";
inline constexpr char mailSection[] = "mailsetting";
inline constexpr char pingSection[] = "Ping setting";
inline constexpr char listSection[] = "List";
inline constexpr char historySection[] = "History";
// Days the hourly history is kept ("[History] keepdays"); 0 keeps none.
inline constexpr int defaultHistoryDays = 365;
inline constexpr int longestHistoryDays = 3650;

// Folder of the running program, ending in "/"; empty when it cannot be found, so that
// names joined to it refer to the current folder.
std::string programFolder();

// The settings file, unless another file was named with setSettingsPath: "tarnvik setting.ini"
// beside the program when it exists there and that folder is writable (a portable copy), else
// $XDG_CONFIG_HOME/tarnvik/ (~/.config/tarnvik/). An empty path goes back to that choice.
void setSettingsPath(const std::string &path);
std::string settingsPath();

// Fills golbal().mailset, golbal().interval, golbal().datalength, golbal().everyInTurn,
// golbal().addressFamily (also made the preferred family of names), golbal().globalHotKeys and
// golbal().rememberList ("[List] remember", on unless 0) and golbal().historyDays ("[History]
// keepdays", 365 unless set) from the settings file.
// Without a file: empty mail settings with authentication on, data length 8, interval 3.
// When an existing file cannot be read (or is larger than 1 MiB): the same, but authentication
// off, and the result names the file and the reason so that the caller can say so.
platform::FileResult loadsettings();

// Write the mail keys (smtpserver ... authentication, requireencryption), or savetime, datalength,
// interval, everyinturn, addressfamily and globalhotkeys (the last three written once they have
// been set) and
// "[List] remember" (written once it has been off), from golbal(); a saved addressfamily becomes
// the preferred family of names at once. Other lines of the file stay
// as they are; the file is left with mode 0600. A
// failure writes nothing, leaves golbal() as it is, and is returned with the file's name and
// the reason. A file that cannot be read is never replaced.
platform::FileResult savemailsettings();
platform::FileResult saveadvancedsettings();
