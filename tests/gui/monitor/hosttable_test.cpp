// The address table's model and the order it is shown in: a file joins the list in one
// insertion, replies are repainted together at the eye's rate, and the sorted, filtered and
// "problems first" orders lead every command back to the row of the list it shows.

#include "guitestbase.h"
#include "monitor/alertcenter.h"
#include "monitor/hosttablemodel.h"
#include "monitor/statcolumns.h"
#include "settings/alertspage.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <vector>

class HostTableTest : public GuiTestBase {
    Q_OBJECT

    QTemporaryDir m_data;

    // The captions in the order the list shows them now.
    QStringList shownOrder() {
        const QAbstractItemModel *shown = form().ListV1->model();
        QStringList order;
        for (int i = 0; i < shown->rowCount(); ++i)
            order << shown->index(i, 0).data().toString();
        return order;
    }

    // A request to `address`, answered after `rtt` ms or left unanswered until it is lost.
    void request(const QString &address, int rtt) {
        form().statColumns()->sent(address.toStdString(), m_tick);
        noteRequest(address);
        const std::uint32_t sentAt = m_tick;
        if (rtt >= 0) {
            m_tick += static_cast<std::uint32_t>(rtt);
            answerRequest(address, sentAt);
            form().showreply(describedReply(address, QStringLiteral("64"), QString::number(rtt)));
        } else {
            m_tick += 5001;
            form().checktimeouts();
        }
        m_tick += 100;
    }

    void clickHeader(int column) {
        QHeaderView *header = form().ListV1->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    }

    QString writeList(int count) {
        const QString path = m_data.filePath(QStringLiteral("hosts.txt"));
        QByteArray text = "# a long list\n";
        for (int i = 0; i < count; ++i)
            text += "127.0." + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250 + 1) + '\n';
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return {};
        return path;
    }

private slots:
    void initTestCase() {
        qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
        startEngine();
    }
    void init() {
        makeForm();
        AlertSettings quiet;
        quiet.choices = AlertChoices{false, false, false, MailMode::eachChange, ""};
        form().alertCenter()->setSettings(quiet);
    }
    void cleanup() { dropForm(); }

    void theOrderRowTakesNoKeyOfTheMenus() {
        // Alt and a menu's letter open that menu: the check box below the list has a letter of
        // its own.
        const QKeySequence own = QKeySequence::mnemonic(form().problemsFirst->text());
        QVERIFY(!own.isEmpty());
        for (const QAction *menu : form().menuBar()->actions())
            QVERIFY2(QKeySequence::mnemonic(menu->text()) != own, qPrintable(menu->text()));
        QCOMPARE(form().filterEdit->placeholderText(), QStringLiteral("Filter addresses"));
    }

    void ctrlFGoesToTheFilter() {
        Tmainform &f = form();
        f.show();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        f.ListV1->setFocus();
        QTest::keyClick(f.ListV1, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(f.filterEdit->hasFocus());
        QTest::keyClicks(f.filterEdit, QStringLiteral("0.2"));
        QCOMPARE(f.ListV1->model()->rowCount(), 1);
        // Again: the text is selected, and typing replaces it.
        f.ListV1->setFocus();
        QTest::keyClick(f.ListV1, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(f.filterEdit->hasFocus());
        QTest::keyClicks(f.filterEdit, QStringLiteral("0.1"));
        QCOMPARE(f.filterEdit->text(), QStringLiteral("0.1"));
        QCOMPARE(f.ListV1->model()->index(0, 0).data().toString(), QStringLiteral("127.0.0.1"));
    }

    void aFileJoinsTheListInOneInsertion() {
        addRows({QStringLiteral("localhost")});
        const QString path = writeList(5000);
        QVERIFY(!path.isEmpty());
        QSignalSpy inserted(form().hostTable(), &QAbstractItemModel::rowsInserted);
        form().loadaddressfile(path);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(inserted.at(0).at(2).toInt(), 5000);
        QCOMPARE(rowCount(), 5001);
        QCOMPARE(form().rules().rowCount(), std::size_t{5001});
        QCOMPARE(caption(1), QStringLiteral("127.0.0.1"));
        QCOMPARE(caption(5000), QStringLiteral("127.0.19.250"));
        QCOMPARE(form().ListV1->model()->rowCount(), 5001);
        // A clear and its undo bring the rows back in one insertion too.
        form().clearaddresses();
        QCOMPARE(rowCount(), 0);
        inserted.clear();
        form().findChild<QAction *>(QStringLiteral("undoclear1"))->trigger();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(rowCount(), 5001);
        QCOMPARE(caption(5000), QStringLiteral("127.0.19.250"));
    }

    void repliesArePaintedTogether() {
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                 QStringLiteral("127.0.0.1")});
        QVERIFY(waitResolved());
        useTestClock(1000);
        form().hostTable()->flush();
        QSignalSpy changed(form().hostTable(), &QAbstractItemModel::dataChanged);
        const std::uint64_t flushesBefore = form().hostTable()->flushes();
        // Many replies in one pass of the event loop: the cells read them at once, the view
        // hears of them once.
        for (int i = 0; i < 200; ++i) {
            request(QStringLiteral("127.0.0.1"), 1 + i % 7);
            request(QStringLiteral("127.0.0.3"), 2);
        }
        QCOMPARE(cells(0), (QStringList{"64", QString::number(1 + 199 % 7), "return data length:   32"}));
        QCOMPARE(cells(3), cells(0));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(form().hostTable()->waiting(), std::size_t{3});
        QTRY_COMPARE(form().hostTable()->waiting(), std::size_t{0});
        QCOMPARE(form().hostTable()->flushes(), flushesBefore + 1);
        // Rows 0, 2 and 3: a change for row 0 and one for the run of rows 2 and 3; row 1 untouched.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 0);
        QCOMPARE(changed.at(1).at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(changed.at(1).at(1).value<QModelIndex>().row(), 3);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().column(), 3);
        QCOMPARE(cells(1), (QStringList{QString(), QString(), QString()}));
    }

    void aChangeAfterAQuietSpellIsPaintedAtOnceTheNextWaitsItsTurn() {
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        QVERIFY(waitResolved());
        useTestClock(200'000);
        QTest::qWait(2 * HostTableModel::flushMs);
        HostTableModel *table = form().hostTable();
        const std::uint64_t before = table->flushes();
        request(QStringLiteral("127.0.0.1"), 2);
        QCOMPARE(table->waiting(), std::size_t{1});
        // One pass of the event loop, no waiting: the change is painted with the work that made it.
        QCoreApplication::processEvents();
        QElapsedTimer spell;
        spell.start();
        QCOMPARE(table->waiting(), std::size_t{0});
        QCOMPARE(table->flushes(), before + 1);
        // The next change within the spell waits for it to end: at most one repaint per spell
        // (unless this machine paused the test for a whole spell).
        request(QStringLiteral("127.0.0.2"), 2);
        QCoreApplication::processEvents();
        if (spell.elapsed() < HostTableModel::flushMs)
            QCOMPARE(table->waiting(), std::size_t{1});
        QTRY_COMPARE(table->waiting(), std::size_t{0});
        QCOMPARE(table->flushes(), before + 2);
    }

    void onlyRowsThatReadDifferentlyAreRepainted() {
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        QVERIFY(waitResolved());
        useTestClock(500'000);
        request(QStringLiteral("127.0.0.1"), 1);
        request(QStringLiteral("127.0.0.2"), 1);
        form().hostTable()->flush();
        QSignalSpy changed(form().hostTable(), &QAbstractItemModel::dataChanged);
        const auto repaintedRows = [&changed] {
            QList<int> rows;
            for (const QList<QVariant> &change : changed)
                for (int row = change.at(0).value<QModelIndex>().row(); row <= change.at(1).value<QModelIndex>().row();
                     ++row)
                    rows << row;
            changed.clear();
            return rows;
        };
        struct Step {
            const char *what;
            std::function<void()> feed;
            QList<int> repainted;
        };
        const std::vector<Step> steps = {
            {"the same TTL, time and size", [&] { request(QStringLiteral("127.0.0.1"), 1); }, {}},
            {"a new whole-millisecond time", [&] { request(QStringLiteral("127.0.0.1"), 3); }, {0}},
            {"a new time on one row, the same on the other",
             [&] {
                 request(QStringLiteral("127.0.0.1"), 3);
                 request(QStringLiteral("127.0.0.2"), 2);
             },
             {1}},
            {"a loss: the state and the cells change", [&] { request(QStringLiteral("127.0.0.2"), -1); }, {1}},
        };
        for (const Step &step : steps) {
            step.feed();
            form().hostTable()->flush();
            QVERIFY2(repaintedRows() == step.repainted, step.what);
        }
        // A figure column reads the precise times: a reply that moves its average repaints the
        // row although the whole-millisecond cell stays.
        form().statColumns()->setShown({StatColumns::Average}, false);
        form().hostTable()->flush();
        changed.clear();
        request(QStringLiteral("127.0.0.1"), 3);
        form().hostTable()->flush();
        QCOMPARE(repaintedRows(), QList<int>{0});
        form().statColumns()->setShown({}, false);
    }

    void ordersAndFilterLeadBackToTheListsRows() {
        Tmainform &f = form();
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        const QStringList listed{"127.0.0.1", "127.0.0.4", "127.0.0.2", "127.0.0.3"};
        addRows(listed);
        QVERIFY(waitResolved());
        // The program's ledger is one for the process: this test's requests come after the others'.
        useTestClock(1'000'000);
        request(QStringLiteral("127.0.0.1"), 1); // up
        request(QStringLiteral("127.0.0.2"), 1); // down after three losses
        for (int i = 0; i < 3; ++i)
            request(QStringLiteral("127.0.0.2"), -1);
        request(QStringLiteral("127.0.0.3"), 1); // degraded after one
        request(QStringLiteral("127.0.0.3"), -1);
        QCOMPARE(f.statColumns()->history().state("127.0.0.2"), HostState::Down);
        QCOMPARE(f.statColumns()->history().state("127.0.0.3"), HostState::Degraded);
        QCOMPARE(shownOrder(), listed);

        // Problems first: down, degraded, then the rest in the list's order.
        f.problemsFirst->setChecked(true);
        QCOMPARE(shownOrder(), (QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.4"}));
        f.problemsFirst->setChecked(false);
        QCOMPARE(shownOrder(), listed);

        // A header sorts ascending, then descending, then gives the list's order back.
        clickHeader(0);
        QCOMPARE(shownOrder(), (QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}));
        QVERIFY(f.ListV1->header()->isSortIndicatorShown());
        clickHeader(0);
        QCOMPARE(shownOrder(), (QStringList{"127.0.0.4", "127.0.0.3", "127.0.0.2", "127.0.0.1"}));
        f.problemsFirst->setChecked(true);
        QCOMPARE(shownOrder(), (QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.1"}));
        f.problemsFirst->setChecked(false);
        clickHeader(0);
        QCOMPARE(shownOrder(), listed);
        QVERIFY(!f.ListV1->header()->isSortIndicatorShown());

        // Times order as numbers; cells without one come last, in the list's order.
        setCells(0, {QStringLiteral("64"), QStringLiteral("10"), QString()});
        setCells(1, {QString(), QStringLiteral("TimeOut"), QString()});
        setCells(2, {QStringLiteral("64"), QStringLiteral("9"), QString()});
        setCells(3, {QString(), QString(), QString()});
        f.hostTable()->flush();
        clickHeader(2);
        QCOMPARE(shownOrder(), (QStringList{"127.0.0.2", "127.0.0.1", "127.0.0.4", "127.0.0.3"}));
        clickHeader(2);
        clickHeader(2);
        QCOMPARE(shownOrder(), listed);

        // The filter keeps the rows whose entry holds its text; a command on the row shown
        // acts on that row of the list.
        QTest::keyClicks(f.filterEdit, QStringLiteral("0.0.2"));
        QCOMPARE(shownOrder(), QStringList{"127.0.0.2"});
        const QRect shownRow = f.ListV1->visualRect(f.ListV1->model()->index(0, 0));
        QTest::mouseClick(f.ListV1->viewport(), Qt::LeftButton, Qt::NoModifier, shownRow.center());
        QCOMPARE(selectedListRows(f.ListV1), std::vector<int>{2});
        f.removeone();
        QCOMPARE(captions(), (QStringList{"127.0.0.1", "127.0.0.4", "127.0.0.3"}));
        QCOMPARE(QString::fromStdString(f.rules().row(2).caption), QStringLiteral("127.0.0.3"));
        QCOMPARE(shownOrder(), QStringList{});
        f.filterEdit->clear();
        QCOMPARE(shownOrder(), (QStringList{"127.0.0.1", "127.0.0.4", "127.0.0.3"}));

        // Sorted descending, the rows selected in the view are the list's rows they show.
        clickHeader(0);
        clickHeader(0);
        QCOMPARE(shownOrder(), (QStringList{"127.0.0.4", "127.0.0.3", "127.0.0.1"}));
        selectRows({0, 2});
        QCOMPARE(selectedListRows(f.ListV1), (std::vector<int>{0, 2}));
        f.removeselected();
        QCOMPARE(captions(), QStringList{"127.0.0.4"});
    }
};

QTEST_MAIN(HostTableTest)
#include "hosttable_test.moc"
