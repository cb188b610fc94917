#pragma once

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus.

#include <QString>

#include <functional>

namespace platform {

// Shows a notification with `title` and `body`. Never blocks: `done` runs later on the calling
// thread's event loop with true once the service has taken it, or false with the reason when
// there is no session bus, no notification service, or the service refused it.
void sendDesktopNotification(const QString &title, const QString &body,
                             std::function<void(bool shown, const QString &reason)> done = {});

} // namespace platform
