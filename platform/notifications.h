#pragma once

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace platform {

// The "urgency" hint the service uses to decide how a notification is shown (critical ones stay
// until dismissed on most desktops).
enum class Urgency : unsigned char { low = 0, normal = 1, critical = 2 };

struct Notification {
    QString title;
    QString body;
    Urgency urgency = Urgency::normal;
    // The id of an earlier notification that this one replaces on the screen; 0 for none.
    quint32 replaces = 0;
};

// Shows `notification`. Never blocks: `done` runs later on the calling thread's event loop with
// true and the id the service gave it once the service has taken it, or false with the reason
// when there is no session bus, no notification service, or the service refused it.
void sendDesktopNotification(const Notification &notification,
                             std::function<void(bool shown, const QString &reason, quint32 id)> done = {});

// The same with the default urgency, replacing nothing.
void sendDesktopNotification(const QString &title, const QString &body,
                             std::function<void(bool shown, const QString &reason)> done = {});

} // namespace platform
