// The "Graph" window over the run's events: a series per selected row, fed by the requests and
// replies of that row's address only, drawn as a line in the series' colour with a legend.

#include "detail/latencygraph.h"
#include "monitor/graphwindow.h"
#include "monitor/statcolumns.h"

#include "engine/alerts.h"
#include "engine/historystore.h"
#include "monitor/statepaint.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <atomic>
#include <chrono>

// The tests feed samples through StatColumns, straight into a series or from a filled
// HistoryStore, then read them back from the series or from a grabbed picture whose pixels are
// counted by colour. The tree, the columns and any store are declared before the window that is
// given their addresses, so they are destroyed after it; keep that order.
class GraphWindowTest : public QObject {
    Q_OBJECT

private slots:
    void eachRowFollowsItsOwnAddress() {
        QTreeWidget list;
        StatColumns columns(
            &list, [](int) { return std::string(); }, nullptr);
        // Rows 0 and 2 share an address under different names, so both must collect the same
        // samples: matching goes by address, not by name.
        const std::vector<GraphWindow::Row> rows{{QStringLiteral("first"), "127.0.0.1", "first"},
                                                 {QStringLiteral("second"), "127.0.0.2", "second"},
                                                 {QStringLiteral("first again"), "127.0.0.1", "first again"}};
        GraphWindow window(rows, &columns);
        LatencyGraph &graph = *window.graph();
        QCOMPARE(window.windowTitle(), QStringLiteral("Graph"));
        QCOMPARE(graph.seriesCount(), 3);
        QCOMPARE(graph.seriesName(1), QStringLiteral("second"));
        QVERIFY(graph.seriesColour(0) != graph.seriesColour(1));

        // A reply carries the tick of its request, and the pair makes one sample: ten rounds leave
        // 10 samples in a series, not 20.
        for (std::uint32_t tick = 1000; tick < 1010; ++tick) {
            columns.sent("127.0.0.1", tick);
            columns.replied("127.0.0.1", 12.5, tick);
        }
        // No row has this address, so its traffic must reach no series; the counts of 10, 10 and 0
        // below would show a stray sample.
        columns.sent("127.0.0.9", 2000);
        columns.replied("127.0.0.9", 99, 2000);

        QCOMPARE(graph.series(0).samples().size(), 10u);
        QCOMPARE(graph.series(2).samples().size(), 10u);
        QVERIFY(graph.series(1).samples().empty());
        QCOMPARE(graph.series(0).samples().back().rttMs, 12.5f);
        // A request the ledger counted lost is drawn as a loss of its host's lines only.
        columns.lost({{"127.0.0.2", 3000}}, 9000);
        // No sent() was called for this address, so the one sample comes from the loss alone.
        QCOMPARE(graph.series(1).samples().size(), 1u);
        QVERIFY(graph.series(1).samples().back().lost());
        QCOMPARE(graph.series(0).samples().size(), 10u);
    }

    void theLineIsPaintedInItsColour() {
        QTreeWidget list;
        StatColumns columns(
            &list, [](int) { return std::string(); }, nullptr);
        GraphWindow window(
            {{QStringLiteral("only"), "127.0.0.1", "only"}, {QStringLiteral("other"), "127.0.0.2", "other"}}, &columns);
        window.resize(720, 320);
        LatencyGraph &graph = *window.graph();
        // Pixels of exactly a series' colour; the legend's swatch has some before any data.
        const auto painted = [&graph](int series) {
            // grab() renders the widget afresh at each call, so the count includes samples added
            // since the last one. Pixels blended at a line's edge differ from the exact colour and
            // are not counted.
            const QImage picture = graph.grab().toImage();
            int count = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    count += picture.pixelColor(x, y) == graph.seriesColour(series) ? 1 : 0;
            return count;
        };
        // The samples begin 60'000 before the graph's own now and lie 300 apart, so the last
        // stands at 199 * 300 = 59'700, still 300 in the past.
        const std::int64_t start = graph.now() - 60'000;
        for (int i = 0; i < 200; ++i)
            graph.series(0).add(start + i * 300, 10 + (i % 7));
        // Both counts must be taken before series 1 has data: secondBefore is then the swatch
        // alone, the base that both checks below compare with.
        const int firstAlone = painted(0);
        const int secondBefore = painted(1);
        for (int i = 0; i < 200; ++i)
            graph.series(1).add(start + i * 300, 30 + (i % 5));
        const int secondAfter = painted(1);
        // The first series' own swatch was never measured by itself, so the second's stands in for
        // it, with 20 pixels to spare for a difference between the two.
        QVERIFY2(firstAlone > secondBefore + 20, qPrintable(QStringLiteral("%1 %2").arg(firstAlone).arg(secondBefore)));
        QVERIFY2(secondAfter > secondBefore, qPrintable(QStringLiteral("%1 %2").arg(secondAfter).arg(secondBefore)));
    }

    // With the history on disk the window offers longer spans; a week of two hosts, one of them
    // silent for its fourth day, is drawn from the stored rows, a line each in its colour.
    void theHistoryZoomsOutToAWeek() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        constexpr std::int64_t start = 1765843200000; // a whole day (UTC)
        // The store, and later the graph, read this one variable through their clocks, so a week
        // passes as fast as the loop runs. It is captured by reference and must outlive both.
        std::atomic<std::int64_t> now{start};
        HistoryStore::Options options;
        options.path = folder.filePath(QStringLiteral("history.db")).toStdString();
        options.clock = [&now] { return now.load(); };
        HistoryStore store(options);
        const HistoryKey steady{"steady", "127.0.0.1"}, gap{"gap", "127.0.0.2"};
        // 7 * 1440 = 10'080 minutes with 20 requests each, 3 s apart, give 201'600 entries per
        // host.
        for (std::int64_t minute = 0; minute < 7 * 1440; ++minute) {
            for (int i = 0; i < 20; ++i) {
                const std::int64_t at = start + minute * 60000 + i * 3000;
                store.replied(steady, at, 10 + (minute % 60) * 0.1);
                // Days count from 0, so this is minutes 4320 to 5759. The host is still asked
                // then, but each request is lost.
                if (minute / 1440 == 3)
                    store.lost(gap, at);
                else
                    store.replied(gap, at, 30 + (minute % 30) * 0.1);
            }
            // Once an hour the clock jumps to 6 s past the full hour, behind that hour's last
            // entry at 59 min 57 s, and the store is flushed. After the loop the clock stands at
            // start + 7 days + 6 s.
            if (minute % 60 == 59) {
                now = start + (minute + 1) * 60000 + 6000;
                store.flush(now);
            }
        }
        store.sync();

        QTreeWidget list;
        StatColumns columns(
            &list, [](int) { return std::string(); }, nullptr);
        GraphWindow window(
            {{QStringLiteral("steady"), "127.0.0.1", "steady"}, {QStringLiteral("gap"), "127.0.0.2", "gap"}}, &columns,
            &store);
        window.resize(720, 340);
        LatencyGraph &graph = *window.graph();
        // Without this the week would be counted back from today's date and miss the stored rows.
        // With now 6 s past the seventh day, the shift against whole days is 6 of 604'800 s, far
        // less than a pixel.
        graph.setWallClock([&now] { return now.load(); });
        auto *span = window.findChild<QComboBox *>(QStringLiteral("graphspan"));
        QVERIFY(span);
        QCOMPARE(span->count(), 6);
        QCOMPARE(span->itemText(3), QStringLiteral("Last 1 week"));
        span->setCurrentIndex(3);
        // The box's index and the graph's span are the same number, which the wheel check at the
        // end relies on too.
        QCOMPARE(graph.span(), 3);

        // The host's changes of state stand on the time axis where they happened.
        EventLog log;
        const auto at = [&](int day) {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(start + day * 86'400'000LL));
        };
        log.add({at(3), "gap", HostState::Up, HostState::Down, false, 30, 100});
        // One entry may name several hosts, separated by a comma; the mark expected at day 4 shows
        // that such an entry is matched as well.
        log.add({at(4), "steady, gap", HostState::Down, HostState::Up, false, 30, 0});
        log.add({at(5), "other", HostState::Up, HostState::Down, false, 30, 100});
        window.markChanges(&log);

        // Each day of the plot: how many pixels of each series' colour.
        const QImage picture = graph.grab().toImage();
        // The plot's edges as the graph lays them out; they must follow any change of its margins.
        // In a picture 720 wide the plot runs from 44 to 712, about 95 pixels a day.
        const int left = 44, right = picture.width() - 8;
        const auto inDay = [&](int day, int series) {
            int count = 0;
            // Two pixels are cut from both sides so that a line ending at a day's border is not
            // counted in the next day. At 720 wide, day 3 is counted from 332 up to 423.
            const int from = left + (right - left) * day / 7 + 2, to = left + (right - left) * (day + 1) / 7 - 2;
            for (int y = 40; y < picture.height() - 18; ++y) // below the legend
                for (int x = from; x < to; ++x)
                    count += picture.pixelColor(x, y) == graph.seriesColour(series) ? 1 : 0;
            return count;
        };
        // Zero for the silent day means more than missing replies: no line may bridge the gap
        // between days 2 and 4, and losses must not use the series' colour.
        for (int day = 0; day < 7; ++day) {
            QVERIFY2(inDay(day, 0) > 10, qPrintable(QStringLiteral("day %1: %2").arg(day).arg(inDay(day, 0))));
            if (day == 3)
                QCOMPARE(inDay(day, 1), 0);
            else
                QVERIFY2(inDay(day, 1) > 10, qPrintable(QStringLiteral("day %1: %2").arg(day).arg(inDay(day, 1))));
        }

        // Looks at a box 7 wide and 9 high, centred on the day's first pixel column and standing
        // on the time axis, for pixels of exactly the state's colour.
        const auto marked = [&](int day, HostState state) {
            const int x = left + (right - left) * day / 7;
            int count = 0;
            for (int y = picture.height() - 18 - 8; y <= picture.height() - 18; ++y)
                for (int dx = -3; dx <= 3; ++dx)
                    count += picture.pixelColor(x + dx, y) == statepaint::colour(state) ? 1 : 0;
            return count;
        };
        QVERIFY(marked(3, HostState::Down) > 3);
        QVERIFY(marked(4, HostState::Up) > 3);
        QCOMPARE(marked(5, HostState::Down), 0); // another host's change

        // The wheel towards the user zooms out further and the box follows.
        QWheelEvent wheel(QPointF(100, 100), graph.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // An angle of -120 is one notch of a common wheel and moves one span on, from 3 to 4.
        // sendEvent() delivers at once, so the checks need no waiting.
        QApplication::sendEvent(&graph, &wheel);
        QCOMPARE(graph.span(), 4);
        QCOMPARE(span->currentIndex(), 4);
    }

    void withoutAHistoryOnlyTheLiveSpan() {
        QTreeWidget list;
        StatColumns columns(
            &list, [](int) { return std::string(); }, nullptr);
        GraphWindow window({{QStringLiteral("only"), "127.0.0.1", "only"}}, &columns);
        QVERIFY(!window.findChild<QComboBox *>(QStringLiteral("graphspan")));
        LatencyGraph &graph = *window.graph();
        // The graph itself refuses a longer span when it has no history, so the limit does not
        // rest on the missing box alone.
        graph.setSpan(3);
        QCOMPARE(graph.span(), 0);
    }
};

QTEST_MAIN(GraphWindowTest)
#include "graphwindow_test.moc"
