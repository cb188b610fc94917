/*
 * Plots several rows of the list in one graph, one series per row. Live outcomes come from
 * StatColumns by address and go to the series of that address, while stored figures and state
 * marks are asked for by series index and looked up by entry. Series k and m_entries[k] must
 * therefore belong to the same row, which the constructor ensures by growing both together. A
 * timer ages the series and repaints, with or without new replies.
 */
#include "monitor/graphwindow.h"

#include "detail/latencygraph.h"
#include "engine/alerts.h"
#include "engine/historystore.h"
#include "monitor/statcolumns.h"
#include "monitor/statepaint.h"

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
    std::vector<std::string> &entries = m_entries;
    for (const Row &row : rows) {
        m_graph->addSeries(row.caption);
        // Two rows may share an address, so it maps to a list: rows at A, B and A give A the
        // series 0 and 2, and one reply is drawn in both.
        m_seriesOf[row.address].push_back(m_graph->seriesCount() - 1);
        entries.push_back(row.entry);
    }
    if (history) {
        // Like the callback in markChanges, this one copies the entries but keeps a bare pointer,
        // so its source must last as long as the graph may call it.
        m_graph->setHistory([history, entries = m_entries](int index, std::int64_t fromS, std::int64_t toS) {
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
        // Connected after the items are added, so filling the box does not call setSpan. The index
        // passes straight through, so the items must keep the order of spans(). The pair does not
        // loop, as the box signals only a real change of index.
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

void GraphWindow::markChanges(const EventLog *log) {
    if (!log)
        return;
    m_graph->setMarks([log, entries = m_entries](int index, std::int64_t fromS, std::int64_t toS) {
        return stateMarks(*log, entries.at(static_cast<std::size_t>(index)), fromS, toS);
    });
}

std::vector<GraphMark> stateMarks(const EventLog &log, const std::string &entry, std::int64_t fromS, std::int64_t toS) {
    std::vector<GraphMark> marks;
    for (const StateEvent &event : log.events()) {
        const std::int64_t at = std::chrono::duration_cast<std::chrono::seconds>(event.when.time_since_epoch()).count();
        if (at < fromS || at >= toS)
            continue;
        // An event names every entry of its address, joined by ", ".
        const std::string &named = event.host;
        bool ours = named == entry;
        // Each piece must equal the entry in full, so part of a name gives no match. With "a, b"
        // and entry "b", the piece from 0 to 1 is "a", start becomes 3, and the piece from 3 to 4
        // matches. Past the last piece, start exceeds the size and the loop ends.
        for (std::size_t start = 0; !ours && start <= named.size();) {
            const std::size_t end = std::min(named.find(", ", start), named.size());
            ours = named.compare(start, end - start, entry) == 0;
            start = end + 2;
        }
        if (ours)
            marks.push_back({at, statepaint::colour(event.to)});
    }
    return marks;
}
