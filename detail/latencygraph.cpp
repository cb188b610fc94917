/*
 * Draws round-trip times and losses against time, either live from the samples in memory or, for a
 * longer span, from summaries supplied by a history callback. paintEvent picks the view by m_span:
 * 0 is the live one, and a higher index goes to paintHistory when there is a history. Both views
 * share the helpers for scale, levels, marks and legend. Samples lie on a steady clock in
 * milliseconds, while history and marks use wall-clock seconds, so the live view converts between
 * the two. Summaries pass through a short-lived cache in historyRows, which has to be dropped
 * whenever the span or the source changes.
 */
#include "detail/latencygraph.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

const QColor background(0, 0, 0);
const QColor grid(50, 70, 50);
const QColor labels(160, 200, 160);
const QColor lossMark(255, 64, 64);

// A round scale above `top`: 1, 2 or 5 times a power of ten.
double niceCeiling(double top) {
    // With no replies to show the top is 0, whose logarithm is not finite; the axis then runs from
    // 0 to 1 ms.
    if (top <= 0)
        return 1;
    // For a top of 37 the power is 10: the steps 10 and 20 are too low, so the scale becomes 50.
    // For 0.3 the power is 0.1 and the scale 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(top)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= top)
            return step * power;
    // Reached only if rounding in the logarithm or the power leaves the last step a hair below the
    // top.
    return 10 * power;
}

// The live axis runs on this clock, so setting the system time does not shift the curve. Its zero
// point is arbitrary, and only differences between readings mean anything.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds since 1970, needed wherever history rows or marks are placed, since those carry
// calendar time. Unlike the steady clock it can jump backwards, which historyRows allows for.
std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double msOf(std::int64_t microseconds) {
    return static_cast<double>(microseconds) / 1000.0;
}

// Four levels of time across the plot, labelled at the left, from 0 to `scale` ms.
void paintLevels(QPainter &painter, const QRect &plot, double scale) {
    // Level 0 is the bottom line and the only one labelled with the unit. A scale of 50 gives the
    // labels 0 ms, 12.5, 25, 37.5 and 50.
    for (int i = 0; i <= 4; ++i) {
        const double y = plot.bottom() - plot.height() * i / 4.0;
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(labels);
        painter.drawText(QRectF(0, y - 7, plot.left() - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(scale * i / 4.0, 'g', 3) + (i == 0 ? QStringLiteral(" ms") : QString()));
    }
    // Leaves the grid pen set: the minute lines in paintEvent are drawn straight after this call
    // and rely on it.
    painter.setPen(grid);
}

// The time axis of a span of the history: where its lines go (local time) and how they read.
struct Ticks {
    std::vector<std::int64_t> at; // seconds since 1970
    QString format;
};

// The spacing follows the span: ten minutes up to six hours, three hours up to two days, one day
// up to eight days, one week up to forty days, and calendar months beyond that. Of the spans on
// offer, the day gets three-hour lines, the week daily ones and the month weekly ones.
Ticks ticksFor(std::int64_t fromS, std::int64_t toS) {
    const std::int64_t span = toS - fromS;
    Ticks ticks;
    if (span > 40 * 86400) {
        // A line at the start of each month.
        ticks.format = QStringLiteral("MMM");
        QDate month = QDateTime::fromSecsSinceEpoch(fromS).date();
        // Goes to the first of the month and on to the next, because the first day of the starting
        // month is usually left of the plot.
        month = QDate(month.year(), month.month(), 1).addMonths(1);
        for (; month.startOfDay().toSecsSinceEpoch() <= toS; month = month.addMonths(1))
            ticks.at.push_back(month.startOfDay().toSecsSinceEpoch());
        return ticks;
    }
    std::int64_t step = 600;
    ticks.format = QStringLiteral("HH:mm");
    if (span > 8 * 86400) {
        // Multiples of seven days are counted from 1 January 1970, a Thursday, so the weekly lines
        // fall on Thursdays.
        step = 7 * 86400;
        ticks.format = QStringLiteral("d MMM");
    } else if (span > 2 * 86400) {
        step = 86400;
        ticks.format = QStringLiteral("ddd d");
    } else if (span > 6 * 3600) {
        step = 3 * 3600;
    }
    // Lines on whole local hours and days: the offset from UTC is the one in force at each line.
    std::int64_t t = fromS;
    for (int guard = 0; guard < 200 && t <= toS; ++guard) {
        const std::int64_t offset = QDateTime::fromSecsSinceEpoch(t).offsetFromUtc();
        std::int64_t local = t + offset;
        // Rounds local time up to the next multiple of the step: with a three-hour step, 10:20
        // becomes 12:00, and a time already on a multiple stays. Taking the offset off again gives
        // the moment in UTC seconds.
        local = (local + step - 1) / step * step;
        const std::int64_t tick = local - offset;
        if (tick > toS)
            break;
        if (ticks.at.empty() || tick > ticks.at.back())
            ticks.at.push_back(tick);
        t = tick + step;
    }
    return ticks;
}

} // namespace

LatencyGraph::LatencyGraph(QWidget *parent) : QWidget(parent), m_clock(steadyMs), m_wallClock(wallMs) {
    setObjectName(QStringLiteral("latencygraph"));
    // Tells Qt not to clear the widget before painting, so paintEvent has to fill the whole
    // rectangle itself, even when it then draws nothing else.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Each series sits behind its own pointer, so the returned reference stays valid when later calls
// make the vector grow.
LatencySeries &LatencyGraph::addSeries(const QString &name) {
    m_series.push_back(std::make_unique<Named>(Named{name, LatencySeries()}));
    return m_series.back()->series;
}

// The position in this list is the value of m_span. Entry 0 stands for the live view, whose real
// width comes from the series; the seconds of the other entries set the range read from the
// history.
const std::vector<LatencyGraph::Span> &LatencyGraph::spans() {
    static const std::vector<Span> all = {
        {QStringLiteral("10 minutes"), 600},     {QStringLiteral("1 hour"), 3600},
        {QStringLiteral("1 day"), 86400},        {QStringLiteral("1 week"), 7 * 86400},
        {QStringLiteral("1 month"), 30 * 86400}, {QStringLiteral("1 year"), 365 * 86400},
    };
    return all;
}

void LatencyGraph::setHistory(HistorySource source) {
    m_history = std::move(source);
    // Rows cached from the previous source must not be shown for the new one.
    m_rowsRead = -1;
    // Without a history there is nothing to draw for the longer spans, so the graph falls back to
    // the live view.
    if (!m_history)
        setSpan(0);
    update();
}

void LatencyGraph::setSpan(int index) {
    // Without a history 0 is the only index allowed; with one, values outside the list stop at its
    // ends, which lets wheelEvent step without checking.
    index = std::clamp(index, 0, m_history ? static_cast<int>(spans().size()) - 1 : 0);
    if (index == m_span)
        return;
    m_span = index;
    // The cache does not remember which range it was read for, so a new span has to force a fresh
    // read.
    m_rowsRead = -1;
    update();
    emit spanChanged(index);
}

// Limits belong to the milder colour: a loss share of exactly 0.05 is still blue and 0.2 still
// violet, while anything above is red. A share of 0 gives the green of a loss-free line.
QColor LatencyGraph::lossColour(double share) {
    if (share <= 0)
        return QColor(0, 255, 0);
    if (share <= 0.05)
        return QColor(0, 170, 255);
    if (share <= 0.2)
        return QColor(200, 100, 255);
    return QColor(255, 64, 64);
}

// Gives one list of rows per series, in series order, reading the source anew at most about every
// five seconds, however often the widget repaints. The range is not compared with the cached one:
// within those seconds the rows may lag slightly behind the range asked for, and whoever changes
// the span has to reset m_rowsRead. The reference holds until the next fresh read.
const std::vector<std::vector<HistorySummary>> &LatencyGraph::historyRows(std::int64_t fromS, std::int64_t toS) {
    const std::int64_t now = m_wallClock();
    // Also reads anew when the wall clock was set back, which would otherwise keep old rows until
    // it caught up, and when a series was added, so that the lists match the series again.
    if (m_rowsRead < 0 || now - m_rowsRead > 5000 || now < m_rowsRead || m_rows.size() != m_series.size()) {
        m_rows.clear();
        for (int k = 0; k < seriesCount(); ++k)
            m_rows.push_back(m_history ? m_history(k, fromS, toS) : std::vector<HistorySummary>{});
        m_rowsRead = now;
    }
    return m_rows;
}

void LatencyGraph::contextMenuEvent(QContextMenuEvent *event) {
    if (!m_history)
        return QWidget::contextMenuEvent(event);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("graphspanmenu"));
    auto *group = new QActionGroup(&menu);
    for (int i = 0; i < static_cast<int>(spans().size()); ++i) {
        QAction *action = menu.addAction(QStringLiteral("Last ") + spans()[static_cast<std::size_t>(i)].name);
        action->setCheckable(true);
        action->setChecked(i == m_span);
        group->addAction(action);
        // The index is captured by value, since the loop variable is gone by the time an entry is
        // chosen.
        connect(action, &QAction::triggered, this, [this, i] { setSpan(i); });
    }
    menu.exec(event->globalPos());
}

void LatencyGraph::wheelEvent(QWheelEvent *event) {
    if (!m_history || event->angleDelta().y() == 0)
        return QWidget::wheelEvent(event);
    // Away from the user zooms in, towards the user zooms out.
    setSpan(m_span + (event->angleDelta().y() > 0 ? -1 : 1));
    // Taken even when the span is already at its end and nothing changes, so the turn does not go
    // on to scroll a parent widget.
    event->accept();
}

void LatencyGraph::paintHistory(QPainter &painter, const QRect &plot) {
    const std::int64_t toS = m_wallClock() / 1000;
    const std::int64_t spanS = spans()[static_cast<std::size_t>(m_span)].seconds;
    const std::int64_t fromS = toS - spanS;
    const auto &rows = historyRows(fromS, toS + 1);

    double top = 0;
    for (const auto &series : rows)
        for (const HistorySummary &row : series)
            if (row.answered)
                top = std::max(top, msOf(row.p90));
    // The five percent of headroom can lift the scale a step: 38 ms gives 39.9 and a scale of 50,
    // but 48 ms gives 50.4 and a scale of 100.
    const double scale = niceCeiling(top * 1.05);
    // Times above the scale are held at the top edge instead of leaving the plot.
    auto yOf = [&](double ms) { return plot.bottom() - plot.height() * std::min(ms / scale, 1.0); };
    auto xOf = [&](std::int64_t at) {
        return plot.left() + plot.width() * static_cast<double>(at - fromS) / static_cast<double>(spanS);
    };

    paintLevels(painter, plot, scale);
    // Lines at local hours, days or months, labelled where there is room.
    const Ticks ticks = ticksFor(fromS, toS);
    double lastLabel = -1e9;
    for (const std::int64_t t : ticks.at) {
        const double x = xOf(t);
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        // A label box is 60 pixels wide, so a distance of 64 keeps neighbours apart; a label that
        // would run past the widget's right edge is left out while its line stays. The very low
        // start value lets the first label through.
        if (x - lastLabel >= 64 && x + 30 <= width()) {
            painter.setPen(labels);
            painter.drawText(QRectF(x - 30, plot.bottom() + 2, 60, 14), Qt::AlignCenter,
                             QDateTime::fromSecsSinceEpoch(t).toString(ticks.format));
            lastLabel = x;
        }
    }
    painter.setPen(labels);
    painter.drawText(QRectF(plot.left(), plot.top(), plot.width() - 4, 14), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("last ") + spans()[static_cast<std::size_t>(m_span)].name);

    paintMarks(painter, plot, fromS, toS, xOf);
    painter.save();
    // Rows may begin before the left edge, so the drawing is cut to the plot. The saved state is
    // restored at the end, which lifts the clip and the antialiasing again before the legend is
    // drawn.
    painter.setClipRect(plot.adjusted(0, -2, 1, 1));
    if (rows.size() == 1) {
        for (const HistorySummary &row : rows.front()) {
            const double x1 = xOf(row.start);
            // On a long span a row can be narrower than a pixel; the minimum width keeps it
            // visible.
            const double w = std::max(1.0, xOf(row.start + row.seconds) - x1);
            // Requests with no answer at all give a red strip at the top. A row in which nothing
            // was sent stays blank, since missing data is not loss.
            if (row.answered == 0) {
                if (row.sent)
                    painter.fillRect(QRectF(x1, plot.top(), w, 6), lossColour(1));
                continue;
            }
            // The smoke: the middle 80 % of the times, and darker the middle half.
            painter.fillRect(QRectF(x1, yOf(msOf(row.p90)), w, yOf(msOf(row.p10)) - yOf(msOf(row.p90)) + 1),
                             QColor(0, 255, 0, 45));
            painter.fillRect(QRectF(x1, yOf(msOf(row.p75)), w, yOf(msOf(row.p25)) - yOf(msOf(row.p75)) + 1),
                             QColor(0, 255, 0, 100));
            const double y = yOf(msOf(row.median));
            painter.fillRect(QRectF(x1, y - 1, w, 2), lossColour(row.lossShare()));
            // Partial loss gets a thinner strip, 3 pixels against 6 for total loss, coloured by
            // its share.
            if (row.answered < row.sent)
                painter.fillRect(QRectF(x1, plot.top(), w, 3), lossColour(row.lossShare()));
        }
    } else {
        painter.setRenderHint(QPainter::Antialiasing, true);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            QPainterPath line;
            bool drawing = false;
            std::int64_t lastEnd = 0;
            QVector<QLineF> losses;
            for (const HistorySummary &row : rows[k]) {
                // The point sits in the middle of the time the row covers.
                const double x = xOf(row.start) + (xOf(row.start + row.seconds) - xOf(row.start)) / 2;
                if (row.answered == 0) {
                    if (row.sent)
                        losses.push_back(QLineF(x, plot.top(), x, plot.top() + 6));
                    drawing = false;
                    continue;
                }
                const double y = yOf(msOf(row.median));
                // The line goes on only if this row begins exactly where the last one ended; a gap
                // in the history or an unanswered row breaks it, so no times are suggested where
                // none were measured.
                if (drawing && row.start == lastEnd)
                    line.lineTo(x, y);
                else
                    line.moveTo(x, y);
                drawing = true;
                lastEnd = row.start + row.seconds;
            }
            painter.setPen(QPen(seriesColour(static_cast<int>(k)), 1.5));
            painter.drawPath(line);
            painter.drawLines(losses.constData(), static_cast<int>(losses.size()));
        }
    }
    painter.restore();
}

QColor LatencyGraph::seriesColour(int index) const {
    if (m_series.size() == 1)
        return QColor(0, 255, 0);
    static const QColor colours[] = {QColor(0, 255, 0),     QColor(80, 170, 255), QColor(255, 200, 0),
                                     QColor(255, 110, 220), QColor(0, 230, 230),  QColor(255, 140, 60),
                                     QColor(190, 150, 255), QColor(230, 230, 230)};
    // After eight series the colours start over, so series 8 looks like series 0.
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

    // The left margin holds the level labels, the bottom one the time labels.
    const QRect plot = rect().adjusted(44, 8, -8, -18);
    if (plot.width() < 10 || plot.height() < 10)
        return;
    if (m_span > 0 && m_history) {
        paintHistory(painter, plot);
        paintLegend(painter, plot);
        // The longest complete paint so far, in microseconds; a paint that ends early because the
        // plot is too small is not counted.
        m_longestPaint = std::max<std::int64_t>(m_longestPaint, timer.nsecsElapsed() / 1000);
        return;
    }
    const std::int64_t to = m_clock();
    const std::int64_t span = m_series.empty() ? LatencySeries::defaultSpanMs : m_series.front()->series.span();
    const std::int64_t from = to - span;

    float top = 0;
    // The end is one millisecond past now, here as in the slices below, so that a sample stamped
    // at this very moment falls inside the range.
    for (const auto &named : m_series)
        top = std::max(top, named->series.highest(from, to + 1));
    // The history's minutes of this span: drawn beneath the samples of a single series, so
    // the graph shows what is known from before it opened.
    const std::int64_t wallNow = m_wallClock();
    // Points into the cache of historyRows, so that method must not be called again during this
    // paint.
    const std::vector<HistorySummary> *known = nullptr;
    if (m_history && m_series.size() == 1) {
        // Starts a minute before the left edge, so the row that straddles the edge is included;
        // the clip cuts off its outer part.
        known = &historyRows(wallNow / 1000 - span / 1000 - 60, wallNow / 1000 + 1).front();
        for (const HistorySummary &row : *known)
            if (row.answered)
                top = std::max(top, static_cast<float>(msOf(row.p90)));
    }
    const double scale = niceCeiling(top * 1.05);
    auto yOf = [&](double ms) { return plot.bottom() - plot.height() * std::min(ms / scale, 1.0); };
    auto xOf = [&](std::int64_t at) {
        return plot.left() + plot.width() * static_cast<double>(at - from) / static_cast<double>(span);
    };

    // Grid: four levels of time, a line a minute, and their labels.
    paintLevels(painter, plot, scale);
    // A span of ten minutes gives eleven lines, counted back from now at the right edge, with a
    // label on every second one.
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

    // Converts through the age: with the steady clock at 500000 ms, a mark made 60 seconds ago by
    // the wall clock lands at 440000. Drawn before the clip is set, so triangles at the edges stay
    // whole.
    paintMarks(painter, plot, wallNow / 1000 - span / 1000, wallNow / 1000 + 1,
               [&](std::int64_t atS) { return xOf(to - (wallNow - atS * 1000)); });
    painter.setClipRect(plot.adjusted(0, -2, 1, 1));
    // One slice for about two pixels, so 600 pixels give 300 slices, and the work of drawing them
    // depends on the width and not on the number of samples.
    const int sliceCount = std::max(plot.width() / 2, 1);
    if (m_series.size() == 1) {
        const LatencySeries &series = m_series.front()->series;
        if (known) {
            // A minute of the history on the graph's clock: `to` is the wall clock's now.
            for (const HistorySummary &row : *known) {
                if (row.answered == 0)
                    continue;
                const double x1 = xOf(to - (wallNow - row.start * 1000));
                const double x2 = xOf(to - (wallNow - (row.start + row.seconds) * 1000));
                painter.fillRect(QRectF(x1, yOf(msOf(row.p90)), x2 - x1, yOf(msOf(row.p10)) - yOf(msOf(row.p90)) + 1),
                                 QColor(0, 255, 0, 35));
                painter.fillRect(QRectF(x1, yOf(msOf(row.median)) - 0.5, x2 - x1, 1), lossColour(row.lossShare()));
            }
        }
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
            // The extra pixel above and below keeps the band visible when a slice holds a single
            // reply or equal times.
            painter.fillRect(QRectF(x, y1 - 1, sliceWidth, y2 - y1 + 2), band);
        }
        // A point per reply and a mark per loss, each kind drawn in one call.
        QVector<QPointF> points;
        QVector<QLineF> losses;
        points.reserve(static_cast<qsizetype>(series.samples().size()));
        for (const LatencySample &s : series.samples()) {
            // The series may still hold samples older than the visible span.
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
        painter.setPen(QPen(lossMark, 1.5));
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
                // A loss is marked only where the slice has no reply at all; other losses do not
                // show when several series share the plot.
                if (slices[i].losses > 0 && slices[i].replies == 0)
                    losses.push_back(QLineF(x, plot.top(), x, plot.top() + 6));
                if (slices[i].replies == 0)
                    continue;
                // The highest time of the slice is used, so a short spike survives the reduction
                // to slices.
                const double y = yOf(slices[i].maximum);
                // Empty slices are skipped without breaking the line, unlike in the history view:
                // at ten minutes over 300 slices each covers two seconds, and pings five seconds
                // apart leave empty ones between them.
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
        // The legend is drawn over the lines, free of the clip and with sharp edges.
        painter.setClipping(false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        paintLegend(painter, plot);
    }
    m_longestPaint = std::max<std::int64_t>(m_longestPaint, timer.nsecsElapsed() / 1000);
}

void LatencyGraph::paintLegend(QPainter &painter, const QRect &plot) const {
    // A single series needs no key, which lets paintHistory's caller ask for the legend without
    // checking.
    if (m_series.size() < 2)
        return;
    // A swatch and the name of each series.
    int y = plot.top() + 4;
    for (int k = 0; k < seriesCount(); ++k) {
        painter.fillRect(QRect(plot.left() + 6, y + 3, 12, 4), seriesColour(k));
        painter.setPen(labels);
        painter.drawText(QRect(plot.left() + 22, y - 2, plot.width() - 30, 14), Qt::AlignLeft | Qt::AlignVCenter,
                         seriesName(k));
        y += 14;
    }
}

// The caller passes its own mapping from wall-clock seconds to pixels, so the same code serves the
// live and the history view. The source is asked once per series on each paint.
void LatencyGraph::paintMarks(QPainter &painter, const QRect &plot, std::int64_t fromS, std::int64_t toS,
                              const std::function<double(std::int64_t)> &xOf) const {
    if (!m_marks)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (int k = 0; k < seriesCount(); ++k)
        for (const GraphMark &mark : m_marks(k, fromS, toS)) {
            // A small triangle standing on the time axis, pointing up at the moment.
            const double x = xOf(mark.atS);
            const QPointF triangle[] = {
                {x, plot.bottom() - 7.0}, {x - 4, plot.bottom() + 0.5}, {x + 4, plot.bottom() + 0.5}};
            painter.setBrush(mark.colour);
            painter.drawPolygon(triangle, 3);
        }
    // Undoes pen, brush and antialiasing, so the drawing that follows starts from the caller's
    // settings.
    painter.restore();
}
