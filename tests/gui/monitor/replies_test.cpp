// showreply and checktimeouts, driven by direct calls and a clock the test sets. Nothing here
// starts monitoring; the only name looked up is "localhost", from the hosts file.

#include "tests/gui/monitor/guitestbase.h"

#include "engine/global_unit.h"

#include <QTest>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Text that neither a reply nor a time-out writes, so a row still holding it was left alone.
const QStringList preset{"a", "b", "c"};
// What a time-out leaves in a row: the word in the middle cell and the two outer cells emptied,
// whatever they held.
const QStringList marked{"", "TimeOut", ""};

// The defaults must agree with those of describedReply, because onlySilentRowsAreMarked compares a
// default reply with default cells.
QStringList replyCells(const QString &ttl = QStringLiteral("64"), const QString &rtt = QStringLiteral("1"),
                       const QString &bytes = QStringLiteral("32")) {
    return {ttl, rtt, QStringLiteral("return data length:   ") + bytes};
}

} // namespace

// Drives the window on a single thread: pickaddress stands for a request sent, showreply for its
// answer and checktimeouts for a check pass. All three go by m_tick, so a test sets the tick
// before each call and the age of a request is exact to the millisecond.
class RepliesTest : public GuiTestBase {
    Q_OBJECT

    QStringList timeoutKeys() {
        // Keys keep the order of the entries, so comparing them also catches a wrong order or a
        // second entry for one text.
        QStringList keys;
        for (const Ttimeout &t : form().timeouts)
            keys << QString::fromStdString(t.address);
        return keys;
    }

    // Called for its effect: the pick notes a request that checktimeouts later measures from. The
    // results are dropped, since its caller lists one row and the pick can fall on no other.
    void pick() {
        std::string address;
        std::int32_t interval = 0;
        std::int32_t datalength = 0;
        form().pickaddress(address, interval, datalength);
    }

private slots:
    void initTestCase() { startEngine(); }
    // Qt Test runs this before every data row, so each case begins with a new window, no time-out
    // entries and the clock at 1000. The interval lives outside the window and has to be set
    // again.
    void init() {
        makeForm();
        useTestClock(1000);
        golbal().interval = 3;
    }
    // Runs after a failed check too, which a drop at the end of the test body would not, as a
    // failing QCOMPARE returns early.
    void cleanup() { dropForm(); }

    void showreply_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("code");
        // Indexed alongside the rows, so it needs one value for each of them.
        QTest::addColumn<QList<bool>>("updated"); // per row
        QTest::addColumn<QStringList>("keys");    // of timeouts afterwards

        const QString reply = QStringLiteral("Reply message");
        QTest::newRow("the listed entry")
            << QStringList{"127.0.0.1"} << "127.0.0.1" << reply << QList<bool>{true} << QStringList{"127.0.0.1"};
        QTest::newRow("an entry listed twice, one time-out entry")
            << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.1"} << "127.0.0.1" << reply
            << QList<bool>{true, false, true} << QStringList{"127.0.0.1"};
        QTest::newRow("a name and its dotted form")
            << QStringList{"localhost", "127.0.0.2", "127.0.0.1"} << "127.0.0.1" << reply
            << QList<bool>{true, false, true} << QStringList{"localhost", "127.0.0.1"};
        QTest::newRow("keys are the caption texts, case and all")
            << QStringList{"LOCALHOST", "localhost"} << "127.0.0.1" << reply << QList<bool>{true, true}
            << QStringList{"LOCALHOST", "localhost"};
        QTest::newRow("a reply from an unlisted address") << QStringList{"127.0.0.1", "localhost"} << "127.0.0.9"
                                                          << reply << QList<bool>{false, false} << QStringList{};
        // Here and in the next case the source is listed, so the code text alone must keep the row
        // and the entries unchanged.
        QTest::newRow("an unreachable message") << QStringList{"127.0.0.1"} << "127.0.0.1"
                                                << "Host unreachable " << QList<bool>{false} << QStringList{};
        QTest::newRow("an echo request") << QStringList{"127.0.0.1"} << "127.0.0.1"
                                         << "Echo message" << QList<bool>{false} << QStringList{};
    }
    void showreply() {
        QFETCH(QStringList, rows);
        QFETCH(QString, source);
        QFETCH(QString, code);
        QFETCH(QList<bool>, updated);
        QFETCH(QStringList, keys);

        addRows(rows);
        // Until the background lookup is in, a row holding a name has no address that a reply
        // could match.
        QVERIFY(waitResolved());
        for (int i = 0; i < rows.size(); ++i)
            setCells(i, preset);
        // The values differ from the defaults 64, 1 and 32, so matching cells can come from this
        // reply alone.
        form().showreply(describedReply(source, "117", "23", "60", code));
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(cells(i), updated[i] ? replyCells("117", "23", "60") : preset);
        QCOMPARE(timeoutKeys(), keys);
        for (const Ttimeout &t : form().timeouts)
            QCOMPARE(t.tick, 1000u);
    }

    // A later reply renews the tick of the existing entry, and removed rows keep theirs.
    void timeoutsAreUpdatedNeverRemoved() {
        addRows({"127.0.0.1", "127.0.0.2"});
        form().showreply(describedReply("127.0.0.1"));
        m_tick = 4000;
        form().showreply(describedReply("127.0.0.2"));
        m_tick = 9000;
        form().showreply(describedReply("127.0.0.1"));
        QCOMPARE(timeoutKeys(), (QStringList{"127.0.0.1", "127.0.0.2"}));
        // The third reply overwrites the first entry's 1000 in place, while the other entry keeps
        // its 4000.
        QCOMPARE(form().timeouts[0].tick, 9000u);
        QCOMPARE(form().timeouts[1].tick, 4000u);
        form().clearaddresses();
        QCOMPARE(timeoutKeys(), (QStringList{"127.0.0.1", "127.0.0.2"}));
    }

    // One row, 127.0.0.1: an optional reply, an optional pick of it (a request sent), then a
    // check pass, each at a tick count; -1 leaves a step out.
    void checktimeouts_data() {
        // 64 bits leave room for -1 beside the full range of 32-bit ticks, such as 0xFFFFF000.
        QTest::addColumn<qint64>("replyAt");
        QTest::addColumn<qint64>("pickAt");
        QTest::addColumn<qint64>("checkAt");
        QTest::addColumn<bool>("isMarked");
        // A row never requested keeps its cells; a request makes it time out after 5000 ms.
        QTest::newRow("never requested") << qint64(-1) << qint64(-1) << qint64(600000) << false;
        QTest::newRow("never answered, requested 500 ms ago") << qint64(-1) << qint64(500) << qint64(1000) << false;
        // 5500 - 500 is exactly 5000, which is still in time; the next case, at 5001, is the first
        // to be late.
        QTest::newRow("never answered, requested 5000 ms ago") << qint64(-1) << qint64(500) << qint64(5500) << false;
        QTest::newRow("never answered, requested 5001 ms ago") << qint64(-1) << qint64(500) << qint64(5501) << true;
        QTest::newRow("answered, no request since, long ago") << qint64(1000) << qint64(-1) << qint64(600000) << false;
        // The age counts from the request, not from the reply: 7000 - 2000 = 5000 is in time
        // although the reply is 6000 ms old.
        QTest::newRow("answered, requested 5000 ms ago") << qint64(1000) << qint64(2000) << qint64(7000) << false;
        QTest::newRow("answered, requested 5001 ms ago") << qint64(1000) << qint64(2000) << qint64(7001) << true;
        // The reply at 2000 settles the request made at 1000, so even 599 seconds after that
        // request nothing is marked.
        QTest::newRow("requested before the reply") << qint64(2000) << qint64(1000) << qint64(600000) << false;
        // Unsigned subtraction carries the age across the wrap: 0x1000 - 0xFFFFFF00 = 0x1100, or
        // 4352. The next case gives 0x1400, or 5120, which is over the limit.
        QTest::newRow("tick count wraps, 4352 ms")
            << qint64(0xFFFFF000) << qint64(0xFFFFFF00) << qint64(0x1000) << false;
        QTest::newRow("tick count wraps, 5120 ms")
            << qint64(0xFFFFF000) << qint64(0xFFFFFF00) << qint64(0x1300) << true;
    }
    void checktimeouts() {
        QFETCH(qint64, replyAt);
        QFETCH(qint64, pickAt);
        QFETCH(qint64, checkAt);
        QFETCH(bool, isMarked);

        addRows({"127.0.0.1"});
        setCells(0, preset);
        struct Step {
            qint64 at;
            int kind; // 0 reply, 1 pick
        };
        std::vector<Step> steps;
        if (replyAt >= 0)
            steps.push_back({replyAt, 0});
        if (pickAt >= 0)
            steps.push_back({pickAt, 1});
        // Puts the steps in time order, as a reply settles only a request made before it. No case
        // gives both steps the same tick, so ties do not matter.
        std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.at < b.at; });
        for (const Step &step : steps) {
            m_tick = static_cast<std::uint32_t>(step.at);
            if (step.kind == 0)
                form().showreply(describedReply("127.0.0.1"));
            else
                pick();
        }
        // Taken after the steps, because an answered row shows the reply's cells by now and no
        // longer the preset.
        const QStringList before = cells(0);
        m_tick = static_cast<std::uint32_t>(checkAt);
        form().checktimeouts();
        QCOMPARE(cells(0), isMarked ? marked : before);
    }

    // Requested rows that stay silent are marked while one that did answer keeps its result.
    void onlySilentRowsAreMarked() {
        addRows({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
        std::set<std::string> requested;
        // Picks are random and repeat, so the loop goes on until the set holds all three rows,
        // with 100 as a bound against an endless loop. The clock stands at 1000 throughout, which
        // gives every request the same age.
        for (int i = 0; i < 100 && requested.size() < 3; ++i) {
            std::string address;
            std::int32_t interval = 0;
            std::int32_t datalength = 0;
            form().pickaddress(address, interval, datalength);
            requested.insert(address);
        }
        QCOMPARE(requested.size(), std::size_t(3));
        m_tick = 1001;
        form().showreply(describedReply("127.0.0.2"));
        setCells(0, preset);
        // 6001 - 1000 = 5001, one millisecond past the limit for the two silent rows.
        m_tick = 6001;
        form().checktimeouts();
        QCOMPARE(cells(0), marked);
        QCOMPARE(cells(1), replyCells());
        QCOMPARE(cells(2), marked);
    }

    void emptyListIsLeftAlone() {
        form().checktimeouts();
        QCOMPARE(rowCount(), 0);
    }

    // Forty answering entries at the default interval: each is picked only every 12 s or so on
    // average, yet none that has answered is ever marked. One that falls silent still is.
    void manyAnsweringEntriesAreNeverMarked() {
        QStringList rows;
        for (int i = 1; i <= 40; ++i)
            rows << QStringLiteral("127.0.0.%1").arg(i);
        addRows(rows);
        const QString silent = QStringLiteral("127.0.0.7");
        std::set<QString> answered;
        bool silentMarked = false;
        // Three minutes in steps of 100 ms: a pick every 300 ms over 40 rows comes to 12000 ms per
        // row on average. That is well past the 5000 ms limit, so counting from the last reply
        // would mark healthy rows.
        for (std::uint32_t t = 0; t <= 180000; t += 100) {
            m_tick = t;
            // The pick and its reply come before the check pass, so on ticks shared by both, such
            // as 6000, the new request is already answered.
            if (t % 300 == 0) {
                std::string address;
                std::int32_t interval = 0;
                std::int32_t datalength = 0;
                form().pickaddress(address, interval, datalength);
                const QString picked = QString::fromStdString(address);
                // The silent entry answers during the first minute only.
                if (picked != silent || t < 60000) {
                    form().showreply(describedReply(picked));
                    answered.insert(picked);
                }
            }
            // A check pass every 2 s; loopback answers within the same millisecond.
            if (t % 2000 == 0) {
                form().checktimeouts();
                for (int i = 0; i < rowCount(); ++i) {
                    if (!answered.count(caption(i)))
                        continue;
                    // After the first minute the silent row may or may not be marked at a given
                    // pass, so it is exempt from the strict check and one sighting of the mark is
                    // enough.
                    if (caption(i) == silent && t > 60000) {
                        silentMarked = silentMarked || cells(i) == marked;
                        continue;
                    }
                    QVERIFY2(cells(i) != marked, qPrintable(caption(i) + " marked at " + QString::number(t)));
                }
            }
        }
        // Guards against an empty success, since rows without an answer are skipped above. The
        // silent entry must have been among the 200 picks of the first minute to be counted.
        QVERIFY(answered.size() == 40);
        QVERIFY(silentMarked);
    }
};

// Supplies main with the QApplication that widgets need, and runs each test once per row of the
// _data slot that shares its name.
QTEST_MAIN(RepliesTest)
#include "replies_test.moc"
