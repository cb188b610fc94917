#include "shell/traycontrol.h"

#include "engine/global_unit.h"
#include "shell/topfm.h"

#include <QMenu>
#include <QPixmap>
#include <QWidget>

namespace {

QAction *addnamed(QMenu *menu, const char *name, const QString &text) {
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

} // namespace

TrayControl::TrayControl(QWidget *window, Hooks hooks) : QObject(window), m_window(window), m_hooks(std::move(hooks)) {
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("popmu1"));
    m_ping = addnamed(m_menu, "stop2", QStringLiteral("Ping"));
    m_stop = addnamed(m_menu, "s1", QStringLiteral("Stop"));
    m_menu->addSeparator();
    m_exit = addnamed(m_menu, "Exit1", QStringLiteral("Exit"));
    connect(m_ping, &QAction::triggered, this, &TrayControl::pingAndRefresh);
    connect(m_stop, &QAction::triggered, this, &TrayControl::stopAndRefresh);
    connect(m_exit, &QAction::triggered, this, [this] { m_hooks.terminate(); });

    m_icon = new QSystemTrayIcon(window);
    m_icon->setObjectName(QStringLiteral("traydata"));
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayControl::activated);
}

void TrayControl::fill() {
    const bool running = m_hooks.running();
    m_pictureName = running ? QStringLiteral("GREENICO") : QStringLiteral("REDICO");
    const ImageData &data = running ? golbal().greenico : golbal().redico;
    QPixmap picture;
    picture.loadFromData(data.data(), static_cast<uint>(data.size()));
    m_picture = QIcon(picture);
    m_icon->setIcon(m_picture);
    if (m_hooks.filled)
        m_hooks.filled();
}

void TrayControl::refresh() {
    try {
        fill();
    } catch (...) {
    }
}

void TrayControl::hideToTray() {
    refresh();
    // Out of the minimized state first, so that showing the window again brings it back whole.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->hide();
    m_icon->show();
}

void TrayControl::restoreFromTray() {
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_icon->hide();
}

void TrayControl::pingAndRefresh() {
    m_hooks.ping();
    refresh();
}

void TrayControl::stopAndRefresh() {
    m_hooks.stop();
    refresh();
}

void TrayControl::activated(QSystemTrayIcon::ActivationReason reason) {
    // A left press; a double click has acted through its first press already.
    if (reason == QSystemTrayIcon::Trigger)
        restoreFromTray();
}

void TrayControl::sysCommand(int command) {
    switch (command) {
    case syscommand::minimize:
        hideToTray();
        break;
    case syscommand::restore:
        restoreFromTray();
        break;
    case syscommand::close:
        m_window->close(); // the window's close event runs the report path
        break;
    default:
        break;
    }
}
