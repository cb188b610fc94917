// The list's optional figure columns, their memory in the settings file, and File > "Export
// CSV..." read back by Python's csv module.

#include "engine/historystore.h"
#include "guitestbase.h"
#include "monitor/historyrecorder.h"
#include "monitor/statcolumns.h"
#include "shell/historyspan.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <cmath>

namespace {

// Reads a CSV file with Python's csv module: the header and every row, as JSON.
QJsonObject readWithPython(const QString &path) {
    // Python gets the path as an argument, so no quoting of it is needed. newline='' keeps a line
    // break inside a quoted cell as written, and strict=True makes malformed CSV an error instead
    // of a guess. A file without a header fails at rows[0], which also ends the script with a
    // non-zero code.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                 "    rows = list(csv.reader(f, strict=True))\n"
                                 "print(json.dumps({'header': rows[0], 'rows': rows[1:]}))\n"),
                  path});
    // waitForFinished is also false when python3 could not be started. The empty object then
    // yields an empty header and no rows, so the comparisons in the calling test fail.
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return {};
    // json.dumps escapes characters outside ASCII by default, so the output parses the same
    // whatever encoding the console uses.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The csv reader yields text for every cell, numbers included, so toString() loses nothing and the
// tests compare with strings such as "60".
QStringList strings(const QJsonArray &array) {
    QStringList list;
    for (const auto &v : array)
        list << v.toString();
    return list;
}

} // namespace

// Every test starts with a window built by init() and no settings file or history from an earlier
// test. A test that checks what is remembered calls makeForm() again, and the new window has only
// the settings file to learn the choice from.
class StatColumnsTest : public GuiTestBase {
    Q_OBJECT

    void pick() {
        // The three results are dropped. runLoopback() makes this call before each noteRequest(),
        // so that a simulated request begins with a pick from the list.
        std::string address;
        std::int32_t interval = 0;
        std::int32_t datalength = 0;
        form().pickaddress(address, interval, datalength);
    }
    QByteArray readSettings() const {
        // The const_cast lets this reader stay const although it calls settingsFolder(). A file
        // that cannot be opened gives an empty array, in which no contains() check succeeds.
        QFile file(const_cast<StatColumnsTest *>(this)->settingsFolder() + QStringLiteral("/tarnvik setting.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList headers() const {
        QStringList texts;
        // The model is fetched and its columns counted on every call, so the result is right after
        // setShown() and after makeForm() has replaced the window.
        const QAbstractItemModel *list = const_cast<StatColumnsTest *>(this)->form().ListV1->model();
        for (int i = 0; i < list->columnCount(); ++i)
            texts << list->headerData(i, Qt::Horizontal).toString();
        return texts;
    }
    // 127.0.0.1 pinged three times: 10 ms, 30 ms, then unanswered for more than 5 s.
    void runLoopback() {
        // The address is resolved before the test clock takes over. From then on m_tick is set by
        // hand, which makes the figures exact instead of dependent on the machine's speed.
        addRows({QStringLiteral("127.0.0.1")});
        QVERIFY(waitResolved());
        useTestClock(1000);
        const QString loop = QStringLiteral("127.0.0.1");
        pick();
        noteRequest(loop);
        m_tick = 1010;
        // The second argument repeats the tick at which the request was noted: 1010 - 1000 gives
        // the 10 ms here, and 2030 - 2000 gives the 30 ms of the next answer.
        answerRequest(loop, 1000);
        form().showreply(describedReply(loop, QStringLiteral("64"), QStringLiteral("10")));
        m_tick = 2000;
        pick();
        noteRequest(loop);
        m_tick = 2030;
        answerRequest(loop, 2000);
        form().showreply(describedReply(loop, QStringLiteral("64"), QStringLiteral("30")));
        m_tick = 3000;
        pick();
        noteRequest(loop);
        // 8001 - 3000 = 5001 ms, one past the 5 s limit, so checktimeouts() takes the third
        // request as lost.
        m_tick = 8001;
        form().checktimeouts();
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() { makeForm(); }
    void cleanup() {
        // The window goes first, so that anything it still writes while closing is removed with
        // the rest.
        dropForm();
        QFile::remove(settingsFolder() + QStringLiteral("/tarnvik setting.ini"));
        // Each test begins without a history.
        QDir(settingsFolder() + QStringLiteral("/data")).removeRecursively();
    }

    void fourColumnsUntilChosen() {
        QCOMPARE(form().ListV1->model()->columnCount(), 4);
        // With this policy Qt passes a right click on the header on as a signal, which leaves the
        // menu to the program.
        QCOMPARE(form().ListV1->header()->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void chosenColumnsFollowInFixedOrderAndAreRemembered() {
        StatColumns *columns = form().statColumns();
        // The columns are named out of order on purpose: Times comes first here but last in the
        // header and in the settings file.
        columns->setShown({StatColumns::Times, StatColumns::Loss, StatColumns::Jitter});
        const QStringList fixed{"Addresses", "TTL", "Time(ms)", "Bytes"};
        const QStringList chosen = fixed + QStringList{"Loss %", "Jitter", "Last 60"};
        QCOMPARE(headers(), chosen);
        // Adding columns must not change the widths of the four fixed ones. The parentheses around
        // the list keep the macro from splitting it at its commas.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(form().ListV1->columnWidth(i), (QList<int>{150, 80, 100, 200}[i]));
        QFile ini(settingsFolder() + QStringLiteral("/tarnvik setting.ini"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // The file is read while the window is still open, so setShown() itself has to save the
        // choice and not leave it to the closing.
        QVERIFY2(ini.readAll().contains("columns=loss,jitter,times"), "the choice is in the settings file");
        // A new window reads the choice back; choosing none gives the four columns again.
        makeForm();
        QCOMPARE(headers(), chosen);
        // An empty choice has to be saved like any other. If it were skipped, the next window
        // would read the three earlier columns back.
        form().statColumns()->setShown({});
        QCOMPARE(headers(), fixed);
        makeForm();
        QCOMPARE(headers(), fixed);
    }

    // Over the last hour or day the figures are the history's totals of the row's entry; the
    // header says which, the jitter (not kept there) stays empty, and the choice is remembered.
    void figuresOverTheLastHourOrDayComeFromTheHistory() {
        addRows({QStringLiteral("127.0.0.1")});
        StatColumns *columns = form().statColumns();
        QVERIFY(form().history());
        HistoryStore *store = form().history()->store();
        QVERIFY(store);
        // The history is asked for the last hour and day of real time, so the samples are placed
        // relative to the system clock and not to the test clock.
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const HistoryKey loop{"127.0.0.1", "127.0.0.1"};
        // Eight replies, one second apart, take 2.0 to 9.0 ms. With the two losses below that
        // makes ten requests, all within the last 90 seconds and so inside both the hour and the
        // day.
        for (int i = 0; i < 8; ++i)
            store->replied(loop, now - 90'000 + i * 1000, 2.0 + i);
        store->lost(loop, now - 80'000);
        store->lost(loop, now - 79'000);
        // The samples have to be in the store before the columns ask it for totals.
        store->flush(now, true);
        store->sync();

        columns->setShown(
            {StatColumns::Loss, StatColumns::Average, StatColumns::Minimum, StatColumns::Maximum, StatColumns::Jitter});
        // Day comes last, because the settings file is checked after the loop and must then hold
        // "over=day".
        for (const auto over : {StatColumns::Hour, StatColumns::Day}) {
            columns->setOver(over);
            store->sync(); // the totals asked for are made
            const QString span = over == StatColumns::Hour ? QStringLiteral(" (1 h)") : QStringLiteral(" (1 d)");
            QCOMPARE(headers().mid(4), (QStringList{QStringLiteral("Loss %") + span, QStringLiteral("Avg") + span,
                                                    QStringLiteral("Min") + span, QStringLiteral("Max") + span,
                                                    QStringLiteral("Jitter") + span}));
            // 2 lost of 10 gives 20.0. The average counts the replies only: (2 + 3 + ... + 9) / 8
            // = 44 / 8 = 5.50.
            QCOMPARE(columns->cellText(StatColumns::Loss, 0, "127.0.0.1"), QStringLiteral("20.0"));
            QCOMPARE(columns->cellText(StatColumns::Average, 0, "127.0.0.1"), QStringLiteral("5.50"));
            QCOMPARE(columns->cellText(StatColumns::Minimum, 0, "127.0.0.1"), QStringLiteral("2.00"));
            QCOMPARE(columns->cellText(StatColumns::Maximum, 0, "127.0.0.1"), QStringLiteral("9.00"));
            QCOMPARE(columns->cellText(StatColumns::Jitter, 0, "127.0.0.1"), QString());
        }
        QVERIFY(readSettings().contains("over=day"));
        dropForm();
        makeForm();
        QCOMPARE(form().statColumns()->over(), StatColumns::Day);
        // Going back to Requests must also take the history's totals out of the cells, although
        // the store still holds ten results for this address.
        form().statColumns()->setOver(StatColumns::Requests);
        QVERIFY(readSettings().contains("over=requests"));
        // The run's own figures again: nothing pinged yet.
        QCOMPARE(form().statColumns()->cellText(StatColumns::Loss, 0, "127.0.0.1"), QString());
    }

    // File > "Export history CSV...": the span asked for, the file chosen, written in the
    // background; the list's entries each with their rows of that span (127.0.0.9 has none).
    void exportOfTheHistoryOverASpan() {
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.9")});
        HistoryStore *store = form().history()->store();
        QVERIFY(store);
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // The whole-number division cuts the time down to the start of the running minute, for
        // example 125000 to 120000. The three minutes filled below are therefore complete ones.
        const std::int64_t minute = now / 60'000 * 60'000;
        // The oldest minute is filled first. Its ten replies fall on seconds 0 to 9, so they stay
        // within one minute and should come out as one row with 10 sent and 10 received.
        for (int m = 3; m >= 1; --m)
            for (int i = 0; i < 10; ++i)
                store->replied({"127.0.0.1", "127.0.0.1"}, minute - m * 60'000 + i * 1000, 1.0);
        store->flush(now, true);
        store->sync();
        std::int64_t proposedFrom = 0, proposedTo = 0;
        // The hook answers in place of the span dialog: it sees the proposed bounds, may change
        // them, and accepts by returning true. Both bounds are in seconds, while the store's times
        // are in milliseconds.
        setHistorySpanHook([&](std::int64_t &from, std::int64_t &to) {
            proposedFrom = from;
            proposedTo = to;
            // 150 seconds back lies in the middle of the oldest minute, which runs from 180 to 120
            // seconds back. That minute is exported too, hence three rows and not two.
            from = minute / 1000 - 150; // the last two of the three minutes, and the one it began in
            return true;
        });
        const QString path = settingsFolder() + QStringLiteral("/history.csv");
        // The name has to be queued before the export starts, since it is the answer to the file
        // dialog.
        m_nextFileNames << path;
        form().exportHistory();
        // The hook holds references to this test's local variables, so it must be taken away
        // before the function ends.
        setHistorySpanHook({});
        QCOMPARE(proposedTo - proposedFrom, 86400); // the last day is proposed
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
        const QJsonObject csv = readWithPython(path);
        QCOMPARE(strings(csv.value(QStringLiteral("header")).toArray()).mid(0, 6),
                 (QStringList{QStringLiteral("host"), QStringLiteral("addresses"), QStringLiteral("start"),
                              QStringLiteral("seconds"), QStringLiteral("sent"), QStringLiteral("received")}));
        const QJsonArray rows = csv.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), 3);
        for (const auto &row : rows) {
            const QStringList cells = strings(row.toArray());
            QCOMPARE(cells.mid(0, 2), (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")}));
            // Cell 2, the start of the minute, depends on when the test runs and is left out. The
            // rest is one 60 s row with every request answered.
            QCOMPARE(cells.mid(3, 3), (QStringList{QStringLiteral("60"), QStringLiteral("10"), QStringLiteral("10")}));
        }
    }

    void figuresFollowRepliesAndTimeOuts() {
        runLoopback();
        const StatColumns *columns = form().statColumns();
        const std::string loop = "127.0.0.1";
        // One of three requests was lost, 33.3 percent. The lost one has no time, so the average
        // is (10 + 30) / 2 = 20 and the jitter is the step from 10 to 30, also 20.
        QCOMPARE(columns->cellText(StatColumns::Loss, loop), QStringLiteral("33.3"));
        QCOMPARE(columns->cellText(StatColumns::Average, loop), QStringLiteral("20.0"));
        QCOMPARE(columns->cellText(StatColumns::Minimum, loop), QStringLiteral("10.0"));
        QCOMPARE(columns->cellText(StatColumns::Maximum, loop), QStringLiteral("30.0"));
        QCOMPARE(columns->cellText(StatColumns::Jitter, loop), QStringLiteral("20.0"));
        // The times come oldest first, and the unanswered request keeps its place as a NaN. NaN
        // equals nothing, not even itself, so the test has to use isnan().
        const auto times = columns->history().latestTimes(loop);
        QCOMPARE(times.size(), std::size_t{3});
        QVERIFY(std::isnan(times[2]));
        // The fixed cells are the run's own: "TimeOut" after the last request.
        QCOMPARE(cells(0), (QStringList{QString(), QStringLiteral("TimeOut"), QString()}));
    }

    void exportHasEveryFigure() {
        runLoopback();
        // The name is given without an ending; the export has to add ".csv", which is the name
        // read back below.
        const QString path = settingsFolder() + QStringLiteral("/figures");
        m_nextFileNames << path;
        form().exportCsv1->trigger();
        QCOMPARE(m_fileDialogs.last().filter, QStringLiteral("CSV file (*.csv)"));
        const QJsonObject csv = readWithPython(path + QStringLiteral(".csv"));
        const QStringList header = strings(csv.value(QStringLiteral("header")).toArray());
        QCOMPARE(header.size(), static_cast<qsizetype>(hostCsvColumns().size()));
        const QStringList row = strings(csv.value(QStringLiteral("rows")).toArray().at(0).toArray());
        // Fields are found by their header name, so the test does not depend on the order of the
        // columns. For an unknown name indexOf gives -1 and value(-1) an empty string, which fails
        // the comparison.
        auto field = [&](const char *name) { return row.value(header.indexOf(QLatin1String(name))); };
        QCOMPARE(field("host"), QStringLiteral("127.0.0.1"));
        QCOMPARE(field("sent"), QStringLiteral("3"));
        QCOMPARE(field("received"), QStringLiteral("2"));
        // The file carries more decimals than the list: 33.33 where the cell shows 33.3, and
        // 20.000 where it shows 20.0.
        QCOMPARE(field("loss_percent"), QStringLiteral("33.33"));
        QCOMPARE(field("avg_ms"), QStringLiteral("20.000"));
        QCOMPARE(field("jitter_ms"), QStringLiteral("20.000"));
        // The time must have milliseconds and a numeric offset from UTC such as +02:00; a "Z" at
        // the end would not match.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"))
                .match(field("last_change"))
                .hasMatch(),
            qPrintable(field("last_change")));
    }

    // Names never looked up (the list is not monitored): only their text goes to the file.
    void exportOfAwkwardNamesReadsBack() {
        // The names cover the separator, the quote that must be doubled, characters outside ASCII,
        // and a line break inside a cell.
        const QStringList names{QStringLiteral("a,b"), QStringLiteral("say \"hi\""),
                                QStringLiteral("h\u00f6st \u00e5\u00e4 \u6771\u4eac"), QStringLiteral("line\nbreak")};
        addRows(names);
        const QString path = settingsFolder() + QStringLiteral("/names.csv");
        // An earlier file of that name is replaced whole.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is far longer than the new list. If the file were overwritten without
        // being cut, the remaining x's would show up as an extra row or as broken CSV.
        old.write(QByteArray(100000, 'x'));
        old.close();
        m_nextFileNames << path;
        form().exportCsv1->trigger();
        QVERIFY(m_notices.isEmpty());
        const QJsonObject csv = readWithPython(path);
        const QJsonArray rows = csv.value(QStringLiteral("rows")).toArray();
        QCOMPARE(rows.size(), names.size());
        // Rows must come in the order in which the names were added, as each is compared with the
        // name of the same index.
        for (int i = 0; i < names.size(); ++i) {
            const QStringList row = strings(rows.at(i).toArray());
            QCOMPARE(row.value(0), names[i]);
            QCOMPARE(row.value(1), QString());           // no address
            QCOMPARE(row.value(2), QStringLiteral("0")); // nothing sent
        }
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The raw bytes are checked because the header must be the very start of the file, with no
        // byte order mark before it.
        QVERIFY(written.readAll().startsWith("host,address,sent,received,"));
    }

    void exportToAMissingFolderSaysSo() {
        // The export must not create the folder. The failure has to reach the user as exactly one
        // notice, whose second part is the text.
        m_nextFileNames << settingsFolder() + QStringLiteral("/no-such-folder/list.csv");
        form().exportCsv1->trigger();
        QCOMPARE(m_notices.size(), 1);
        QCOMPARE(m_notices.front().second, QStringLiteral("The CSV file could not be written."));
    }
};

// The macro supplies main() with an application object. The .moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(StatColumnsTest)
#include "statcolumns_test.moc"
