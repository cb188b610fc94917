#pragma once

// Helpers shared by the dialog tests: message boxes answered through the notice hook, and
// keys sent where the keyboard focus is.

#include "shell/notice.h"

#include <QApplication>
#include <QList>
#include <QPair>
#include <QTest>
#include <QWidget>

// Each test class runs its slots with the arguments of the command line.
int runAddoneTests(int argc, char **argv);
int runAddmoreTests(int argc, char **argv);

using Notices = QList<QPair<QString, QString>>; // (title, text) of every message, in order

// Takes every message instead of showing a box while it lives.
class NoticeLog {
public:
    NoticeLog() {
        setNoticeHook([this](const QString &title, const QString &text) { m_notices.append({title, text}); });
    }
    ~NoticeLog() { setNoticeHook({}); }
    NoticeLog(const NoticeLog &) = delete;
    NoticeLog &operator=(const NoticeLog &) = delete;

    const Notices &notices() const { return m_notices; }

private:
    Notices m_notices;
};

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
