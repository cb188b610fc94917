/*
 * Turns a host state into a colour, a shape name and a 16 by 16 picture, and keeps the finished
 * icons. icon() looks the state up in a static array and, the first time it is asked for, has
 * draw() paint it with the ink colour() gives, so text and icon agree. prepareIcons() fills that
 * array ahead of use. The array has no lock and pixmaps belong to the GUI thread, so icons are
 * asked for there, once the application object exists.
 */
#include "monitor/statepaint.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace statepaint {

QColor colour(HostState state) {
    switch (state) {
    case HostState::Up:
        return QColor(0, 255, 0); // lime
    case HostState::Degraded:
        return QColor(235, 140, 0); // amber
    case HostState::Down:
        return QColor(255, 80, 100); // red
    case HostState::NotPinged:
    case HostState::Unresolvable:
        break;
    }
    // NotPinged and Unresolvable share this grey, so only their icons, a ring and a question mark,
    // tell them apart.
    return QColor(170, 170, 170); // grey
}

// These names must follow the shapes in draw(): WindowTestHook writes them out as what a row's
// icon shows.
QString iconName(HostState state) {
    switch (state) {
    case HostState::NotPinged:
        return QStringLiteral("ring");
    case HostState::Up:
        return QStringLiteral("disc");
    case HostState::Degraded:
        return QStringLiteral("triangle");
    case HostState::Down:
        return QStringLiteral("cross");
    case HostState::Unresolvable:
        return QStringLiteral("question");
    }
    return {};
}

namespace {

QPixmap draw(HostState state) {
    constexpr int side = 16;
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = colour(state);
    // Eleven units wide from 2.5 to 13.5, which centres it on 8, the middle of the 16-pixel side.
    const QRectF box(2.5, 2.5, 11, 11);
    switch (state) {
    case HostState::NotPinged:
        painter.setPen(QPen(ink, 1.6));
        // Shrinking the ring to 9 leaves room for the pen: half of 1.6 on either side makes it
        // 10.6 across, still inside the box.
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        break;
    case HostState::Up:
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(box);
        break;
    case HostState::Degraded: {
        QPainterPath triangle;
        triangle.moveTo(8, 1.5);
        triangle.lineTo(14.5, 14);
        triangle.lineTo(1.5, 14);
        triangle.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPath(triangle);
        break;
    }
    case HostState::Down:
        painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        painter.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case HostState::Unresolvable: {
        // A question mark drawn as strokes: no font is looked up while the run goes on.
        QPainterPath hook;
        hook.moveTo(4.5, 5.5);
        // Starts at the circle's left and, the sweep being negative, runs clockwise over the top
        // to about (9.2, 8.3), from where the curve leads down to the stem's end.
        hook.arcTo(QRectF(4.5, 1.5, 7, 7), 180, -250);
        hook.quadTo(QPointF(8, 8.5), QPointF(8, 10.5));
        painter.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(hook);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(8, 14), 1.4, 1.4);
        break;
    }
    }
    return picture;
}

} // namespace

QIcon icon(HostState state) {
    // Drawn once per state; an icon is shared by every row in that state.
    static std::array<QIcon, 5> icons;
    // The state's number is the index, so the enum must count from 0 to 4; at() throws
    // std::out_of_range for a number beyond that.
    QIcon &made = icons.at(static_cast<std::size_t>(state));
    if (made.isNull()) {
        const QPixmap picture = draw(state);
        made.addPixmap(picture, QIcon::Normal);
        // Given the same picture for a selected row, Qt does not make its own tinted one, and the
        // state's colour stays as it is.
        made.addPixmap(picture, QIcon::Selected);
        made.addPixmap(picture, QIcon::Active);
    }
    return made;
}

void prepareIcons() {
    for (const HostState state :
         {HostState::NotPinged, HostState::Up, HostState::Degraded, HostState::Down, HostState::Unresolvable})
        icon(state);
}

} // namespace statepaint
