/*
 * Sends a notification as an asynchronous Notify call on the session bus and reports the outcome
 * through the caller's callback. The short overload fills in a Notification and passes it to the
 * full one. A watcher object carries the call from sending to answer, so the calling thread needs
 * a running event loop to hear the result.
 */
#include "platform/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace platform {

void sendDesktopNotification(const Notification &notification,
                             std::function<void(bool shown, const QString &reason, quint32 id)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (done)
            done(false, QStringLiteral("no session bus: %1").arg(bus.lastError().message()), 0);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The urgency hint is a byte ("y") on the bus.
    QVariantMap hints;
    // The cast fixes the type on the bus: a plain int would travel as "i" instead.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notification.urgency)));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    call << QStringLiteral("Tarnvik") << static_cast<uint>(notification.replaces) << QStringLiteral("tarnvik")
         << notification.title << notification.body << QStringList() << hints << -1;
    // A bounded wait for the answer, on the event loop: a stuck service delays nothing else.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The watcher has no parent and must outlive this function, so the lambda holds it and a copy
    // of done until the answer comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, done](QDBusPendingCallWatcher *) {
        const QDBusPendingReply<uint> reply = *watcher;
        if (done) {
            // Also true when the 5000 ms run out or the answer is not a single unsigned integer,
            // so value() is read only from a proper id.
            if (reply.isError())
                done(false, reply.error().name() + QStringLiteral(": ") + reply.error().message(), 0);
            else
                done(true, {}, reply.value());
        }
        // Deletion waits for the event loop because the watcher is still emitting this signal.
        watcher->deleteLater();
    });
}

void sendDesktopNotification(const QString &title, const QString &body,
                             std::function<void(bool shown, const QString &reason)> done) {
    Notification notification;
    notification.title = title;
    notification.body = body;
    // This wrapper is never empty, even around an empty done, so the full overload's check cannot
    // stand in for the one inside.
    sendDesktopNotification(notification, [done = std::move(done)](bool shown, const QString &reason, quint32) {
        if (done)
            done(shown, reason);
    });
}

} // namespace platform
