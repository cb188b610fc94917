#include "shell/auxcommands.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "shell/aboutfm.h"
#include "shell/datafiles.h"
#include "shell/notice.h"
#include "shell/shellhooks.h"

#include <QAction>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

AuxCommands::AuxCommands(QWidget *owner, QAction *autostart, QString folder)
    : m_owner(owner), m_autostart(autostart), m_folder(std::move(folder)) {}

void AuxCommands::registerFileType() {
    if (!desktopHooks().registerfiletype(platform::programPath()))
        throw std::runtime_error("the file association could not be written");
}

void AuxCommands::checkAutostart() {
    m_autostart->setChecked(desktopHooks().autostartExists());
}

void AuxCommands::toggleAutostart() {
    const bool wason = m_autostart->isChecked();
    m_autostart->setChecked(!wason);
    bool done = false;
    try {
        done = desktopHooks().setAutostart(!wason, platform::programPath());
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the autostart entry could not be changed");
        done = false;
    }
    if (!done) {
        showNotice(m_owner, QStringLiteral("Tarnvik"), QStringLiteral("Fail to modify the setting"));
        m_autostart->setChecked(wason);
    }
}

void AuxCommands::openHelp() {
    const QString path = dataFilePath(m_folder, QStringLiteral("help.html"));
    if (QFileInfo(path).isFile())
        openDocument(QUrl::fromLocalFile(path));
    else
        showNotice(m_owner, QStringLiteral("Notice"), QStringLiteral("Help file is lost"));
}

void AuxCommands::showAbout() {
    Taboutform *box = nullptr;
    try {
        box = new Taboutform(m_owner, m_folder);
        box->show();
        m_aboutBoxes.push_back(box);
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the About box could not be shown");
        delete box;
    }
}

void AuxCommands::trace(const std::string &entry) {
    try {
        startTrace(entry);
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the route trace could not start");
    }
}
