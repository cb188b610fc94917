#include "monitor/graphwindow.h"

#include "detail/latencygraph.h"
#include "monitor/statcolumns.h"

#include <QTimer>
#include <QVBoxLayout>

GraphWindow::GraphWindow(const std::vector<Row> &rows, StatColumns *source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_graph(new LatencyGraph(this)) {
    setObjectName(QStringLiteral("graphwindow"));
    setWindowTitle(QStringLiteral("Graph"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_graph);
    for (const Row &row : rows) {
        m_graph->addSeries(row.caption);
        m_seriesOf[row.address].push_back(m_graph->seriesCount() - 1);
    }
    resize(720, 320);

    // The run's outcomes as the ledger decided them: a reply at its arrival, a lost request at
    // the moment it left, a time-out before it was counted.
    connect(source, &StatColumns::replyCame, this, [this](const std::string &address, double rttMs) {
        if (const auto found = m_seriesOf.find(address); found != m_seriesOf.end())
            for (const int k : found->second)
                m_graph->series(k).add(m_graph->now(), rttMs);
    });
    connect(source, &StatColumns::requestLost, this, [this](const std::string &address) {
        if (const auto found = m_seriesOf.find(address); found != m_seriesOf.end())
            for (const int k : found->second)
                m_graph->series(k).addLoss(m_graph->now() - LatencySeries::unansweredAfterMs());
    });
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        for (int k = 0; k < m_graph->seriesCount(); ++k)
            m_graph->series(k).expire(m_graph->now());
        m_graph->update();
    });
    timer->start(500);
}
