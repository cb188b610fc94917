#pragma once

// The main window's auxiliary commands: the ".spl" file association, "Auto start", the user
// guide, the About box and the route tracer.

#include <QString>

#include <string>
#include <vector>

class QAction;
class QWidget;
class Taboutform;

class AuxCommands {
public:
    // `owner` owns the boxes; `autostart` is the "Auto start" check item; `folder` is searched
    // first for help.html and About.txt (ending in "/").
    AuxCommands(QWidget *owner, QAction *autostart, QString folder);

    void setProgramFolder(const QString &folder) { m_folder = folder; }
    const QString &programFolder() const { return m_folder; }

    // Writes the ".spl" association for this program; throws when it cannot be written.
    void registerFileType();
    // Checks "Auto start" when the desktop's auto-start entry exists.
    void checkAutostart();
    // Turns auto start over from the item's state; a failure says so and keeps the state.
    void toggleAutostart();
    // Opens help.html in the desktop's browser, or says that it is lost.
    void openHelp();
    // Shows a new About box; every box made so far stays listed.
    void showAbout();
    const std::vector<Taboutform *> &aboutBoxes() const { return m_aboutBoxes; }
    // Starts the route tracer toward `entry`; a failure passes without a word.
    void trace(const std::string &entry);

private:
    QWidget *m_owner;
    QAction *m_autostart;
    QString m_folder;
    std::vector<Taboutform *> m_aboutBoxes;
};
