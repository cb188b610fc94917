#include "monitor/graphwindow.h"

#include "detail/latencygraph.h"
#include "engine/historystore.h"
#include "monitor/statcolumns.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

GraphWindow::GraphWindow(const std::vector<Row> &rows, StatColumns *source, const HistoryStore *history,
                         QWidget *parent)
    : QWidget(parent, Qt::Window), m_graph(new LatencyGraph(this)) {
    setObjectName(QStringLiteral("graphwindow"));
    setWindowTitle(QStringLiteral("Graph"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    std::vector<std::string> entries;
    for (const Row &row : rows) {
        m_graph->addSeries(row.caption);
        m_seriesOf[row.address].push_back(m_graph->seriesCount() - 1);
        entries.push_back(row.entry);
    }
    if (history) {
        m_graph->setHistory([history, entries](int index, std::int64_t fromS, std::int64_t toS) {
            const std::string &entry = entries.at(static_cast<std::size_t>(index));
            return history->rows(entry, history->spanFor(fromS), fromS, toS);
        });
        auto *bar = new QHBoxLayout;
        bar->setContentsMargins(6, 4, 6, 4);
        auto *label = new QLabel(QStringLiteral("&Show:"), this);
        auto *span = new QComboBox(this);
        span->setObjectName(QStringLiteral("graphspan"));
        for (const LatencyGraph::Span &choice : LatencyGraph::spans())
            span->addItem(QStringLiteral("Last ") + choice.name);
        label->setBuddy(span);
        bar->addWidget(label);
        bar->addWidget(span);
        bar->addStretch(1);
        layout->addLayout(bar);
        connect(span, &QComboBox::currentIndexChanged, m_graph, &LatencyGraph::setSpan);
        connect(m_graph, &LatencyGraph::spanChanged, span, &QComboBox::setCurrentIndex);
    }
    layout->addWidget(m_graph, 1);
    resize(720, 320);

    // The run's outcomes as the ledger decided them: a reply at its arrival, a lost request at
    // the moment it left, a time-out before it was counted.
    connect(source, &StatColumns::replyCame, this, [this](const std::string &address, double rttMs) {
        if (const auto found = m_seriesOf.find(address); found != m_seriesOf.end())
            for (const int k : found->second)
                m_graph->series(k).add(m_graph->now(), rttMs);
    });
    connect(source, &StatColumns::requestLost, this, [this](const std::string &address, std::uint32_t agoMs) {
        if (const auto found = m_seriesOf.find(address); found != m_seriesOf.end())
            for (const int k : found->second)
                m_graph->series(k).addLoss(m_graph->now() - agoMs);
    });
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        for (int k = 0; k < m_graph->seriesCount(); ++k)
            m_graph->series(k).expire(m_graph->now());
        m_graph->update();
    });
    timer->start(500);
}
