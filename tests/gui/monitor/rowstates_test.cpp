// Each row's state in the list: one state machine per address decides it, rows of one address
// agree, the row's colour and first-column icon follow it, and the alert centre hears each
// declared change once per address.

#include "guitestbase.h"
#include "monitor/alertcenter.h"
#include "monitor/hosttablemodel.h"
#include "monitor/statcolumns.h"
#include "monitor/statepaint.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

class RowStatesTest : public GuiTestBase {
    Q_OBJECT

    // The row's state as the list shows it: the state it carries, its colour and its icon.
    void expectRow(int row, HostState state) {
        const QString where = QStringLiteral("row %1 (%2)").arg(row).arg(caption(row));
        const QModelIndex shown = viewIndexOf(form().ListV1, row);
        QVERIFY2(shown.isValid(), qPrintable(where));
        QCOMPARE(shown.data(statepaint::stateRole).toInt(), static_cast<int>(state));
        for (int c = 0; c < 4; ++c)
            QVERIFY2(shown.siblingAtColumn(c).data(Qt::ForegroundRole).value<QBrush>().color() ==
                         statepaint::colour(state),
                     qPrintable(where));
        QCOMPARE(shown.data(Qt::DecorationRole).value<QIcon>().cacheKey(), statepaint::icon(state).cacheKey());
    }

    // A request to `address` at the current tick, answered after `rtt` ms or left unanswered
    // until the run counts it lost.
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

    QTemporaryDir m_data;

private slots:
    void initTestCase() {
        // events.csv goes to a folder of the test's own.
        qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
        startEngine();
    }
    void init() {
        makeForm();
        // The changes are logged; no alert leaves the test.
        AlertSettings quiet;
        quiet.choices = AlertChoices{false, false, false, MailMode::eachChange, ""};
        form().alertCenter()->setSettings(quiet);
    }
    void cleanup() { dropForm(); }

    void rowsOfOneAddressShareOneState() {
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")});
        for (int row = 0; row < 3; ++row)
            expectRow(row, HostState::NotPinged);
        QVERIFY(waitResolved());
        useTestClock(1000);

        struct Step {
            const char *what;
            int rtt; // -1: unanswered
            HostState state;
        };
        const Step steps[] = {
            {"first reply", 1, HostState::Up},
            {"a second", 2, HostState::Up},
            {"one lost request", -1, HostState::Degraded},
            {"two lost", -1, HostState::Degraded},
            {"three lost: down", -1, HostState::Down},
            {"one reply is not enough", 1, HostState::Down},
            {"two replies bring it back, a loss still among the last 10", 1, HostState::Degraded},
        };
        for (const Step &step : steps) {
            request(QStringLiteral("127.0.0.1"), step.rtt);
            QCOMPARE(form().statColumns()->history().state("127.0.0.1"), step.state);
            expectRow(0, step.state);
            expectRow(2, step.state);
            expectRow(1, HostState::NotPinged); // never pinged
            if (QTest::currentTestFailed())
                qWarning() << "at" << step.what;
        }
        // Both rows are one host to the alert centre: one event per change, named by the entry.
        const AlertCenter *alerts = form().alertCenter();
        std::vector<std::pair<HostState, HostState>> changes;
        for (const StateEvent &event : alerts->log().events()) {
            QCOMPARE(QString::fromStdString(event.host), QStringLiteral("127.0.0.1"));
            changes.emplace_back(event.from, event.to);
        }
        const std::vector<std::pair<HostState, HostState>> expected{{HostState::Up, HostState::Degraded},
                                                                    {HostState::Degraded, HostState::Down},
                                                                    {HostState::Down, HostState::Degraded}};
        QVERIFY(changes == expected);
        // The lines of one pass of the event loop are written together when it ends.
        QFile csv(m_data.filePath(QStringLiteral("tarnvik/events.csv")));
        QTRY_VERIFY(csv.exists());
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count('\n'), 1 + 3); // the header and one line per change
        QCOMPARE(alerts->state("127.0.0.1"), HostState::Degraded);
        QCOMPARE(alerts->overall(), AlertCenter::Overall::amber);
        QCOMPARE(alerts->hostCount(), 1);
        QCOMPARE(alerts->upCount(), 1);
        // The tray counts hosts, not rows: the two rows of 127.0.0.1 are one answering host.
        QCOMPARE(form().traydata->toolTip(), QStringLiteral("Tarnvik: 1 of 1 up"));
    }

    void eachStateHasItsOwnColourOrIcon() {
        // Colour and icon together tell every state apart; grey states differ by icon.
        const HostState all[] = {HostState::NotPinged, HostState::Up, HostState::Degraded, HostState::Down,
                                 HostState::Unresolvable};
        for (const HostState a : all)
            for (const HostState b : all)
                if (a != b) {
                    QVERIFY(statepaint::iconName(a) != statepaint::iconName(b));
                    QVERIFY(statepaint::icon(a).cacheKey() != statepaint::icon(b).cacheKey());
                }
        QCOMPARE(statepaint::colour(HostState::Up), QColor(0, 255, 0));
        // An icon is drawn in its state's colour on a clear ground.
        const QImage down = statepaint::icon(HostState::Down).pixmap(16, 16).toImage();
        QCOMPARE(down.pixelColor(8, 8).rgb(), statepaint::colour(HostState::Down).rgb());
        QCOMPARE(down.pixelColor(8, 0).alpha(), 0);
    }

    void aRowThatLeavesAndComesBackStartsUnpinged() {
        addRows({QStringLiteral("127.0.0.1")});
        QVERIFY(waitResolved());
        useTestClock(1000);
        request(QStringLiteral("127.0.0.1"), 1);
        expectRow(0, HostState::Up);
        form().hostTable()->clearRows();
        form().checktimeouts(); // forgets hosts no longer listed
        QCOMPARE(form().alertCenter()->hostCount(), 0);
        addRows({QStringLiteral("127.0.0.1")});
        QVERIFY(waitResolved());
        expectRow(0, HostState::NotPinged);
    }
};

QTEST_MAIN(RowStatesTest)
#include "rowstates_test.moc"
