/*
 * Keeps a tray icon in step with the run state and the hosts' worst shade, and swaps the main
 * window for that icon and back. fill() asks the `running` hook and keeps the answer in
 * `m_filledRunning`; follow() works from that stored answer and looks up only the shade, so a
 * start or stop shows at the next refresh(). The menu's Ping and Stop therefore run their hook
 * first and refresh afterwards.
 */
#include "shell/traycontrol.h"

#include "engine/global_unit.h"
#include "platform/log.h"
#include "shell/objectnames.h"
#include "shell/topfm.h"

#include <QMenu>
#include <QPixmap>
#include <QWidget>

// The window is the parent of this object, the menu and the icon, so all three go with it.
// `terminate`, `ping`, `stop` and `running` are called without a check; `shade` and `filled` may
// be empty.
TrayControl::TrayControl(QWidget *window, Hooks hooks) : QObject(window), m_window(window), m_hooks(std::move(hooks)) {
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("popmu1"));
    m_ping = addNamed(m_menu, "stop2", QStringLiteral("&Ping"));
    m_stop = addNamed(m_menu, "s1", QStringLiteral("&Stop"));
    m_menu->addSeparator();
    m_exit = addNamed(m_menu, "Exit1", QStringLiteral("E&xit"));
    connect(m_ping, &QAction::triggered, this, &TrayControl::pingAndRefresh);
    connect(m_stop, &QAction::triggered, this, &TrayControl::stopAndRefresh);
    connect(m_exit, &QAction::triggered, this, [this] { m_hooks.terminate(); });

    m_icon = new QSystemTrayIcon(window);
    m_icon->setObjectName(QStringLiteral("traydata"));
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayControl::activated);
}

namespace {

// A stopped run shows the red picture whatever the shade, so it looks the same as a running one
// with a host in red.
QString pictureOf(bool running, StateShade shade) {
    if (!running)
        return QStringLiteral("REDICO");
    switch (shade) {
    case StateShade::amber:
        return QStringLiteral("AMBERICO");
    case StateShade::red:
        return QStringLiteral("REDICO");
    case StateShade::green:
    default:
        return QStringLiteral("GREENICO");
    }
}

} // namespace

void TrayControl::showPicture(const QString &name) {
    QPixmap picture;
    // The green and the red lamp are the global state's; the amber one comes from the resources.
    if (name == QStringLiteral("AMBERICO")) {
        picture.load(QStringLiteral(":/AMBERICO"));
    } else {
        const ImageData &data = name == QStringLiteral("GREENICO") ? golbal().greenico : golbal().redico;
        picture.loadFromData(data.data(), static_cast<uint>(data.size()));
    }
    m_pictureName = name;
    m_picture = QIcon(picture);
    m_icon->setIcon(m_picture);
}

void TrayControl::fill() {
    m_filledRunning = m_hooks.running();
    showPicture(pictureOf(m_filledRunning, m_hooks.shade ? m_hooks.shade() : StateShade::green));
    if (m_hooks.filled)
        m_hooks.filled();
}

void TrayControl::follow() {
    // An empty name means that fill() has set no picture yet. While the stored state is stopped
    // the name stays REDICO, so shade changes redraw nothing.
    if (m_pictureName.isEmpty() || !m_hooks.shade)
        return;
    const QString name = pictureOf(m_filledRunning, m_hooks.shade());
    if (name != m_pictureName)
        showPicture(name);
}

void TrayControl::refresh() {
    // A failure ends here, so hideToTray() still goes on to hide the window and show the icon.
    try {
        fill();
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the tray icon could not be refreshed");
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

// Other numbers, `syscommand::move` among them, are ignored.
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
