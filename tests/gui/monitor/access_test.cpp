// What the window says about ICMP access, and that a run without it does not spin. Run as the
// test user and again, in the lab, as an unprivileged user with no ICMP sockets at all
// (TARNVIK_EXPECT_ICMP names the access the run was set up for).

#include "tests/gui/monitor/guitestbase.h"

#include "engine/global_unit.h"
#include "platform/icmp_socket.h"

#include <QLabel>
#include <QStatusBar>
#include <QTest>

class AccessTest : public GuiTestBase {
    Q_OBJECT

private slots:
    void initTestCase() { startEngine(); }
    void init() {
        makeForm();
        golbal().interval = 3;
    }
    void cleanup() { dropForm(); }

    void accessIsAsSetUp() {
        const QString expected = qEnvironmentVariable("TARNVIK_EXPECT_ICMP");
        if (expected.isEmpty())
            QSKIP("the run names no expected ICMP access");
        const platform::IcmpMode mode = platform::icmpAccess().mode;
        const QString actual = mode == platform::IcmpMode::Raw        ? QStringLiteral("raw")
                               : mode == platform::IcmpMode::Datagram ? QStringLiteral("datagram")
                                                                      : QStringLiteral("none");
        QCOMPARE(actual, expected);
    }

    // The status bar stays empty where pinging works, and says in one line why it cannot.
    void statusBarExplainsMissingAccess() {
        const platform::IcmpAccess &access = platform::icmpAccess();
        const QString shown = form().icmpNotice->text();
        if (access.mode == platform::IcmpMode::None) {
            QVERIFY(!shown.isEmpty());
            // The whole explanation is in the tip; the line itself fits the window and is whole.
            QCOMPARE(form().icmpNotice->toolTip(), QString::fromStdString(access.description));
            QVERIFY(!shown.contains(QLatin1Char('\n')));
            form().show();
            QVERIFY(QTest::qWaitForWindowExposed(&form()));
            QVERIFY2(form().icmpNotice->fontMetrics().horizontalAdvance(shown) <= form().icmpNotice->width(),
                     qPrintable(QString::number(form().icmpNotice->width())));
        } else {
            QVERIFY(shown.isEmpty());
            QVERIFY(form().icmpNotice->toolTip().isEmpty());
        }
        // Starting a run shows the same; without ICMP sockets the picture stays red.
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        QCOMPARE(form().icmpNotice->text(), shown);
        QCOMPARE(form().statusPicture(),
                 access.mode == platform::IcmpMode::None ? QStringLiteral("REDBMP") : QStringLiteral("GREENBMP"));
    }

    // Whether requests can be sent or not, the sending loop takes at least 100 ms a cycle.
    void runDoesNotSpin() {
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        QVERIFY(form().running);
        const std::uint64_t before = form().pickAttempts();
        QTest::qWait(1000);
        const std::uint64_t picks = form().pickAttempts() - before;
        QVERIFY2(picks >= 1, "the sending thread picks");
        QVERIFY2(picks < 50, qPrintable(QString::number(picks)));
    }
};

QTEST_MAIN(AccessTest)
#include "access_test.moc"
