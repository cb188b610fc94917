// The alert centre on the user-interface thread: states from request outcomes, the events it
// logs and appends to events.csv, and the alerts raised for them, with recorded outlets and
// with the real notification path when no notification service exists.

#include "monitor/alertcenter.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

class AlertsTest : public QObject {
    Q_OBJECT

    struct Recorder {
        std::vector<std::string> calls;
        // The lambdas hold a pointer to this Recorder, so it must stay in place, neither moved nor
        // destroyed, while the centre can still raise an alert.
        AlertOutlets outlets() {
            AlertOutlets outlets;
            outlets.notify = [this](const std::string &title, const std::string &) {
                calls.push_back("notify " + title);
            };
            outlets.sound = [this] { calls.push_back("sound"); };
            outlets.mail = [this](const std::string &subject, const std::string &) {
                calls.push_back("mail " + subject);
            };
            outlets.run = [this](const std::vector<std::string> &argv) { calls.push_back("run " + argv.at(2)); };
            return outlets;
        }
    };

    // Turns on all four outlets, with a mail for each alert. Under a Recorder the command is noted
    // and not started, so /bin/true merely fills the place of a path.
    static AlertSettings everyOutlet() {
        AlertSettings settings;
        settings.choices = AlertChoices{true, true, true, MailMode::eachChange, "/bin/true"};
        return settings;
    }

private slots:
    void aHostSwitchedOffAndOnGivesOneDownAndOneUpAlert() {
        QTemporaryDir folder;
        // Nothing creates data/tarnvik here, so the file can appear only if the missing folders
        // are made along the way.
        const QString csv = folder.filePath(QStringLiteral("data/tarnvik/events.csv"));
        AlertCenter center(csv);
        center.setSettings(everyOutlet());
        Recorder recorder;
        center.setOutlets(recorder.outlets());

        for (int i = 0; i < 5; ++i)
            center.replied("198.18.1.2", 0.2);
        QCOMPARE(center.state("198.18.1.2"), HostState::Up);
        QCOMPARE(center.overall(), AlertCenter::Overall::green);
        QVERIFY(recorder.calls.empty());

        // Three misses in a row bring the host down. The steps on the way raise nothing: the list
        // holds one set of four calls, not two or three.
        for (int i = 0; i < 3; ++i)
            center.unanswered("198.18.1.2");
        QCOMPARE(center.state("198.18.1.2"), HostState::Down);
        QCOMPARE(center.overall(), AlertCenter::Overall::red);
        QCOMPARE(center.upCount(), 0);
        const std::vector<std::string> down{"notify Tarnvik: 198.18.1.2 is down", "sound",
                                            "mail Tarnvik: 198.18.1.2 is down", "run down"};
        QCOMPARE(recorder.calls, down);

        recorder.calls.clear();
        center.replied("198.18.1.2", 0.3);
        QCOMPARE(center.state("198.18.1.2"), HostState::Down); // one reply is not enough
        center.replied("198.18.1.2", 0.3);
        // Two replies end the Down state, but whether in Up or Degraded is left open, so the
        // expected command text below is built from the state itself.
        QVERIFY(isReplying(center.state("198.18.1.2")));
        QCOMPARE(recorder.calls.size(), 4u);
        QVERIFY(recorder.calls.front().find("198.18.1.2 is ") != std::string::npos);
        QCOMPARE(recorder.calls.back(), std::string("run ") + hostStateName(center.state("198.18.1.2")));

        // Every change is in the log and in the file, up and degraded included; the file is
        // written once the event loop runs.
        QVERIFY(center.log().events().size() >= 3);
        QTRY_VERIFY(QFile::exists(csv));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.first(), QByteArray("time,host,from,to,last time (ms),loss (%)\r"));
        // Splitting leaves the header in front and an empty piece after the last line break, hence
        // the 2: three events give five pieces.
        QCOMPARE(lines.size() - 2, static_cast<qsizetype>(center.log().events().size()));
    }

    void theTickRunsOnlyWhileADigestWaits() {
        QTemporaryDir folder;
        AlertCenter center(folder.filePath(QStringLiteral("events.csv")));
        Recorder recorder;
        center.setOutlets(recorder.outlets());
        for (const MailMode mode : {MailMode::eachChange, MailMode::digest}) {
            AlertSettings settings;
            settings.choices = AlertChoices{false, false, true, mode, ""};
            center.setSettings(settings);
            const std::string host = mode == MailMode::digest ? "198.18.1.3" : "198.18.1.2";
            for (int i = 0; i < 5; ++i)
                center.replied(host, 0.2);
            // Nothing waits: the program is not woken every second.
            QVERIFY(!center.ticking());
            for (int i = 0; i < 3; ++i)
                center.unanswered(host);
            QCOMPARE(center.state(host), HostState::Down);
            // A change mailed at once leaves nothing waiting; one kept for the digest waits for
            // its minute, and the tick that sends it must run.
            QCOMPARE(center.ticking(), mode == MailMode::digest);
        }
        QCOMPARE(recorder.calls, (std::vector<std::string>{"mail Tarnvik: 198.18.1.2 is down"}));
        center.flush();
        QCOMPARE(recorder.calls.size(), std::size_t{2});
    }

    void degradedIsAmberAndLoggedWithoutAnAlert() {
        AlertCenter center({});
        center.setSettings(everyOutlet());
        Recorder recorder;
        center.setOutlets(recorder.outlets());
        center.replied("a", 1);
        center.replied("b", 1);
        // One miss after one reply is enough for Degraded, which still counts as up: upCount stays
        // 2.
        center.unanswered("b");
        QCOMPARE(center.state("b"), HostState::Degraded);
        QCOMPARE(center.overall(), AlertCenter::Overall::amber);
        QCOMPARE(center.upCount(), 2);
        QCOMPARE(center.hostCount(), 2);
        QVERIFY(recorder.calls.empty());
        // The one event is b going from Up to Degraded; the first replies of a and b are not
        // logged.
        QCOMPARE(center.log().events().size(), 1u);
        center.forget("b");
        QCOMPARE(center.overall(), AlertCenter::Overall::green);
    }

    void withoutANotificationServiceTheEventStaysAndNothingFails() {
        // The real outlets: no session bus answers, so the notification is reported as not shown.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        AlertCenter center({});
        AlertSettings settings;
        settings.choices.notify = true;
        center.setSettings(settings);
        QSignalSpy failed(&center, &AlertCenter::alertFailed);
        for (int i = 0; i < 3; ++i)
            center.unanswered("198.18.2.2");
        QCOMPARE(center.state("198.18.2.2"), HostState::Down);
        // The failure may be reported during the third miss or later from the event loop. wait()
        // sees only new signals, so the count is looked at first.
        QVERIFY(failed.count() > 0 || failed.wait(5000));
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Desktop notification not shown")));
        // Three misses make one event: for a host that has never replied, nothing is logged before
        // Down.
        QCOMPARE(center.log().events().size(), 1u);
    }

    void aCommandThatCannotStartIsReported() {
        AlertCenter center({});
        AlertSettings settings;
        settings.choices = AlertChoices{false, false, false, MailMode::eachChange, "/nonexistent/on-change"};
        center.setSettings(settings);
        QSignalSpy failed(&center, &AlertCenter::alertFailed);
        for (int i = 0; i < 3; ++i)
            center.unanswered("h");
        // Started on the runner's thread: the failure comes back through the event loop.
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().contains(QStringLiteral("/nonexistent/on-change")));
        QVERIFY(failed.first().first().toString().contains(QStringLiteral("No such file")));
    }

    // The real command, started by the centre: each entry after a "--", and the values in the
    // environment, whatever the entry's text.
    void theCommandGetsEntriesAfterADoubleDashAndInItsEnvironment() {
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("runs"));
        const QString script = folder.filePath(QStringLiteral("on change"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The commands run at the same time: each writes its line in one write, so that lines
        // of two commands never interleave.
        file.write("#!/bin/sh\nline=$(printf '%s|' \"$@\"; printf 'env %s|%s|%s|%s' \"$TARNVIK_HOST\" "
                   "\"$TARNVIK_ADDRESS\" \"$TARNVIK_STATE\" \"$TARNVIK_PREVIOUS_STATE\")\n"
                   "printf '%s\\n' \"$line\" >> '" +
                   record.toLocal8Bit() + "'\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        AlertCenter center({});
        AlertSettings settings;
        settings.choices = AlertChoices{false, false, false, MailMode::eachChange, script.toStdString()};
        center.setSettings(settings);
        struct Case {
            std::string entry;
            std::string expected; // the arguments up to the time, then the variables
        };
        const std::vector<Case> cases{
            {"-rf", "--|-rf|unresolvable|env -rf||unresolvable|not pinged"},
            {"--help", "--|--help|unresolvable|env --help||unresolvable|not pinged"},
            {"-", "--|-|unresolvable|env -||unresolvable|not pinged"},
            {"a b; touch x", "--|a b; touch x|unresolvable|env a b; touch x||unresolvable|not pinged"},
        };
        for (const Case &c : cases)
            center.unresolvable(c.entry);
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile runs(record);
                return runs.open(QIODevice::ReadOnly) && runs.readAll().count('\n') == qsizetype(cases.size());
            },
            10000));
        QFile runs(record);
        QVERIFY(runs.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromLocal8Bit(runs.readAll()).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        QStringList expected;
        for (const Case &c : cases) {
            // The time (the fourth argument) is left out.
            expected.push_back(QString::fromStdString(c.expected));
        }
        expected.sort();
        for (QString &line : lines) {
            QStringList parts = line.split('|');
            QVERIFY2(parts.size() > 4, qPrintable(line));
            QVERIFY2(QDateTime::fromString(parts[3], Qt::ISODateWithMs).isValid(), qPrintable(line));
            parts.removeAt(3);
            line = parts.join('|');
        }
        QCOMPARE(lines, expected);
    }

    // Commands that fall behind: a host that changes again while its command still waits has
    // the two merged, and the event log is told.
    void changesWaitingForACommandAreMergedAndTheLogSaysSo() {
        QTemporaryDir folder;
        const QString script = folder.filePath(QStringLiteral("hang"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nexec sleep 300\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        AlertCenter center({});
        center.setCommandLimits(1, std::chrono::milliseconds(60'000));
        AlertSettings settings;
        settings.choices = AlertChoices{false, false, false, MailMode::eachChange, script.toStdString()};
        center.setSettings(settings);
        QSignalSpy failed(&center, &AlertCenter::alertFailed);
        // "a" takes the one place; "b" goes down and comes back while waiting behind it.
        for (const char *host : {"198.18.9.1", "198.18.9.2"}) {
            center.replied(host, 1);
            for (int i = 0; i < 3; ++i)
                center.unanswered(host);
            QCOMPARE(center.state(host), HostState::Down);
        }
        // The return joins the Down change still waiting for this host, which makes one merge; the
        // first host's command is already started and is not counted.
        for (int i = 0; i < 2; ++i)
            center.replied("198.18.9.2", 1);
        QVERIFY(isReplying(center.state("198.18.9.2")));
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.first().first().toString().contains(QStringLiteral("1 changes were merged")),
                 qPrintable(failed.first().first().toString()));
    }

    void anUnwritableEventFileIsReportedOnce() {
        QTemporaryDir folder;
        QFile blocker(folder.filePath(QStringLiteral("plain")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AlertCenter center(folder.filePath(QStringLiteral("plain/events.csv")));
        AlertSettings settings;
        // A notification that could not be shown would emit alertFailed as well and spoil the
        // count of one.
        settings.choices.notify = false;
        center.setSettings(settings);
        QSignalSpy failed(&center, &AlertCenter::alertFailed);
        for (int i = 0; i < 3; ++i)
            center.unanswered("h");
        QVERIFY(failed.wait(5000));
        // Runs the event loop a little longer, so a second report would show up in the count.
        QTest::qWait(50);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("The event log could not be written")));
        QCOMPARE(center.log().events().size(), 1u);
    }
};

QTEST_MAIN(AlertsTest)
#include "alerts_test.moc"
