#pragma once

// How a host's state shows in the list on its black ground: a colour for the row's text and a
// small icon in the first column, so that colour is not the only sign. The colours were
// chosen with tools/state-colours.py to stay apart for protanopia, deuteranopia and
// tritanopia and readable on black.

#include "engine/hoststate.h"

#include <QColor>
#include <QIcon>
#include <QString>

namespace statepaint {

// Item data role holding the row's state as an int (HostState): HostTableModel::StateRole.
inline constexpr int stateRole = Qt::UserRole + 40;

QColor colour(HostState state);
// "ring", "disc", "triangle", "cross" or "question": what the icon shows.
QString iconName(HostState state);
QIcon icon(HostState state);
// Draws every icon now, so that none is drawn while the run goes on.
void prepareIcons();

} // namespace statepaint
