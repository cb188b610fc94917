/*
 * Builds a small frameless square with a menu, paints it, and turns mouse input into moves or
 * commands. Each menu entry leads to a click method that forwards to a hook in `m_commands`; an
 * empty hook is skipped. Double clicks send minimize and restore by turns, with the global
 * `mainhidden` telling which comes next. Ping and Stop read the same flag to decide whether to ask
 * for a fresh tray icon.
 */
#include "shell/topfm.h"

#include "platform/log.h"
#include "shell/objectnames.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

bool mainhidden = false;

namespace {

void call(const std::function<void()> &command) {
    if (command)
        command();
}

} // namespace

Ttopform::Ttopform(TopformCommands commands) : QWidget(nullptr), m_commands(std::move(commands)) {
    setObjectName(QStringLiteral("topform"));
    setWindowTitle(QStringLiteral("Tarnvik mini"));
    // A tool window has no task-bar entry; it has no frame and stays above the others.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(side, side);

    popmu1 = new QMenu(this);
    popmu1->setObjectName(QStringLiteral("popmu1"));
    ping = addNamed(popmu1, "ping", QStringLiteral("Ping"));
    stop = addNamed(popmu1, "stop", QStringLiteral("Stop"));
    N1 = addNamedSeparator(popmu1, "N1");
    addanaddress1 = addNamed(popmu1, "addanaddress1", QStringLiteral("Add an address"));
    addagroup1 = addNamed(popmu1, "addagroup1", QStringLiteral("Add a group"));
    deletelastaddress1 = addNamed(popmu1, "deletelastaddress1", QStringLiteral("Delete last address"));
    deletealladdresses1 = addNamed(popmu1, "deletealladdresses1", QStringLiteral("Delete all addresses"));
    N2 = addNamedSeparator(popmu1, "N2");
    importaddressfromfile1 = addNamed(popmu1, "importaddressfromfile1", QStringLiteral("Import address from file"));
    N3 = addNamedSeparator(popmu1, "N3");
    exit1 = addNamed(popmu1, "exit1", QStringLiteral("Exit"));

    connect(ping, &QAction::triggered, this, &Ttopform::pingClick);
    connect(stop, &QAction::triggered, this, &Ttopform::stopClick);
    connect(addanaddress1, &QAction::triggered, this, &Ttopform::addanaddress1Click);
    connect(addagroup1, &QAction::triggered, this, &Ttopform::addagroup1Click);
    connect(deletelastaddress1, &QAction::triggered, this, &Ttopform::deletelastaddress1Click);
    connect(deletealladdresses1, &QAction::triggered, this, &Ttopform::deletealladdresses1Click);
    connect(importaddressfromfile1, &QAction::triggered, this, &Ttopform::importaddressfromfile1Click);
    connect(exit1, &QAction::triggered, this, &Ttopform::exit1Click);

    FormCreate();
}

void Ttopform::FormCreate() {
    // Each step on its own; a failure leaves the square without that step's effect.
    try {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            // The whole screen counts, task bar included, and the distance runs to the square's
            // top-left corner: on 1920 x 1080 at the origin it lands at 1770, 930.
            const QRect whole = screen->geometry();
            move(whole.x() + whole.width() - edgeDistance, whole.y() + whole.height() - edgeDistance);
        }
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the mini window could not be placed");
    }
    // The flag is global, so each new mini window starts again from a main window taken as shown.
    mainhidden = false;
    try {
        m_picture = QImage(QStringLiteral(":/T1BMP"));
        if (!m_picture.isNull()) {
            // The picture's ground, the colour of its bottom-left pixel, is not drawn.
            m_picture = m_picture.convertToFormat(QImage::Format_ARGB32);
            // Read before the loop, which clears this very pixel too. The ARGB32 format gives
            // setPixel() an alpha value to store; each pixel of exactly this colour turns
            // transparent, inside the figure as well.
            const QRgb ground = m_picture.pixel(0, m_picture.height() - 1);
            for (int y = 0; y < m_picture.height(); ++y)
                for (int x = 0; x < m_picture.width(); ++x)
                    if (m_picture.pixel(x, y) == ground)
                        m_picture.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the mini window's picture could not be prepared");
        m_picture = QImage();
    }
}

void Ttopform::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Black over the full square, then 31 x 31 of button colour inside it, leaves a black border
    // one pixel wide.
    painter.fillRect(QRect(0, 0, side, side), Qt::black);
    painter.fillRect(QRect(1, 1, side - 2, side - 2), palette().color(QPalette::Button));
    if (!m_picture.isNull())
        painter.drawImage(QPoint(1, 1), m_picture);
    // The hosts' worst state: a lamp with a dark ring, so that it stands out on the picture.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(shadeColour(m_shade));
    // The circle runs from 18.5 to 30.5 in both directions; the pen's half pixel takes the ring to
    // 31, clear of the border at 32.
    painter.drawEllipse(QRectF(side - 14.5, side - 14.5, 12, 12));
}

void Ttopform::setShade(StateShade shade) {
    if (shade == m_shade)
        return;
    m_shade = shade;
    update();
}

void Ttopform::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        rightButtonDown(event->globalPosition().toPoint());
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        // The square follows the mouse until the button is let go.
        m_dragging = true;
        // With a grab at 10, 5 and the mouse at 500, 400 on the screen, mouseMoveEvent() puts the
        // square's corner at 490, 395.
        m_grab = event->position().toPoint();
    }
}

void Ttopform::mouseMoveEvent(QMouseEvent *event) {
    if (m_dragging)
        move(event->globalPosition().toPoint() - m_grab);
}

void Ttopform::mouseReleaseEvent(QMouseEvent *) {
    m_dragging = false;
}

// Qt delivers the second press of a double click here and not to mousePressEvent(), so it starts
// no drag; the base class, which would pass it on there, is not called.
void Ttopform::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        leftDoubleClick();
}

void Ttopform::rightButtonDown(const QPoint &globalPos) {
    // Brought forward first, so that the menu opens above the square, not under it.
    raise();
    activateWindow();
    popmu1->popup(globalPos);
}

void Ttopform::leftDoubleClick() {
    if (!m_commands.sendSysCommand)
        return;
    // The flag turns only after the command has returned, so one that throws leaves the next
    // double click asking for the same again.
    if (!mainhidden) {
        m_commands.sendSysCommand(syscommand::minimize);
        mainhidden = true;
    } else {
        m_commands.sendSysCommand(syscommand::restore);
        mainhidden = false;
    }
}

void Ttopform::pingClick() {
    // The command comes first, so that the icon is drawn from the state it leaves behind. While
    // the flag says the main window is shown, no refresh is asked for.
    call(m_commands.ping);
    if (mainhidden)
        call(m_commands.refreshtrayicon);
}

void Ttopform::stopClick() {
    call(m_commands.stop);
    if (mainhidden)
        call(m_commands.refreshtrayicon);
}

void Ttopform::addanaddress1Click() {
    call(m_commands.addaddress);
}

void Ttopform::addagroup1Click() {
    call(m_commands.addgroup);
}

void Ttopform::deletelastaddress1Click() {
    call(m_commands.removeone);
}

void Ttopform::deletealladdresses1Click() {
    call(m_commands.clearaddresses);
}

void Ttopform::importaddressfromfile1Click() {
    call(m_commands.importaddresses);
}

void Ttopform::exit1Click() {
    try {
        // Posted, so the main window gets the command after this click handler has returned. If
        // posting throws, hide() is skipped and the square stays.
        if (m_commands.postSysCommand)
            m_commands.postSysCommand(syscommand::close);
        hide();
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the mini window's Exit failed");
    }
}
