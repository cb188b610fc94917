#pragma once

// A graph of round-trip times over the last minutes, painted with QPainter: time runs left to
// right up to now, times upwards from 0 to the highest time shown. With one series: a band
// from the lowest to the highest time of each slice of time, a point per reply and a red mark
// at the top per lost request. With several: a line per series through each slice's highest
// time, in its own colour, named in a legend.
//
// Given the history on disk, the graph also zooms out to an hour, a day, a week, a month or a
// year (the context menu, the mouse wheel or setSpan): each row of the history is drawn as a
// band from its 10th to its 90th percentile, darker from the 25th to the 75th, and a median
// line whose colour tells the share of requests lost. The live 10 minutes show the history's
// minutes beneath the samples, so a graph opens with what is already known.

#include "engine/historystore.h"
#include "engine/latencyseries.h"

#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A moment marked on the time axis: a change of a host's state, in the new state's colour.
struct GraphMark {
    std::int64_t atS = 0; // seconds since 1970
    QColor colour;
};

class LatencyGraph : public QWidget {
    Q_OBJECT
public:
    explicit LatencyGraph(QWidget *parent = nullptr);

    // Adds a series and returns it; the graph owns it.
    LatencySeries &addSeries(const QString &name);
    int seriesCount() const { return static_cast<int>(m_series.size()); }
    LatencySeries &series(int index) { return m_series.at(static_cast<std::size_t>(index))->series; }
    QString seriesName(int index) const { return m_series.at(static_cast<std::size_t>(index))->name; }
    QColor seriesColour(int index) const;

    // Milliseconds on the clock the series are fed with; steady by default.
    void setClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }
    std::int64_t now() const { return m_clock(); }

    // The rows of series `index`'s history in [fromS, toS) (seconds since 1970).
    using HistorySource = std::function<std::vector<HistorySummary>(int index, std::int64_t fromS, std::int64_t toS)>;
    void setHistory(HistorySource source);
    bool hasHistory() const { return static_cast<bool>(m_history); }
    // Reads the history again at the next paint (the entry it is read for changed).
    void forgetRows() {
        m_rowsRead = -1;
        update();
    }
    // The spans shown: the live 10 minutes first, then those drawn from the history.
    struct Span {
        QString name;
        std::int64_t seconds;
    };
    static const std::vector<Span> &spans();
    // The changes of series `index`'s host in [fromS, toS), marked on the time axis.
    using MarkSource = std::function<std::vector<GraphMark>(int index, std::int64_t fromS, std::int64_t toS)>;
    void setMarks(MarkSource source) {
        m_marks = std::move(source);
        update();
    }
    // Shows the span at `index` of spans(); spans beyond the live one need a history.
    void setSpan(int index);
    int span() const { return m_span; }
    // The wall clock in ms since 1970, for the history's spans (tests move it).
    void setWallClock(std::function<std::int64_t()> clock) { m_wallClock = std::move(clock); }
    // Where the colour of the median line changes: the shares of requests lost.
    static QColor lossColour(double share);

    // Duration of the longest paint so far, in microseconds.
    std::int64_t longestPaintMicroseconds() const { return m_longestPaint; }

    QSize sizeHint() const override { return {470, 200}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

signals:
    void spanChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Named {
        QString name;
        LatencySeries series;
    };
    // The history's rows of each series for [from, to), read again when older than a few seconds.
    const std::vector<std::vector<HistorySummary>> &historyRows(std::int64_t fromS, std::int64_t toS);
    void paintHistory(QPainter &painter, const QRect &plot);
    void paintLegend(QPainter &painter, const QRect &plot) const;
    // The marks of [fromS, toS) along the bottom of the plot, placed by `xOf(seconds)`.
    void paintMarks(QPainter &painter, const QRect &plot, std::int64_t fromS, std::int64_t toS,
                    const std::function<double(std::int64_t)> &xOf) const;

    std::vector<std::unique_ptr<Named>> m_series;
    std::function<std::int64_t()> m_clock;
    std::function<std::int64_t()> m_wallClock;
    HistorySource m_history;
    MarkSource m_marks;
    int m_span = 0;
    std::vector<std::vector<HistorySummary>> m_rows;
    std::int64_t m_rowsRead = -1; // wall clock of the last read, ms; -1 to read again
    std::int64_t m_longestPaint = 0;
};
