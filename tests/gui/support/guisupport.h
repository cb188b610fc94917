#pragma once

// Shared by the window tests: message boxes taken through the notice hook, and the check of
// one control of a laid-out window against a row of a layout table.

#include "shell/notice.h"

#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTest>
#include <QWidget>

// A menu entry's text as shown: without its mnemonic marker ("&File" shows "File"; "&&" shows "&").
inline QString shownText(const QString &text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

// The key of a text's mnemonic, lower case; a null character when it has none.
inline QChar mnemonicOf(const QString &text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i;
    }
    return {};
}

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

// Starts the tests' SMTP server (`script`, tests/core/smtp_server.py) keeping its mail in
// `folder` and taking the login `user` / `password`; returns the port it listens on, or 0 with
// `error` saying why.
inline long startSmtpServer(QProcess &server, const QString &script, const QString &folder, const QString &user,
                            const QString &password, QString &error) {
    server.setProgram(QStringLiteral("/usr/bin/python3"));
    server.setArguments({QStringLiteral("-B"), script, folder, user, password});
    server.start();
    if (!server.waitForStarted()) {
        error = QStringLiteral("cannot start /usr/bin/python3");
        return 0;
    }
    QByteArray line;
    while (!line.contains('\n') && server.waitForReadyRead(30'000))
        line += server.readAllStandardOutput();
    if (!line.startsWith("PORT ")) {
        error = QStringLiteral("the SMTP test server did not start (python3-aiosmtpd?)");
        return 0;
    }
    return line.mid(5).trimmed().toLong();
}

// The control `name` of `window` has `geometry`, and its caption (a label's or button's text,
// a group box's title) is `caption`. Fails the running test otherwise; the caller returns when
// QTest::currentTestFailed() says so.
inline void checkControl(const QWidget &window, const QString &name, const QString &caption, const QRect &geometry) {
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(QStringLiteral("no control named ") + name));
    QCOMPARE(widget->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), caption);
    if (auto *push = qobject_cast<QPushButton *>(widget))
        QCOMPARE(push->text(), caption);
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), caption);
}
