// Desktop notifications against a real session bus (a private dbus-daemon) with a recording
// notification service, without a service, and without a bus.

#include "platform/notifications.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The answer to one notification. `finished` tells "no answer came" from "the answer was not
// shown", since `shown` is false in both cases.
struct Outcome {
    bool finished = false;
    bool shown = false;
    QString reason;
};

// Sends one notification and runs the event loop until its answer arrives.
Outcome notify(const QString &title, const QString &body) {
    // The callback fills this local by reference while the wait below runs the event loop. The
    // result of that wait is dropped: after 10 seconds without an answer both flags are still
    // false, and the callers check them.
    Outcome outcome;
    platform::sendDesktopNotification(title, body, [&outcome](bool shown, const QString &reason) {
        outcome.finished = true;
        outcome.shown = shown;
        outcome.reason = reason;
    });
    (void)QTest::qWaitFor([&outcome] { return outcome.finished; }, 10000);
    return outcome;
}

} // namespace

// A process has one session bus address, so a test skips itself unless the environment it needs is
// set up, and covering all the cases takes more than one run. Order matters on the private bus:
// the test without a service comes first, and the later ones stop their recorder before they end.
class NotificationsTest : public QObject {
    Q_OBJECT
private slots:
    void withoutAServiceItIsReportedNotShown() {
        // On an ordinary desktop the session's own notification service could answer, and the
        // result would depend on the machine.
        if (qEnvironmentVariableIsEmpty("TARNVIK_PRIVATE_BUS"))
            QSKIP("needs the private session bus of the test command");
        const Outcome outcome = notify(QStringLiteral("t"), QStringLiteral("b"));
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.shown);
        // ServiceUnknown is part of the D-Bus error name for a call to a bus name that nobody
        // owns, so this shows that the bus was reached and just the service was absent.
        QVERIFY2(outcome.reason.contains(QStringLiteral("ServiceUnknown")), qPrintable(outcome.reason));
    }

    void theServiceReceivesTitleAndBody() {
        if (qEnvironmentVariableIsEmpty("TARNVIK_PRIVATE_BUS"))
            QSKIP("needs the private session bus of the test command");
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("calls"));
        QProcess service;
        // TARNVIK_NOTIFY_RECORDER comes from the build and has to be a string literal for
        // QStringLiteral to accept it. The recorder gets the path of the file in which it notes
        // the calls.
        service.start(QStringLiteral(TARNVIK_NOTIFY_RECORDER), {record});
        // Nothing is sent before the recorder has printed "ready"; an earlier notification could
        // find no service on the bus.
        QVERIFY(service.waitForReadyRead(10000));
        QCOMPARE(service.readLine().trimmed(), QByteArray("ready"));

        // The arrow, the quotes and the semicolon check that the text arrives unchanged, including
        // characters outside ASCII.
        const QString body = QStringLiteral("198.18.1.2: up \u2192 down at 21:44:02; \"quoted\"");
        const Outcome outcome = notify(QStringLiteral("Tarnvik: 198.18.1.2 is down"), body);
        QVERIFY2(outcome.shown, qPrintable(outcome.reason));
        QFile calls(record);
        QVERIFY(calls.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        // The fields are split by tabs. After title, body and "Tarnvik" come the replaced id (0,
        // none), the urgency as a byte (1, normal, though none was given) and the id handed out
        // (1).
        QCOMPARE(lines[0],
                 QStringLiteral("Tarnvik: 198.18.1.2 is down\t") + body + QStringLiteral("\tTarnvik\t0\t1:uchar\t1"));
        // Stopped and waited for, so that the next test can start a recorder of its own on the
        // same bus.
        service.kill();
        service.waitForFinished();
    }

    // The urgency goes as the byte the service reads, and a notification given the id of an
    // earlier one replaces it instead of stacking beside it.
    void urgencyAndReplacementReachTheService() {
        if (qEnvironmentVariableIsEmpty("TARNVIK_PRIVATE_BUS"))
            QSKIP("needs the private session bus of the test command");
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("calls"));
        QProcess service;
        service.start(QStringLiteral(TARNVIK_NOTIFY_RECORDER), {record});
        QVERIFY(service.waitForReadyRead(10000));
        QCOMPARE(service.readLine().trimmed(), QByteArray("ready"));

        struct Step {
            const char *title;
            platform::Urgency urgency;
            bool replacesFirst;
            const char *recorded; // replaces_id, urgency, id as the service saw them
        };
        // A new recorder counts ids from 1, so a gets 1 and b gets 2. Both later steps name id 1
        // as replaced and get 1 back, although b was sent in between.
        const Step steps[] = {
            {"a is down", platform::Urgency::critical, false, "0\t2:uchar\t1"},
            {"b is down", platform::Urgency::critical, false, "0\t2:uchar\t2"},
            {"a is up", platform::Urgency::normal, true, "1\t1:uchar\t1"},
            {"a is degraded", platform::Urgency::low, true, "1\t0:uchar\t1"},
        };
        // Zero stands for "no id yet", and passed in `replaces` it asks for a new notification.
        quint32 first = 0;
        for (const Step &step : steps) {
            platform::Notification notification;
            notification.title = QString::fromUtf8(step.title);
            notification.body = QStringLiteral("body");
            notification.urgency = step.urgency;
            notification.replaces = step.replacesFirst ? first : 0;
            bool finished = false;
            bool shown = false;
            quint32 id = 0;
            platform::sendDesktopNotification(notification, [&](bool ok, const QString &, quint32 given) {
                finished = true;
                shown = ok;
                id = given;
            });
            QVERIFY(QTest::qWaitFor([&finished] { return finished; }, 10000));
            QVERIFY(shown);
            // Set by the first step alone, so it keeps the id of "a is down" for the later steps
            // to replace.
            if (first == 0)
                first = id;
            // A replacing step has to be given the first id again; the ids of the other steps are
            // checked in the recorded lines below.
            QCOMPARE(id, step.replacesFirst ? first : id);
        }
        QFile calls(record);
        QVERIFY(calls.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), static_cast<qsizetype>(std::size(steps)));
        // Each step waited for its answer before the next was sent, so line i of the record
        // belongs to step i.
        for (std::size_t i = 0; i < std::size(steps); ++i)
            QCOMPARE(lines[static_cast<qsizetype>(i)], QString::fromUtf8(steps[i].title) +
                                                           QStringLiteral("\tbody\tTarnvik\t") +
                                                           QString::fromUtf8(steps[i].recorded));
        service.kill();
        service.waitForFinished();
    }

    void withoutABusNothingFails() {
        // This address points to a socket that doesn't exist, so connecting fails. The failure
        // still has to arrive through the callback, with some reason given; its wording is left
        // open.
        if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") != QStringLiteral("unix:path=/nonexistent/bus"))
            QSKIP("run by the test command with a session bus address that leads nowhere");
        const Outcome outcome = notify(QStringLiteral("t"), QStringLiteral("b"));
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.shown);
        QVERIFY(!outcome.reason.isEmpty());
    }
};

// The guiless variant creates a QCoreApplication: the event loop that delivers the answers is
// there, and no display is needed.
QTEST_GUILESS_MAIN(NotificationsTest)
#include "notifications_test.moc"
