// Start, Stop and haltmonitor with the real threads, and a real monitoring run on the loopback
// network. Every list monitored here holds loopback entries only.

#include "tests/gui/monitor/guitestbase.h"

#include "engine/global_unit.h"
#include "engine/replycheck.h"
#include "engine/resolve.h"
#include "monitor/monitorthreads.h"
#include "monitor/runcontroller.h"
#include "platform/icmp_socket.h"
#include "platform/system.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <memory>

namespace {

struct ThreadSet {
    MonitorThread *send = nullptr;
    MonitorThread *recv = nullptr;
    MonitorThread *check = nullptr;
    bool operator==(const ThreadSet &) const = default;
};

ThreadSet currentSet(const Tmainform &form) {
    return {form.sendThread().get(), form.recvThread().get(), form.checkThread().get()};
}

bool isDigits(const QString &text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isDigit())
            return false;
    return true;
}

// Steps that stand in for the window: every pick is 127.0.0.1, and what the run hands back is
// counted.
struct LoopbackSteps : MonitorSteps {
    int picks = 0, ahead = 0, checks = 0;
    std::vector<std::string> replies; // the sources shown
    void pickaddress(std::string &address, std::int32_t &interval, std::int32_t &datalength, bool &inTurn,
                     std::vector<std::string> &turn, std::uint32_t &turnWait) override {
        ++picks;
        address = "127.0.0.1";
        interval = 1;
        datalength = 8;
        inTurn = false;
        turn.clear();
        turnWait = 0;
    }
    void pickAhead(std::string &address, std::int32_t &, std::int32_t &, std::uint32_t) override {
        ++ahead;
        address = "127.0.0.1";
    }
    void showreply(const Tdecordbuf &lastreply, double) override { replies.push_back(lastreply.source); }
    void checktimeouts() override { ++checks; }
};

} // namespace

class RunControlTest : public GuiTestBase {
    Q_OBJECT

    void run(const QString &command) {
        Tmainform &f = form();
        if (command == "start")
            f.pingbtnClick();
        else if (command == "Run > Start")
            f.start1->trigger();
        else if (command == "Ping button")
            QTest::mouseClick(f.pingbtn, Qt::LeftButton);
        else if (command == "stop")
            f.stopbtnClick();
        else if (command == "Run > Stop")
            f.stop1->trigger();
        else if (command == "Stop button")
            QTest::mouseClick(f.stopbtn, Qt::LeftButton);
        else if (command == "halt")
            f.haltmonitor();
        else if (command == "clear")
            f.clearaddresses();
        else
            QFAIL(qPrintable("unknown command " + command));
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() { makeForm(); }
    void cleanup() { dropForm(); }

    void stateTable_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("sets");
        QTest::addColumn<QString>("picture");

        const QStringList one{"127.0.0.1"};
        // The window is never painted here, so an empty picture means nothing set it.
        QTest::newRow("start on an empty list changes nothing")
            << QStringList() << QStringList{"start"} << false << false << 0 << "";
        QTest::newRow("start creates one set") << one << QStringList{"start"} << true << true << 1 << "GREENBMP";
        QTest::newRow("Run > Start is Start") << one << QStringList{"Run > Start"} << true << true << 1 << "GREENBMP";
        QTest::newRow("the Ping button is Start")
            << one << QStringList{"Ping button"} << true << true << 1 << "GREENBMP";
        QTest::newRow("stop pauses") << one << QStringList{"start", "stop"} << true << false << 1 << "REDBMP";
        QTest::newRow("Run > Stop is Stop")
            << one << QStringList{"start", "Run > Stop"} << true << false << 1 << "REDBMP";
        QTest::newRow("the Stop button is Stop")
            << one << QStringList{"start", "Stop button"} << true << false << 1 << "REDBMP";
        QTest::newRow("start stop start resumes the same set")
            << one << QStringList{"start", "stop", "start"} << true << true << 1 << "GREENBMP";
        QTest::newRow("a second start while running changes nothing")
            << one << QStringList{"start", "start"} << true << true << 1 << "GREENBMP";
        QTest::newRow("stop without threads only shows red")
            << one << QStringList{"stop"} << false << false << 0 << "REDBMP";
        QTest::newRow("stop while paused changes nothing")
            << one << QStringList{"start", "stop", "stop"} << true << false << 1 << "REDBMP";
        QTest::newRow("haltmonitor while running pauses")
            << one << QStringList{"start", "halt"} << true << false << 1 << "REDBMP";
        QTest::newRow("haltmonitor while paused keeps the pause")
            << one << QStringList{"start", "stop", "halt"} << true << false << 1 << "REDBMP";
        QTest::newRow("haltmonitor without threads does nothing")
            << one << QStringList{"halt"} << false << false << 0 << "";
        QTest::newRow("start after haltmonitor resumes the same set")
            << one << QStringList{"start", "halt", "start"} << true << true << 1 << "GREENBMP";
        QTest::newRow("start on a list emptied by clearing stays paused")
            << one << QStringList{"start", "clear", "start"} << true << false << 1 << "REDBMP";
    }
    void stateTable() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, commands);
        QFETCH(bool, created);
        QFETCH(bool, running);
        QFETCH(int, sets);
        QFETCH(QString, picture);

        addRows(rows);
        ThreadSet first;
        for (const QString &command : commands) {
            run(command);
            if (first == ThreadSet{} && form().sendThread())
                first = currentSet(form());
        }

        QCOMPARE(form().created, created);
        QCOMPARE(form().running, running);
        QCOMPARE(form().threadSetsCreated(), sets);
        QCOMPARE(form().statusPicture(), picture);
        if (sets > 0) {
            // The same three threads throughout, each paused exactly when the run is paused.
            QCOMPARE(currentSet(form()), first);
            for (const MonitorThread *thread : {first.send, first.recv, first.check}) {
                QVERIFY(thread);
                QCOMPARE(thread->paused(), !running);
                QVERIFY(!thread->stopped());
            }
        } else {
            QCOMPARE(currentSet(form()), ThreadSet{});
        }
    }

    // The picture follows the state through a whole session, as the status picture shows it.
    void pictureFollowsTheRun() {
        addRows({"127.0.0.1"});
        form().FormPaint();
        QCOMPARE(form().statusPicture(), QStringLiteral("REDBMP"));
        form().pingbtnClick();
        QCOMPARE(form().statusPicture(), QStringLiteral("GREENBMP"));
        QCOMPARE(form().Image1->pixmap().toImage(), QPixmap(":/GREENBMP").toImage());
        form().stopbtnClick();
        QCOMPARE(form().statusPicture(), QStringLiteral("REDBMP"));
        QCOMPARE(form().Image1->pixmap().toImage(), QPixmap(":/REDBMP").toImage());
    }

    void realRunShowsReplies_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("dotted loopback address") << QStringList{"127.0.0.1"};
        QTest::newRow("another loopback address") << QStringList{"127.0.0.2"};
        QTest::newRow("a name and its dotted form") << QStringList{"localhost", "127.0.0.1"};
        QTest::newRow("the IPv6 loopback beside the IPv4 one") << QStringList{"::1", "127.0.0.1"};
    }
    void realRunShowsReplies() {
        QFETCH(QStringList, rows);
        addRows(rows);
        form().pingbtnClick();
        QVERIFY(form().running);
        for (int row = 0; row < rows.size(); ++row) {
            // The reply's size counts its IP header: 20 bytes for IPv4, 40 for IPv6. A name goes
            // to its first address in the system's order, which may be either.
            tipdata resolved;
            resolveip(rows[row].toStdString(), resolved);
            const QString size =
                resolved.ip.find(':') == std::string::npos ? QStringLiteral("32") : QStringLiteral("52");
            QTRY_COMPARE_WITH_TIMEOUT(cells(row).value(2), QStringLiteral("return data length:   ") + size, 15000);
            QVERIFY2(isDigits(cells(row).value(0)), qPrintable(cells(row).join('|')));
            QVERIFY2(isDigits(cells(row).value(1)), qPrintable(cells(row).join('|')));
        }
    }

    // A paused run neither shows replies nor marks rows; the next Start shows them again.
    void pausedRunShowsNothing() {
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(cells(0).value(2), QStringLiteral("return data length:   32"), 15000);
        form().stopbtnClick();
        const QStringList untouched{"-", "-", "-"};
        setCells(0, untouched);
        QTest::qWait(2500); // some eight intervals and a check pass
        QCOMPARE(cells(0), untouched);
        form().pingbtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(cells(0).value(2), QStringLiteral("return data length:   32"), 15000);
    }

    // Clearing while stopped leaves the set paused; after new rows one Start resumes it.
    void clearingWhileStoppedThenStartResumes() {
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        const ThreadSet set = currentSet(form());
        form().stopbtnClick();
        form().clearaddresses();
        QCOMPARE(rowCount(), 0);
        QVERIFY(form().created);
        QVERIFY(!form().running);
        QVERIFY(form().sendThread()->paused());
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        QVERIFY(form().running);
        QCOMPARE(currentSet(form()), set);
        QCOMPARE(form().threadSetsCreated(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cells(0).value(2), QStringLiteral("return data length:   32"), 15000);
    }

    // Removing the last row by hand leaves the run going with nothing to pick, at a bounded pace.
    void emptiedListKeepsRunningWithoutSpinning() {
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        selectRows({0});
        form().removeone();
        QCOMPARE(rowCount(), 0);
        QVERIFY(form().running);
        const std::uint64_t before = form().pickAttempts();
        QTest::qWait(1000);
        // At least 100 ms per cycle: about 4 attempts at the default interval; a spinning loop
        // would make thousands.
        QVERIFY2(form().pickAttempts() - before < 50, qPrintable(QString::number(form().pickAttempts() - before)));
        QVERIFY(form().running);
    }

    // The sending thread sends what it is given without ever handing a step to this thread:
    // a pick costs no round trip. Given while paused, an order leaves at the resume; a stop
    // ends the wait for an order.
    void senderSendsOrdersWithoutHandOffs_data() {
        QTest::addColumn<QStringList>("random");
        QTest::addColumn<QStringList>("turn");
        QTest::addColumn<bool>("paused");
        QTest::newRow("one picked address") << QStringList{"127.0.0.1"} << QStringList{} << false;
        QTest::newRow("a turn of three") << QStringList{} << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"}
                                         << false;
        QTest::newRow("given while paused") << QStringList{"127.0.0.4"} << QStringList{} << true;
    }
    void senderSendsOrdersWithoutHandOffs() {
        QFETCH(QStringList, random);
        QFETCH(QStringList, turn);
        QFETCH(bool, paused);
        auto handoffs = std::make_shared<std::atomic<int>>(0);
        UiThread counting{[handoffs](const std::function<void()> &) {
                              ++*handoffs;
                              throw HandoffRefused();
                          },
                          [handoffs](std::function<void()>) {
                              ++*handoffs;
                              throw HandoffRefused();
                          }};
        auto link = std::make_shared<MonitorLink>();
        const auto sender = tsendthread_2::create(link, counting);
        sender->start();
        QTRY_VERIFY_WITH_TIMEOUT(link->senderId.load() != 0, 15000);
        if (paused)
            sender->pause();
        tsendthread_2::Order order;
        order.inTurn = !turn.isEmpty();
        order.address = random.isEmpty() ? std::string() : random.front().toStdString();
        for (const QString &to : turn)
            order.turn.push_back(to.toStdString());
        sender->give(order);
        if (paused) {
            QTest::qWait(300);
            QCOMPARE(sender->sent(), 0u);
            sender->resume();
        }
        QTRY_COMPARE_WITH_TIMEOUT(sender->sent(), 1u, 15000);
        QVERIFY(sender->ready());
        QCOMPARE(handoffs->load(), 0);
        sender->stop();
        QTRY_VERIFY_WITH_TIMEOUT(sender->ended(), 15000);
        QCOMPARE(handoffs->load(), 0);
    }

    // Picks made ahead leave one per slot, timed from the first request; an empty pick keeps
    // its slot and sends nothing.
    void senderSendsPicksMadeAheadInTheirSlots() {
        auto link = std::make_shared<MonitorLink>();
        const auto sender = tsendthread_2::create(link);
        sender->start();
        QTRY_VERIFY_WITH_TIMEOUT(link->senderId.load() != 0, 15000);
        tsendthread_2::Order order;
        order.address = "127.0.0.2";
        order.later = {"127.0.0.3", "", "127.0.0.4"};
        order.spacing = 150;
        const std::uint32_t given = platform::tickCount();
        sender->give(order);
        QTRY_COMPARE_WITH_TIMEOUT(sender->sent(), 1u, 15000);
        // Each request is noted in the registry with the tick at which it was built, just
        // before it left: find that tick for every address.
        const auto identifier = static_cast<std::uint16_t>(link->senderId.load() & 0xffff);
        const std::uint32_t now = platform::tickCount();
        const auto leftAt = [&](const char *address) -> std::int64_t {
            for (std::uint32_t tick = given; tick != now + 1; ++tick)
                if (sentRequests().sent(identifier, tick, platform::parseIpv4(address), now))
                    return tick;
            return -1;
        };
        const std::int64_t first = leftAt("127.0.0.2");
        const std::int64_t second = leftAt("127.0.0.3");
        const std::int64_t third = leftAt("127.0.0.4");
        QVERIFY(first >= 0 && second >= 0 && third >= 0);
        // Never early: the second after one slot, the third after three (the empty one kept),
        // less the millisecond by which the first request's tick may follow the slots' start.
        QVERIFY2(second - first >= 149, qPrintable(QString::number(second - first)));
        QVERIFY2(third - first >= 449, qPrintable(QString::number(third - first)));
        sender->stop();
        QTRY_VERIFY_WITH_TIMEOUT(sender->ended(), 15000);
    }

    // At an interval shorter than the list's refresh, a wake of the window picks several
    // requests ahead, and they still leave no faster than one per interval.
    void shortIntervalPicksAhead() {
        addRows({"127.0.0.1"});
        form().Edit2->setText(QStringLiteral("1"));
        form().pingbtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(form().sendThread() && form().sendThread()->sent() >= 1, 15000);
        const std::uint64_t picksBefore = form().pickAttempts();
        const std::uint64_t ordersBefore = form().sendThread()->sent();
        QTest::qWait(2000);
        const std::uint64_t picks = form().pickAttempts() - picksBefore;
        const std::uint64_t orders = form().sendThread()->sent() - ordersBefore;
        const QString seen = QStringLiteral("%1 picks in %2 orders").arg(picks).arg(orders);
        QVERIFY2(orders >= 1 && picks >= 3 * orders, qPrintable(seen));
        QVERIFY2(picks <= 25, qPrintable(seen));
        QTRY_COMPARE_WITH_TIMEOUT(cells(0).value(2), QStringLiteral("return data length:   32"), 15000);
    }

    // The window going away while its threads wait in a receive, a sleep or a hand-off: they end.
    // The run needs no window: its threads and pacing work through the steps alone. Start
    // makes one set, Stop pauses it, the next Start resumes that same set, and once released
    // the threads end and hand nothing more back.
    void controllerRunsOverItsStepsAlone() {
        LoopbackSteps steps;
        int statusShown = 0;
        auto run = std::make_unique<RunController>(&steps, nullptr,
                                                   RunController::Hooks{[&statusShown] { ++statusShown; }, [] {}});
        run->start();
        QVERIFY(run->created && run->running);
        QCOMPARE(run->setsCreated(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!steps.replies.empty(), 15000);
        for (const std::string &source : steps.replies)
            QCOMPARE(QString::fromStdString(source), QStringLiteral("127.0.0.1"));
        QVERIFY(steps.picks > 0);
        QVERIFY(run->requestIdentifier() != 0);
        // The check thread hands its pass over every 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(steps.checks > 0, 15000);
        const std::weak_ptr<MonitorThread> send = run->sendThread();
        run->stop();
        QVERIFY(run->created && !run->running);
        QVERIFY(run->sendThread()->paused());
        // A paused run picks nothing.
        QTest::qWait(300);
        const int pausedPicks = steps.picks;
        QTest::qWait(500);
        QCOMPARE(steps.picks, pausedPicks);
        run->start();
        QVERIFY(run->running);
        QCOMPARE(run->setsCreated(), 1);
        QCOMPARE(run->sendThread().get(), send.lock().get());
        QTRY_VERIFY_WITH_TIMEOUT(steps.picks > pausedPicks, 15000);
        QCOMPARE(statusShown, 0); // only a set that cannot be resumed reports through the hook
        run->release();
        const int checks = steps.checks;
        const std::size_t replies = steps.replies.size();
        run.reset();
        QTRY_VERIFY_WITH_TIMEOUT(send.expired(), 15000);
        QTest::qWait(200);
        QCOMPARE(steps.checks, checks);
        QCOMPARE(steps.replies.size(), replies);
    }

    void threadsEndWhenTheWindowGoes() {
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        QTRY_COMPARE_WITH_TIMEOUT(cells(0).value(2), QStringLiteral("return data length:   32"), 15000);
        const std::weak_ptr<MonitorThread> send = form().sendThread();
        const std::weak_ptr<MonitorThread> recv = form().recvThread();
        const std::weak_ptr<MonitorThread> check = form().checkThread();
        dropForm();
        QTRY_VERIFY_WITH_TIMEOUT(send.expired() && recv.expired() && check.expired(), 15000);
    }

    // The same with the set paused: a paused thread still ends.
    void pausedThreadsEndWhenTheWindowGoes() {
        addRows({"127.0.0.1"});
        form().pingbtnClick();
        form().stopbtnClick();
        const std::weak_ptr<MonitorThread> send = form().sendThread();
        const std::weak_ptr<MonitorThread> recv = form().recvThread();
        const std::weak_ptr<MonitorThread> check = form().checkThread();
        dropForm();
        QTRY_VERIFY_WITH_TIMEOUT(send.expired() && recv.expired() && check.expired(), 15000);
    }
};

QTEST_MAIN(RunControlTest)
#include "runcontrol_test.moc"
