#pragma once

// Whether the window can be shown at all, asked before the window system is opened: the
// window system aborts the process when it finds no display.

#include <string>

namespace platform {

// Empty when the window platform in use (QT_QPA_PLATFORM, else the desktop's) can be reached,
// or needs no display (offscreen, say); otherwise a short phrase saying what is missing, such as
// "no display (DISPLAY and WAYLAND_DISPLAY are not set)".
std::string missingDisplay();

} // namespace platform
