#pragma once

// Helpers shared by the dialog tests: message boxes answered through the notice hook, and
// keys sent where the keyboard focus is.

#include "shell/notice.h"
#include "tests/gui/support/guisupport.h"

#include <QApplication>
#include <QList>
#include <QPair>
#include <QTest>
#include <QWidget>

// Each test class runs its slots with the arguments of the command line.
int runAddoneTests(int argc, char **argv);
int runAddmoreTests(int argc, char **argv);

// Shows `dialog` and waits until it has the keyboard.
[[nodiscard]] inline bool showActive(QWidget &dialog) {
    dialog.show();
    return QTest::qWaitForWindowActive(&dialog);
}

// A key pressed and released at the widget with the focus, as the keyboard would deliver it.
inline void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

inline QString focusName() {
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}
