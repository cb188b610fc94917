#pragma once

// What the main window's parts (mainfm.cpp, mainlayout.cpp, runcontroller.cpp, startup.cpp)
// share among themselves; not for use elsewhere.

#include "monitor/alertcenter.h"
#include "platform/log.h"
#include "shell/stateshade.h"

namespace mainparts {

constexpr int toolBarPictures = 7; // the tool bar's pictures in the strip
constexpr int pictureSize = 16;    // each square, in pixels

// Runs one start-up step; an error ends that step only.
template <typename Step> void guarded(Step step) {
    try {
        step();
    } catch (...) {
        tlog::caught(tlog::Category::monitor, "a step of the window failed");
    }
}

// The shade the tray and the mini window show for the hosts' worst state.
inline StateShade shadeOf(AlertCenter::Overall overall) {
    switch (overall) {
    case AlertCenter::Overall::amber:
        return StateShade::amber;
    case AlertCenter::Overall::red:
        return StateShade::red;
    case AlertCenter::Overall::green:
    default:
        return StateShade::green;
    }
}

} // namespace mainparts
