#pragma once

// Keeping a window out of the desktop's task bar.

namespace platform {

// Asks the window manager to show no task-bar entry for the top-level window `window` (a
// native window id), leaving the window otherwise as it is. Does nothing where there is no X
// server.
void hideTaskbarButton(unsigned long window);

} // namespace platform
