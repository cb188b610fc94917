#pragma once

// A graph of round-trip times over the last minutes, painted with QPainter: time runs left to
// right up to now, times upwards from 0 to the highest time shown. With one series: a band
// from the lowest to the highest time of each slice of time, a point per reply and a red mark
// at the top per lost request. With several: a line per series through each slice's highest
// time, in its own colour, named in a legend.

#include "engine/latencyseries.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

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

    // Duration of the longest paint so far, in microseconds.
    std::int64_t longestPaintMicroseconds() const { return m_longestPaint; }

    QSize sizeHint() const override { return {470, 200}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Named {
        QString name;
        LatencySeries series;
    };
    std::vector<std::unique_ptr<Named>> m_series;
    std::function<std::int64_t()> m_clock;
    std::int64_t m_longestPaint = 0;
};
