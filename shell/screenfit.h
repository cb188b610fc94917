#pragma once

// Sizing a top-level window to the screen it opens on: the size it asks for where that fits,
// and never more than the screen's free area less room for the window manager's frame, so
// that its title, menu and bottom edge stay reachable at any scale factor.

#include <QSize>

class QWidget;

// The size `wanted`, bounded by the available area of `window`'s screen (the primary screen
// before it has one), and centred there. Takes effect before the first show.
void fitToScreen(QWidget *window, QSize wanted);

// The largest size a window may take on the screen that holds `window`, frame allowed for.
QSize roomOnScreen(const QWidget *window);
