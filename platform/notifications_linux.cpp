#include "platform/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace platform {

void sendDesktopNotification(const QString &title, const QString &body,
                             std::function<void(bool shown, const QString &reason)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (done)
            done(false, QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    call << QStringLiteral("Tarnvik") << 0u << QStringLiteral("tarnvik") << title << body << QStringList()
         << QVariantMap() << -1;
    // A bounded wait for the answer, on the event loop: a stuck service delays nothing else.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, done](QDBusPendingCallWatcher *) {
        const QDBusPendingReply<uint> reply = *watcher;
        if (done) {
            if (reply.isError())
                done(false, reply.error().name() + QStringLiteral(": ") + reply.error().message());
            else
                done(true, {});
        }
        watcher->deleteLater();
    });
}

} // namespace platform
