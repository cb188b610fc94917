// The row picker's generator, pickaddress, and the interval field that paces the picks.
// Nothing here starts monitoring: the 10.x entries are text only and are never sent to.

#include "tests/gui/monitor/guitestbase.h"

#include "engine/global_unit.h"
#include "engine/randompick.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A distinct dotted text per row, which pickaddress resolves to itself without any lookup.
QString rowText(int index) {
    return QStringLiteral("10.0.%1.%2").arg(index / 256).arg(index % 256);
}

} // namespace

class PickTest : public GuiTestBase {
    Q_OBJECT

    // Shows the window and puts the keyboard focus into the interval field.
    bool focusIntervalField() {
        form().show();
        if (!QTest::qWaitForWindowActive(&form()))
            return false;
        form().Edit2->setFocus();
        return form().Edit2->hasFocus();
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() {
        makeForm();
        golbal().interval = 3;
        golbal().datalength = 8;
        golbal().everyInTurn = false;
    }
    void cleanup() {
        dropForm();
        golbal().everyInTurn = false;
    }

    // Worked by hand from seed = seed x 134775813 + 1 (mod 2^32), index = (seed x n) >> 32:
    // the seeds run 1, 134775814, 3698175007, 870078620, 3963213601, 2880929750; for n = 1000
    // the indexes are 1000/2^32 -> 0, 134775814000/2^32 -> 31, 3698175007000/2^32 -> 861, ...
    void generator_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("picks");
        QTest::newRow("one row") << 1 << QList<int>{0, 0, 0, 0, 0, 0};
        QTest::newRow("two rows") << 2 << QList<int>{0, 0, 1, 0, 0, 1};
        QTest::newRow("three rows") << 3 << QList<int>{0, 0, 2, 0, 0, 2};
        QTest::newRow("ten rows") << 10 << QList<int>{0, 0, 8, 2, 2, 6};
        QTest::newRow("a thousand rows") << 1000 << QList<int>{0, 31, 861, 202, 272, 671};
    }
    void generator() {
        QFETCH(int, rows);
        QFETCH(QList<int>, picks);

        std::uint32_t seed = 0;
        for (const int expected : picks)
            QCOMPARE(static_cast<int>(nextPick(seed, static_cast<std::uint32_t>(rows))), expected);

        // The window picks the same rows from a fresh start.
        QStringList texts;
        for (int i = 0; i < rows; ++i)
            texts << rowText(i);
        addRows(texts);
        for (const int expected : picks) {
            std::string address;
            std::int32_t interval = 0;
            std::int32_t datalength = 0;
            form().pickaddress(address, interval, datalength);
            QCOMPARE(QString::fromStdString(address), rowText(expected));
        }
    }

    void pickOnEmptyListFails() {
        std::string address = "unchanged";
        std::int32_t interval = 0;
        std::int32_t datalength = 0;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, form().pickaddress(address, interval, datalength));
        QCOMPARE(QString::fromStdString(address), QStringLiteral("unchanged"));
    }

    void pickResolvesAndCopies_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("address");
        QTest::newRow("dotted entry") << "10.1.2.3"
                                      << "10.1.2.3";
        QTest::newRow("host name from the hosts file") << "localhost"
                                                       << "127.0.0.1";
        QTest::newRow("web address of a known host") << "http://localhost/index.html"
                                                     << "127.0.0.1";
    }
    void pickResolvesAndCopies() {
        QFETCH(QString, entry);
        QFETCH(QString, address);
        addRows({entry});
        // Names are looked up in the background; the pick takes the answer once it is in.
        QVERIFY(waitResolved());
        golbal().datalength = 56;
        std::string picked;
        std::int32_t interval = 0;
        std::int32_t datalength = 0;
        form().pickaddress(picked, interval, datalength);
        QCOMPARE(QString::fromStdString(picked), address);
        QCOMPARE(interval, 3);
        QCOMPARE(datalength, 56);
    }

    // The field's text is read at every pick; what is unusable becomes 3.
    void pickReadsTheField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("interval");
        QTest::newRow("typed value") << "7" << 7;
        QTest::newRow("empty field") << "" << 3;
        QTest::newRow("zero") << "0" << 3;
        QTest::newRow("too large for 32 bits") << "99999999999" << 3;
        QTest::newRow("leading zeros") << "0012" << 12;
    }
    void pickReadsTheField() {
        QFETCH(QString, text);
        QFETCH(int, interval);
        addRows({"10.0.0.1"});
        form().Edit2->setText(text);
        std::string address;
        std::int32_t picked = 0;
        std::int32_t datalength = 0;
        form().pickaddress(address, picked, datalength);
        QCOMPARE(picked, interval);
        QCOMPARE(golbal().interval, interval);
    }

    void keyFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("digits pass") << "0123456789"
                                     << "0123456789";
        QTest::newRow("letters are dropped") << "1a2B3z"
                                             << "123";
        QTest::newRow("signs and blanks are dropped") << "-4 +5.6"
                                                      << "456";
    }
    void keyFilter() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QVERIFY(focusIntervalField());
        form().Edit2->clear();
        QTest::keyClicks(form().Edit2, typed);
        QCOMPARE(form().Edit2->text(), shown);
    }

    void backspaceEdits() {
        QVERIFY(focusIntervalField());
        form().Edit2->clear();
        QTest::keyClicks(form().Edit2, QStringLiteral("45"));
        QTest::keyClick(form().Edit2, Qt::Key_Backspace);
        QCOMPARE(form().Edit2->text(), QStringLiteral("4"));
    }

    // Enter moves on to the Ping button; leaving the field stores its value, unchecked.
    void enterStores_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("a value") << "12" << 12;
        QTest::newRow("empty field gives 3") << "" << 3;
        QTest::newRow("zero is stored as zero") << "0" << 0;
        QTest::newRow("too large gives 3") << "99999999999" << 3;
    }
    void enterStores() {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        QVERIFY(focusIntervalField());
        golbal().interval = -1;
        form().Edit2->clear();
        QTest::keyClicks(form().Edit2, typed);
        QTest::keyClick(form().Edit2, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(form().pingbtn));
        QCOMPARE(golbal().interval, stored);
    }

    // 0 typed and stored stays 0 until the next pick makes it 3.
    void zeroIsReplacedAtTheNextPick() {
        addRows({"10.0.0.1"});
        QVERIFY(focusIntervalField());
        form().Edit2->clear();
        QTest::keyClicks(form().Edit2, QStringLiteral("0"));
        QTest::keyClick(form().Edit2, Qt::Key_Enter);
        QCOMPARE(golbal().interval, 0);
        std::string address;
        std::int32_t interval = 0;
        std::int32_t datalength = 0;
        form().pickaddress(address, interval, datalength);
        QCOMPARE(interval, 3);
        QCOMPARE(golbal().interval, 3);
    }

    // The stored interval paces the run from the first pick, also when a list is given at start:
    // the first pick comes before the first paint.
    void storedIntervalPacesFirstPick_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("withList");
        QTest::newRow("decimal, no list") << QByteArray("10") << false;
        QTest::newRow("decimal, list given at start") << QByteArray("10") << true;
        QTest::newRow("hexadecimal, list given at start") << QByteArray("0x0A") << true;
    }
    void storedIntervalPacesFirstPick() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, withList);
        dropForm();
        QFile settings(settingsFolder() + QStringLiteral("/tarnvik setting.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Ping setting]\r\ninterval=" + stored + "\r\ndatalength=8\r\n");
        settings.close();
        QStringList arguments;
        if (withList) {
            QFile list(settingsFolder() + QStringLiteral("/start.spl"));
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write("127.0.0.1_\r\n");
            list.close();
            arguments << list.fileName();
        }
        makeForm(arguments);
        QCOMPARE(form().Edit2->text(), QStringLiteral("10"));
        if (!withList)
            addRows({"127.0.0.1"});
        std::string address;
        std::int32_t interval = 0;
        std::int32_t datalength = 0;
        form().pickaddress(address, interval, datalength);
        QCOMPARE(interval, 10);
        QCOMPARE(golbal().interval, 10);
        QVERIFY(settings.remove());
    }

    // The setting or the command line's flag sends every row in turn, one round per interval;
    // the flag holds for the run and never reaches the setting.
    void everyAddressInTurn_data() {
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("setting");
        QTest::newRow("neither: one random pick") << false << false;
        QTest::newRow("the setting") << false << true;
        QTest::newRow("the flag") << true << false;
        QTest::newRow("both") << true << true;
    }
    void everyAddressInTurn() {
        QFETCH(bool, flag);
        QFETCH(bool, setting);
        dropForm();
        makeForm(flag ? QStringList{QStringLiteral("--every-in-turn")} : QStringList{});
        golbal().everyInTurn = setting;
        std::uint32_t clock = 1000;
        form().setClock([&clock] { return clock; });
        addRows({rowText(0), rowText(1), rowText(2)});
        QCOMPARE(form().pingsInTurn(), flag || setting);
        QCOMPARE(golbal().everyInTurn, setting);

        std::string address;
        std::int32_t interval = 0;
        std::int32_t datalength = 0;
        bool inTurn = false;
        std::vector<std::string> turn;
        std::uint32_t wait = 0;
        QStringList sent;
        for (int wake = 0; wake < 6; ++wake) {
            form().pickaddress(address, interval, datalength, inTurn, turn, wait);
            QCOMPARE(inTurn, flag || setting);
            QCOMPARE(interval, 3);
            if (!inTurn) {
                QVERIFY(turn.empty());
                sent << QString::fromStdString(address);
                continue;
            }
            // Three rows in a round of 300 ms: one row every 100 ms, in list order.
            QCOMPARE(static_cast<int>(turn.size()), 1);
            QCOMPARE(wait, 100u);
            sent << QString::fromStdString(turn.front());
            clock += wait;
        }
        const QStringList inOrder{rowText(0), rowText(1), rowText(2), rowText(0), rowText(1), rowText(2)};
        // At random the first picks of three rows are 0, 0, 2, 0, 0, 2.
        const QStringList random{rowText(0), rowText(0), rowText(2), rowText(0), rowText(0), rowText(2)};
        QCOMPARE(sent, flag || setting ? inOrder : random);
    }

    // Tab leaves the field too, and the value is stored.
    void tabLeavesAndStores() {
        QVERIFY(focusIntervalField());
        form().Edit2->clear();
        QTest::keyClicks(form().Edit2, QStringLiteral("9"));
        QTest::keyClick(form().Edit2, Qt::Key_Tab);
        QVERIFY(!form().Edit2->hasFocus());
        QCOMPARE(golbal().interval, 9);
    }
};

QTEST_MAIN(PickTest)
#include "pick_test.moc"
