#include "settings/settingsfile.h"

#include "engine/global_unit.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "settings/inifile.h"
#include "settings/smtppassword.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr std::int32_t defaultdatalength = 8;
constexpr std::int32_t defaultinterval = 3;

std::string &chosenpath() {
    static std::string path;
    return path;
}

// The file as it stands, or an empty new one when there is none yet; throws when it is there
// but cannot be read, so that a write never replaces a file it could not read.
IniFile openforwriting(const std::string &path) {
    // The configuration folder may not exist yet on a first save.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        platform::makefolders(path.substr(0, slash));
    std::optional<IniFile> file = IniFile::load(path);
    return file ? std::move(*file) : IniFile{};
}

} // namespace

std::string programfolder() {
    return platform::programfolder();
}

void setsettingspath(const std::string &path) {
    chosenpath() = path;
}

std::string settingspath() {
    if (!chosenpath().empty())
        return chosenpath();
    // A portable copy keeps its settings beside itself; every other copy, an installed one
    // above all, keeps them in the user's configuration folder.
    const std::string folder = programfolder();
    const std::string beside = folder + settingsfilename;
    if (!folder.empty() && platform::isfile(beside) && platform::folderwritable(folder))
        return beside;
    return platform::userconfigfolder() + "/tarnvik/" + settingsfilename;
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
void keeppassword(IniFile &file, const std::string &path, const std::string &option2) {
    if (option2.empty() && passwordStore() && !storedPasswordKnown(std::chrono::milliseconds(0))) {
        tlog::warning(tlog::Category::settings,
                      "the SMTP password in the secret store could not be read; it is left as it is");
        return;
    }
    std::string reason;
    const bool stored = keepPasswordInStore(path, option2, reason);
    if (stored && !option2.empty()) {
        file.removeKey(mailsection, "option2");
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
    file.writeString(mailsection, "option2", option2);
}

} // namespace

platform::FileResult loadsettings() {
    Tgolbal &g = golbal();
    const std::string path = settingspath();
    try {
        const std::optional<IniFile> file = IniFile::load(path);
        if (!file) {
            // No settings, no login: nothing to read from the store either.
            beginPasswordRead(path, true);
            g.mailset = Tmailsetting{};
            g.mailset.authentication = true;
            g.datalength = defaultdatalength;
            g.interval = defaultinterval;
            g.everyinturn = false;
            g.globalhotkeys = false;
            g.rememberlist = true;
            return succeeded(path);
        }
        Tmailsetting &m = g.mailset;
        m.smtpserver = file->readString(mailsection, "smtpserver", "");
        m.sendfrom = file->readString(mailsection, "sendfrom", "");
        m.sendto = file->readString(mailsection, "sendto", "");
        m.subject = file->readString(mailsection, "subject", "");
        m.emailtext = file->readString(mailsection, "emailtext", "");
        m.sendsetting = file->readString(mailsection, "sendsetting", "");
        m.option1 = file->readString(mailsection, "option1", "");
        // A password in the file wins; without one it comes from the secret store, when there is one.
        m.option2 = file->readString(mailsection, "option2", "");
        beginPasswordRead(path, file->hasKey(mailsection, "option2"),
                          file->readBool(mailsection, "authentication", true));
        m.authentication = file->readBool(mailsection, "authentication", true);
        m.requireencryption = file->readBool(mailsection, "requireencryption", false);
        g.datalength = file->readInteger(pingsection, "datalength", defaultdatalength);
        g.interval = file->readInteger(pingsection, "interval", defaultinterval);
        g.everyinturn = file->readBool(pingsection, "everyinturn", false);
        g.globalhotkeys = file->readBool(pingsection, "globalhotkeys", false);
        m.savetime = file->readInteger(mailsection, "savetime", 0);
        g.rememberlist = file->readBool(listsection, "remember", true);
        return succeeded(path);
    } catch (const std::exception &failure) {
        // The file is there but could not be read: start from fixed values, authentication off.
        beginPasswordRead(path, true);
        g.mailset = Tmailsetting{};
        g.mailset.authentication = false;
        g.datalength = defaultdatalength;
        g.interval = defaultinterval;
        g.everyinturn = false;
        g.globalhotkeys = false;
        g.rememberlist = true;
        return failed(path, failure);
    }
}

platform::FileResult savemailsettings() {
    const std::string path = settingspath();
    try {
        IniFile file = openforwriting(path);
        const Tmailsetting &m = golbal().mailset;
        file.writeString(mailsection, "smtpserver", m.smtpserver);
        file.writeString(mailsection, "sendfrom", m.sendfrom);
        file.writeString(mailsection, "sendto", m.sendto);
        file.writeString(mailsection, "subject", m.subject);
        file.writeString(mailsection, "emailtext", m.emailtext);
        file.writeString(mailsection, "sendsetting", m.sendsetting);
        file.writeString(mailsection, "option1", m.option1);
        keeppassword(file, path, m.option2);
        file.writeBool(mailsection, "authentication", m.authentication);
        // Written once it was turned on, so that files of users who never did stay as they were.
        if (m.requireencryption || file.readString(mailsection, "requireencryption", "\x01") != "\x01")
            file.writeBool(mailsection, "requireencryption", m.requireencryption);
        file.save(path);
        return succeeded(path);
    } catch (const std::exception &failure) {
        // The file stays as it was and the values in memory are kept.
        return failed(path, failure);
    }
}

platform::FileResult saveadvancedsettings() {
    const std::string path = settingspath();
    try {
        IniFile file = openforwriting(path);
        const Tgolbal &g = golbal();
        file.writeInteger(mailsection, "savetime", g.mailset.savetime);
        file.writeInteger(pingsection, "datalength", g.datalength);
        file.writeInteger(pingsection, "interval", g.interval);
        // Written once it was turned on, so that files of users who never did stay as they were.
        if (g.everyinturn || file.readString(pingsection, "everyinturn", "\x01") != "\x01")
            file.writeBool(pingsection, "everyinturn", g.everyinturn);
        if (g.globalhotkeys || file.readString(pingsection, "globalhotkeys", "\x01") != "\x01")
            file.writeBool(pingsection, "globalhotkeys", g.globalhotkeys);
        // Written once it was turned off, so that files of users who never did stay as they were.
        if (!g.rememberlist || file.readString(listsection, "remember", "\x01") != "\x01")
            file.writeBool(listsection, "remember", g.rememberlist);
        file.save(path);
        return succeeded(path);
    } catch (const std::exception &failure) {
        // The file stays as it was and the values in memory are kept.
        return failed(path, failure);
    }
}
