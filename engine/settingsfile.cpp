#include "engine/settingsfile.h"

#include "engine/global_unit.h"
#include "engine/inifile.h"
#include "engine/replycheck.h"
#include "engine/resolve.h"
#include "engine/smtppassword.h"
#include "platform/log.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr std::int32_t defaultDataLength = 8;
constexpr std::int32_t defaultInterval = 3;

std::string &chosenPath() {
    static std::string path;
    return path;
}

// The file as it stands, or an empty new one when there is none yet; throws when it is there
// but cannot be read, so that a write never replaces a file it could not read.
IniFile openForWriting(const std::string &path) {
    // The configuration folder may not exist yet on a first save.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        platform::makeFolders(path.substr(0, slash));
    std::optional<IniFile> file = IniFile::load(path);
    return file ? std::move(*file) : IniFile{};
}

} // namespace

std::string programFolder() {
    return platform::programFolder();
}

void setSettingsPath(const std::string &path) {
    chosenPath() = path;
}

std::string settingsPath() {
    if (!chosenPath().empty())
        return chosenPath();
    // A portable copy keeps its settings beside itself; every other copy, an installed one
    // above all, keeps them in the user's configuration folder.
    const std::string folder = programFolder();
    const std::string beside = folder + settingsFileName;
    if (!folder.empty() && platform::isFile(beside) && platform::folderWritable(folder))
        return beside;
    return platform::userConfigFolder() + "/tarnvik/" + settingsFileName;
}

namespace {

platform::FileResult failed(const std::string &path, const std::exception &failure) {
    platform::FileResult result;
    result.ok = false;
    result.path = path;
    result.error = EIO;
    if (const auto *system = dynamic_cast<const std::system_error *>(&failure))
        result.error = system->code().value();
    // The message of IniFile's failures is "path: reason"; keep the reason only.
    std::string text = failure.what();
    if (text.starts_with(path + ": "))
        text.erase(0, path.size() + 2);
    result.reason = text;
    return result;
}

platform::FileResult succeeded(const std::string &path) {
    platform::FileResult result;
    result.path = path;
    return result;
}

// The password goes to the secret store and out of the file; when the store refuses it, or
// there is none, the file keeps it. A password that the store holds but could not be read at
// loading is not replaced by the empty one in memory.
void keepPassword(IniFile &file, const std::string &path, const std::string &option2) {
    if (option2.empty() && passwordStore() && !storedPasswordKnown(std::chrono::milliseconds(0))) {
        tlog::warning(tlog::Category::settings,
                      "the SMTP password in the secret store could not be read; it is left as it is");
        return;
    }
    std::string reason;
    const bool stored = keepPasswordInStore(path, option2, reason);
    if (stored && !option2.empty()) {
        file.removeKey(mailSection, "option2");
        return;
    }
    // An empty password is written to the file as an empty option2 even with a store: a locked
    // store hides what it holds, and a password left there must not come back at the next start.
    if (option2.empty()) {
        if (!stored && passwordStore())
            tlog::warning(tlog::Category::settings,
                          "the SMTP password could not be removed from the secret store: " + reason);
    } else if (passwordStore())
        tlog::warning(tlog::Category::settings, "the SMTP password is kept in the settings file " + path +
                                                    ": the secret store refused it: " + reason);
    file.writeString(mailSection, "option2", option2);
}

// The values used when no settings can be read: the defaults, mail settings empty.
void useFixedValues(bool authentication) {
    Tgolbal &g = golbal();
    g.mailset = Tmailsetting{};
    g.mailset.authentication = authentication;
    g.datalength = defaultDataLength;
    g.interval = defaultInterval;
    g.everyInTurn = false;
    g.addressFamily = 0;
    setPreferredAddressFamily(platform::IpAddress::Family::none);
    g.timeout = static_cast<std::int32_t>(defaultReplyTimeout);
    sentRequests().setTimeout(defaultReplyTimeout);
    g.globalHotKeys = false;
    g.rememberList = true;
    g.historyDays = defaultHistoryDays;
}

} // namespace

platform::FileResult loadsettings() {
    Tgolbal &g = golbal();
    const std::string path = settingsPath();
    try {
        const std::optional<IniFile> file = IniFile::load(path);
        if (!file) {
            // No settings, no login: nothing to read from the store either.
            beginPasswordRead(path, true);
            useFixedValues(true);
            return succeeded(path);
        }
        Tmailsetting &m = g.mailset;
        m.smtpserver = file->readString(mailSection, "smtpserver", "");
        m.sendfrom = file->readString(mailSection, "sendfrom", "");
        m.sendto = file->readString(mailSection, "sendto", "");
        m.subject = file->readString(mailSection, "subject", "");
        m.emailtext = file->readString(mailSection, "emailtext", "");
        m.sendsetting = file->readString(mailSection, "sendsetting", "");
        m.option1 = file->readString(mailSection, "option1", "");
        // A password in the file wins; without one it comes from the secret store, when there is one.
        m.option2 = file->readString(mailSection, "option2", "");
        beginPasswordRead(path, file->hasKey(mailSection, "option2"),
                          file->readBool(mailSection, "authentication", true));
        m.authentication = file->readBool(mailSection, "authentication", true);
        m.requireEncryption = file->readBool(mailSection, "requireencryption", false);
        g.datalength = file->readInteger(pingSection, "datalength", defaultDataLength);
        g.interval = file->readInteger(pingSection, "interval", defaultInterval);
        g.everyInTurn = file->readBool(pingSection, "everyinturn", false);
        // 4 or 6 holds names to that family; anything else is the system's order.
        const int family = file->readInteger(pingSection, "addressfamily", 0);
        g.addressFamily = family == 4 || family == 6 ? family : 0;
        setPreferredAddressFamily(familyNumbered(g.addressFamily));
        // One time-out for every mode: the ledger counts a request lost once it has passed.
        g.timeout = std::clamp(file->readInteger(pingSection, "timeout", static_cast<int>(defaultReplyTimeout)),
                               static_cast<int>(shortestReplyTimeout), static_cast<int>(longestReplyTimeout));
        sentRequests().setTimeout(static_cast<std::uint32_t>(g.timeout));
        g.globalHotKeys = file->readBool(pingSection, "globalhotkeys", false);
        m.savetime = file->readInteger(mailSection, "savetime", 0);
        g.rememberList = file->readBool(listSection, "remember", true);
        g.historyDays =
            std::clamp(file->readInteger(historySection, "keepdays", defaultHistoryDays), 0, longestHistoryDays);
        return succeeded(path);
    } catch (const std::exception &failure) {
        // The file is there but could not be read: start from fixed values, authentication off.
        beginPasswordRead(path, true);
        useFixedValues(false);
        return failed(path, failure);
    }
}

platform::FileResult savemailsettings() {
    const std::string path = settingsPath();
    try {
        IniFile file = openForWriting(path);
        const Tmailsetting &m = golbal().mailset;
        file.writeString(mailSection, "smtpserver", m.smtpserver);
        file.writeString(mailSection, "sendfrom", m.sendfrom);
        file.writeString(mailSection, "sendto", m.sendto);
        file.writeString(mailSection, "subject", m.subject);
        file.writeString(mailSection, "emailtext", m.emailtext);
        file.writeString(mailSection, "sendsetting", m.sendsetting);
        file.writeString(mailSection, "option1", m.option1);
        keepPassword(file, path, m.option2);
        file.writeBool(mailSection, "authentication", m.authentication);
        // Written once it was turned on, so that files of users who never did stay as they were.
        if (m.requireEncryption || file.readString(mailSection, "requireencryption", "\x01") != "\x01")
            file.writeBool(mailSection, "requireencryption", m.requireEncryption);
        file.save(path);
        return succeeded(path);
    } catch (const std::exception &failure) {
        // The file stays as it was and the values in memory are kept.
        return failed(path, failure);
    }
}

platform::FileResult saveadvancedsettings() {
    const std::string path = settingsPath();
    try {
        IniFile file = openForWriting(path);
        const Tgolbal &g = golbal();
        file.writeInteger(mailSection, "savetime", g.mailset.savetime);
        file.writeInteger(pingSection, "datalength", g.datalength);
        file.writeInteger(pingSection, "interval", g.interval);
        // Written once it was turned on, so that files of users who never did stay as they were.
        if (g.everyInTurn || file.readString(pingSection, "everyinturn", "\x01") != "\x01")
            file.writeBool(pingSection, "everyinturn", g.everyInTurn);
        if (g.addressFamily != 0 || file.readString(pingSection, "addressfamily", "\x01") != "\x01")
            file.writeInteger(pingSection, "addressfamily", g.addressFamily);
        if (g.globalHotKeys || file.readString(pingSection, "globalhotkeys", "\x01") != "\x01")
            file.writeBool(pingSection, "globalhotkeys", g.globalHotKeys);
        // Written once it was turned off, so that files of users who never did stay as they were.
        if (!g.rememberList || file.readString(listSection, "remember", "\x01") != "\x01")
            file.writeBool(listSection, "remember", g.rememberList);
        if (g.historyDays != defaultHistoryDays || file.readString(historySection, "keepdays", "\x01") != "\x01")
            file.writeInteger(historySection, "keepdays", g.historyDays);
        file.save(path);
        // Names resolved from now on follow the family saved; -4 or -6 still win.
        setPreferredAddressFamily(familyNumbered(g.addressFamily));
        return succeeded(path);
    } catch (const std::exception &failure) {
        // The file stays as it was and the values in memory are kept.
        return failed(path, failure);
    }
}
