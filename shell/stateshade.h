#pragma once

// The worst state among the hosts as the tray icon and the mini window show it: green while
// every host answers, amber while one answers with losses or slowly, red while one is down or
// cannot be resolved.

#include <QColor>

enum class StateShade { green, amber, red };

// The lamp colours of the tray's pictures (resources/draw-pictures.sh).
inline QColor shadeColour(StateShade shade) {
    switch (shade) {
    case StateShade::amber:
        return QColor(0xf0, 0xa0, 0x00);
    case StateShade::red:
        return QColor(0xe0, 0x28, 0x28);
    case StateShade::green:
    default:
        return QColor(0x22, 0xc3, 0x3c);
    }
}
