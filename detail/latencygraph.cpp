#include "detail/latencygraph.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

const QColor background(0, 0, 0);
const QColor grid(50, 70, 50);
const QColor labels(160, 200, 160);
const QColor lossColour(255, 64, 64);

// A round scale above `top`: 1, 2 or 5 times a power of ten.
double niceCeiling(double top) {
    if (top <= 0)
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(top)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= top)
            return step * power;
    return 10 * power;
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LatencyGraph::LatencyGraph(QWidget *parent) : QWidget(parent), m_clock(steadyMs) {
    setObjectName(QStringLiteral("latencygraph"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LatencySeries &LatencyGraph::addSeries(const QString &name) {
    m_series.push_back(std::make_unique<Named>(Named{name, LatencySeries()}));
    return m_series.back()->series;
}

QColor LatencyGraph::seriesColour(int index) const {
    if (m_series.size() == 1)
        return QColor(0, 255, 0);
    static const QColor colours[] = {QColor(0, 255, 0),     QColor(80, 170, 255), QColor(255, 200, 0),
                                     QColor(255, 110, 220), QColor(0, 230, 230),  QColor(255, 140, 60),
                                     QColor(190, 150, 255), QColor(230, 230, 230)};
    return colours[static_cast<std::size_t>(index) % std::size(colours)];
}

void LatencyGraph::paintEvent(QPaintEvent *) {
    QElapsedTimer timer;
    timer.start();
    QPainter painter(this);
    painter.fillRect(rect(), background);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);

    const QRect plot = rect().adjusted(44, 8, -8, -18);
    if (plot.width() < 10 || plot.height() < 10)
        return;
    const std::int64_t to = m_clock();
    const std::int64_t span = m_series.empty() ? LatencySeries::defaultSpanMs : m_series.front()->series.span();
    const std::int64_t from = to - span;

    float top = 0;
    for (const auto &named : m_series)
        top = std::max(top, named->series.highest(from, to + 1));
    const double scale = niceCeiling(top * 1.05);
    auto yOf = [&](double ms) { return plot.bottom() - plot.height() * std::min(ms / scale, 1.0); };
    auto xOf = [&](std::int64_t at) {
        return plot.left() + plot.width() * static_cast<double>(at - from) / static_cast<double>(span);
    };

    // Grid: four levels of time, a line a minute, and their labels.
    painter.setPen(grid);
    for (int i = 0; i <= 4; ++i) {
        const double y = plot.bottom() - plot.height() * i / 4.0;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(labels);
        painter.drawText(QRectF(0, y - 7, plot.left() - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(scale * i / 4.0, 'g', 3) + (i == 0 ? QStringLiteral(" ms") : QString()));
        painter.setPen(grid);
    }
    const int minutes = static_cast<int>(span / 60000);
    for (int m = 0; m <= minutes; ++m) {
        const double x = xOf(to - static_cast<std::int64_t>(m) * 60000);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        if (m % 2 == 0) {
            painter.setPen(labels);
            // "now" ends at the right edge; the others are centred on their line.
            const QRectF box =
                m == 0 ? QRectF(x - 60, plot.bottom() + 2, 60, 14) : QRectF(x - 30, plot.bottom() + 2, 60, 14);
            painter.drawText(box, m == 0 ? Qt::AlignRight : Qt::AlignCenter,
                             m == 0 ? QStringLiteral("now") : QStringLiteral("-%1 min").arg(m));
            painter.setPen(grid);
        }
    }

    painter.setClipRect(plot.adjusted(0, -2, 1, 1));
    const int sliceCount = std::max(plot.width() / 2, 1);
    if (m_series.size() == 1) {
        const LatencySeries &series = m_series.front()->series;
        // The band of each slice's lowest and highest time.
        QColor band(0, 255, 0, 60);
        const auto slices = series.slices(from, to + 1, sliceCount);
        const double sliceWidth = static_cast<double>(plot.width()) / sliceCount;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            if (slices[i].replies == 0)
                continue;
            const double x = plot.left() + sliceWidth * static_cast<double>(i);
            const double y1 = yOf(slices[i].maximum);
            const double y2 = yOf(slices[i].minimum);
            painter.fillRect(QRectF(x, y1 - 1, sliceWidth, y2 - y1 + 2), band);
        }
        // A point per reply and a mark per loss, each kind drawn in one call.
        QVector<QPointF> points;
        QVector<QLineF> losses;
        points.reserve(static_cast<qsizetype>(series.samples().size()));
        for (const LatencySample &s : series.samples()) {
            if (s.atMs < from)
                continue;
            const double x = xOf(s.atMs);
            if (s.lost())
                losses.push_back(QLineF(x, plot.top(), x, plot.top() + 10));
            else
                points.push_back(QPointF(x, yOf(s.rttMs)));
        }
        painter.setPen(QPen(QColor(0, 255, 0), 2));
        painter.drawPoints(points.constData(), static_cast<int>(points.size()));
        painter.setPen(QPen(lossColour, 1.5));
        painter.drawLines(losses.constData(), static_cast<int>(losses.size()));
    } else {
        painter.setRenderHint(QPainter::Antialiasing, true);
        for (int k = 0; k < seriesCount(); ++k) {
            const LatencySeries &series = m_series[static_cast<std::size_t>(k)]->series;
            const auto slices = series.slices(from, to + 1, sliceCount);
            const double sliceWidth = static_cast<double>(plot.width()) / sliceCount;
            QPainterPath line;
            bool drawing = false;
            QVector<QLineF> losses;
            for (std::size_t i = 0; i < slices.size(); ++i) {
                const double x = plot.left() + sliceWidth * (static_cast<double>(i) + 0.5);
                if (slices[i].losses > 0 && slices[i].replies == 0)
                    losses.push_back(QLineF(x, plot.top(), x, plot.top() + 6));
                if (slices[i].replies == 0)
                    continue;
                const double y = yOf(slices[i].maximum);
                if (drawing)
                    line.lineTo(x, y);
                else
                    line.moveTo(x, y);
                drawing = true;
            }
            painter.setPen(QPen(seriesColour(k), 1.5));
            painter.drawPath(line);
            painter.drawLines(losses.constData(), static_cast<int>(losses.size()));
        }
        // The legend: a swatch and the name of each series.
        painter.setClipping(false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        int y = plot.top() + 4;
        for (int k = 0; k < seriesCount(); ++k) {
            painter.fillRect(QRect(plot.left() + 6, y + 3, 12, 4), seriesColour(k));
            painter.setPen(labels);
            painter.drawText(QRect(plot.left() + 22, y - 2, plot.width() - 30, 14), Qt::AlignLeft | Qt::AlignVCenter,
                             seriesName(k));
            y += 14;
        }
    }
    m_longestPaint = std::max<std::int64_t>(m_longestPaint, timer.nsecsElapsed() / 1000);
}
