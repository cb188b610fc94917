#include "settings/settingsfile.h"

#include "engine/global_unit.h"
#include "platform/paths.h"
#include "settings/inifile.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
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

void loadsettings() {
    Tgolbal &g = golbal();
    try {
        const std::optional<IniFile> file = IniFile::load(settingspath());
        if (!file) {
            g.mailset = Tmailsetting{};
            g.mailset.authentication = true;
            g.datalength = defaultdatalength;
            g.interval = defaultinterval;
            return;
        }
        Tmailsetting &m = g.mailset;
        m.smtpserver = file->readString(mailsection, "smtpserver", "");
        m.sendfrom = file->readString(mailsection, "sendfrom", "");
        m.sendto = file->readString(mailsection, "sendto", "");
        m.subject = file->readString(mailsection, "subject", "");
        m.emailtext = file->readString(mailsection, "emailtext", "");
        m.sendsetting = file->readString(mailsection, "sendsetting", "");
        m.option1 = file->readString(mailsection, "option1", "");
        m.option2 = file->readString(mailsection, "option2", "");
        m.authentication = file->readBool(mailsection, "authentication", true);
        g.datalength = file->readInteger(pingsection, "datalength", defaultdatalength);
        g.interval = file->readInteger(pingsection, "interval", defaultinterval);
        m.savetime = file->readInteger(mailsection, "savetime", 0);
    } catch (const std::exception &) {
        // The file is there but could not be read: start from fixed values, authentication off.
        g.mailset = Tmailsetting{};
        g.mailset.authentication = false;
        g.datalength = defaultdatalength;
        g.interval = defaultinterval;
    }
}

void savemailsettings() {
    try {
        const std::string path = settingspath();
        IniFile file = openforwriting(path);
        const Tmailsetting &m = golbal().mailset;
        file.writeString(mailsection, "smtpserver", m.smtpserver);
        file.writeString(mailsection, "sendfrom", m.sendfrom);
        file.writeString(mailsection, "sendto", m.sendto);
        file.writeString(mailsection, "subject", m.subject);
        file.writeString(mailsection, "emailtext", m.emailtext);
        file.writeString(mailsection, "sendsetting", m.sendsetting);
        file.writeString(mailsection, "option1", m.option1);
        file.writeString(mailsection, "option2", m.option2);
        file.writeBool(mailsection, "authentication", m.authentication);
        file.save(path);
    } catch (const std::exception &) {
        // Not reported; the file stays as it was and the values in memory are kept.
    }
}

void saveadvancedsettings() {
    try {
        const std::string path = settingspath();
        IniFile file = openforwriting(path);
        const Tgolbal &g = golbal();
        file.writeInteger(mailsection, "savetime", g.mailset.savetime);
        file.writeInteger(pingsection, "datalength", g.datalength);
        file.writeInteger(pingsection, "interval", g.interval);
        file.save(path);
    } catch (const std::exception &) {
        // Not reported; the file stays as it was and the values in memory are kept.
    }
}
