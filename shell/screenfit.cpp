#include "shell/screenfit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Room for a title bar and borders, which a window manager adds outside the window's own
// geometry and which cannot be read before the window is shown.
constexpr int frameWidth = 8;
constexpr int frameHeight = 36;

const QScreen *screenOf(const QWidget *window) {
    if (const QScreen *own = window->screen())
        return own;
    return QGuiApplication::primaryScreen();
}

} // namespace

QSize roomOnScreen(const QWidget *window) {
    const QScreen *screen = screenOf(window);
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize free = screen->availableGeometry().size();
    return QSize(std::max(1, free.width() - frameWidth), std::max(1, free.height() - frameHeight));
}

void fitToScreen(QWidget *window, QSize wanted) {
    window->resize(wanted.boundedTo(roomOnScreen(window)));
    if (const QScreen *screen = screenOf(window)) {
        const QRect free = screen->availableGeometry();
        QRect placed(QPoint(0, 0), window->size());
        placed.moveCenter(free.center());
        // The top edge, with the menu, stays on the screen even where the window is larger.
        placed.moveTop(std::max(free.top() + frameHeight - frameWidth, placed.top()));
        placed.moveLeft(std::max(free.left(), placed.left()));
        window->move(placed.topLeft());
    }
}
