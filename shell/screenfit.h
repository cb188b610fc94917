#pragma once

// Placing a top-level window on the screen it opens on: the size it asks for where that fits,
// and never more than the screen's free area less the window manager's frame, so that its
// title, menu and bottom edge stay reachable at any scale factor.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// The free area of the screen that holds `over` (the window `window` opens over) or else
// `window`, the primary screen before either has one; empty without any screen.
QRect freeArea(const QWidget *window, const QWidget *over = nullptr);

// The window manager's frame around `window`: as measured once it is shown and framed, and
// before that a title bar's height above it.
QMargins frameAround(const QWidget *window);

// The size `wanted`, bounded by the free area less the frame, and centred there with the
// frame on the screen. Takes effect before the first show.
void fitToScreen(QWidget *window, QSize wanted);
