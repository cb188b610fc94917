#pragma once

// The main window's notification-area icon and its menu, hiding the window into it and bringing
// it back, and the system commands (minimize, restore, close) that lead there. The window
// hands in its run control and the program's end.
//
// The icon is red while monitoring is stopped; while it runs, it shows the worst state among
// the hosts: green, amber or red. The run state is taken when the icon is filled (when it is
// added, and after Ping and Stop from the tray, the keys or the mini window); the hosts' state
// is followed as it changes.

#include "shell/stateshade.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;
class QWidget;

class TrayControl : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void()> ping;        // Start
        std::function<void()> stop;        // Stop
        std::function<void()> terminate;   // ends the program without a report
        std::function<bool()> running;     // the run is on: the hosts' state, else the red icon
        std::function<StateShade()> shade; // the worst state among the hosts
        std::function<void()> filled;      // the icon was filled: its tooltip may follow
    };

    // `window` is the main window the icon stands for; it parents the icon and the menu.
    TrayControl(QWidget *window, Hooks hooks);

    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }
    QAction *pingAction() const { return m_ping; } // "Ping"
    QAction *stopAction() const { return m_stop; } // "Stop"
    QAction *exitAction() const { return m_exit; } // "Exit"
    // The picture the icon shows, and its name ("GREENICO", "AMBERICO" or "REDICO", empty before
    // the first fill).
    const QIcon &picture() const { return m_picture; }
    const QString &pictureName() const { return m_pictureName; }

    // Fills the icon with the picture of the run state; a failure leaves it as it was.
    void refresh();
    // Shows the hosts' state as it is now, with the run state of the last fill; nothing before
    // the first fill.
    void follow();
    void hideToTray();
    void restoreFromTray();
    // Start or Stop from the tray or a key: the command, then the icon follows the run state.
    void pingAndRefresh();
    void stopAndRefresh();
    // The icon's mouse: a left press restores the window (the menu is Qt's own).
    void activated(QSystemTrayIcon::ActivationReason reason);
    // A system command by its value (shell/topfm.h): minimize, restore and close; others are ignored.
    void sysCommand(int command);

private:
    void fill();
    void showPicture(const QString &name);

    QWidget *m_window;
    Hooks m_hooks;
    QMenu *m_menu;
    QAction *m_ping;
    QAction *m_stop;
    QAction *m_exit;
    QSystemTrayIcon *m_icon;
    QIcon m_picture;
    QString m_pictureName;
    bool m_filledRunning = false; // the run state at the last fill
};
