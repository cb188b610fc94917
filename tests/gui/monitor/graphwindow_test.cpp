// The "Graph" window over the run's events: a series per selected row, fed by the requests and
// replies of that row's address only, drawn as a line in the series' colour with a legend.

#include "detail/latencygraph.h"
#include "monitor/graphwindow.h"
#include "monitor/statcolumns.h"

#include <QImage>

#include <QTest>
#include <QTreeWidget>

class GraphWindowTest : public QObject {
    Q_OBJECT

private slots:
    void eachRowFollowsItsOwnAddress() {
        QTreeWidget list;
        StatColumns columns(
            &list, [](int) { return std::string(); }, nullptr);
        const std::vector<GraphWindow::Row> rows{{QStringLiteral("first"), "127.0.0.1"},
                                                 {QStringLiteral("second"), "127.0.0.2"},
                                                 {QStringLiteral("first again"), "127.0.0.1"}};
        GraphWindow window(rows, &columns);
        LatencyGraph &graph = *window.graph();
        QCOMPARE(window.windowTitle(), QStringLiteral("Graph"));
        QCOMPARE(graph.seriesCount(), 3);
        QCOMPARE(graph.seriesName(1), QStringLiteral("second"));
        QVERIFY(graph.seriesColour(0) != graph.seriesColour(1));

        for (std::uint32_t tick = 1000; tick < 1010; ++tick) {
            columns.sent("127.0.0.1", tick);
            columns.replied("127.0.0.1", 12.5, tick);
        }
        columns.sent("127.0.0.9", 2000);
        columns.replied("127.0.0.9", 99, 2000);

        QCOMPARE(graph.series(0).samples().size(), 10u);
        QCOMPARE(graph.series(2).samples().size(), 10u);
        QVERIFY(graph.series(1).samples().empty());
        QCOMPARE(graph.series(0).samples().back().rttMs, 12.5f);
        // A request the ledger counted lost is drawn as a loss of its host's lines only.
        columns.lost({{"127.0.0.2", 3000}}, 9000);
        QCOMPARE(graph.series(1).samples().size(), 1u);
        QVERIFY(graph.series(1).samples().back().lost());
        QCOMPARE(graph.series(0).samples().size(), 10u);
    }

    void theLineIsPaintedInItsColour() {
        QTreeWidget list;
        StatColumns columns(
            &list, [](int) { return std::string(); }, nullptr);
        GraphWindow window({{QStringLiteral("only"), "127.0.0.1"}, {QStringLiteral("other"), "127.0.0.2"}}, &columns);
        window.resize(720, 320);
        LatencyGraph &graph = *window.graph();
        // Pixels of exactly a series' colour; the legend's swatch has some before any data.
        const auto painted = [&graph](int series) {
            const QImage picture = graph.grab().toImage();
            int count = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    count += picture.pixelColor(x, y) == graph.seriesColour(series) ? 1 : 0;
            return count;
        };
        const std::int64_t start = graph.now() - 60'000;
        for (int i = 0; i < 200; ++i)
            graph.series(0).add(start + i * 300, 10 + (i % 7));
        const int firstAlone = painted(0);
        const int secondBefore = painted(1);
        for (int i = 0; i < 200; ++i)
            graph.series(1).add(start + i * 300, 30 + (i % 5));
        const int secondAfter = painted(1);
        QVERIFY2(firstAlone > secondBefore + 20, qPrintable(QStringLiteral("%1 %2").arg(firstAlone).arg(secondBefore)));
        QVERIFY2(secondAfter > secondBefore, qPrintable(QStringLiteral("%1 %2").arg(secondAfter).arg(secondBefore)));
    }
};

QTEST_MAIN(GraphWindowTest)
#include "graphwindow_test.moc"
