/*
 * Sizes and places a top-level window by taking the screen's free area, allowing for the frame,
 * then bounding the size and clamping the position.
 */
#include "shell/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

QRect freeArea(const QWidget *window, const QWidget *over) {
    const QScreen *on = over ? over->screen() : window->screen();
    if (!on)
        on = QGuiApplication::primaryScreen();
    return on ? on->availableGeometry() : QRect();
}

QMargins frameAround(const QWidget *window) {
    if (window->isVisible() && window->frameGeometry() != window->geometry()) {
        const QRect frame = window->frameGeometry();
        const QRect inner = window->geometry();
        return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                frame.bottom() - inner.bottom()};
    }
    return {0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 0, 0};
}

void fitToScreen(QWidget *window, QSize wanted) {
    const QRect room = freeArea(window);
    if (room.isEmpty()) {
        window->resize(wanted);
        return;
    }
    const QMargins frame = frameAround(window);
    // A free area of 1920 x 1040 with a frame 30 high at the top allows at most 1920 x 1010 for
    // the inside.
    window->resize(wanted.boundedTo(room.size().shrunkBy(frame)));
    // Centred, then moved as little as needed for the frame to lie on the screen: the top
    // edge, with the menu, stays on it even where the window is larger.
    const QSize outside = window->size().grownBy(frame);
    QRect placed(QPoint(0, 0), outside);
    placed.moveCenter(room.center());
    // right() is the last pixel inside, hence the + 1. The max() keeps the upper limit from
    // falling below the lower one, as std::clamp requires: in a room 1000 wide from 0, a window
    // held at 1200 by its minimum size gives max(0, -200) = 0 and sits at the left edge.
    const int x = std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() + 1 - outside.width()));
    const int y = std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() + 1 - outside.height()));
    window->move(x + frame.left(), y + frame.top());
}
