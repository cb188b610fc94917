// The detail window's controls and where they sit: built once, by the window's constructor,
// and placed on the screen when it opens.

#include "detail/detailfm.h"

#include "shell/objectnames.h"
#include "shell/screenfit.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel *addLabel(QWidget *parent, const char *name, const QString &caption, int left, int top, int width, int height) {
    auto *label = placed(new QLabel(caption, parent), name, left, top, width, height);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    return label;
}

QPushButton *addButton(QWidget *parent, const char *name, const QString &caption, int left) {
    return placed(new QPushButton(caption, parent), name, left, 4, 89, 25);
}

} // namespace

void Tdetailform::buildWindow() {
    // The outer size 498 x 599 less the window frame, and the latency graph below it all; less
    // where the screen has not that much room (placeOnScreen).
    resize(fullSize());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Everything above the status bar scrolls when the window is shorter than its controls
    // need: a large scale factor on a small screen. Otherwise the scroll area shows nothing
    // of its own.
    scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("scroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    outer->addWidget(scroller, 1);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    content->setMinimumWidth(476); // the group boxes' width
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QFrame(content);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFixedHeight(257);
    layout->addWidget(Panel1);

    // The group boxes paint their own background, so that rewriting a label repaints the box
    // alone and not the window, whose paint resets the labels of the general information.
    GroupBox1 = placed(new QGroupBox(QStringLiteral("General Information"), Panel1), "GroupBox1", 0, 8, 476, 113);
    GroupBox1->setAutoFillBackground(true);
    dom = addLabel(GroupBox1, "dom", QStringLiteral("Domain name:"), 6, 21, 465, 18);
    ipaddr = addLabel(GroupBox1, "ipaddr", QStringLiteral("IP address:"), 6, 47, 203, 17);
    location = addLabel(GroupBox1, "location", QStringLiteral("Location:"), 230, 47, 203, 20);
    aspeed = addLabel(GroupBox1, "aspeed", QStringLiteral("Approximate speed:"), 7, 71, 462, 18);

    GroupBox2 = placed(new QGroupBox(QStringLiteral("Ping Statistics"), Panel1), "GroupBox2", 0, 128, 476, 121);
    GroupBox2->setAutoFillBackground(true);
    psize = addLabel(GroupBox2, "psize", QStringLiteral("Packet size:"), 5, 24, 465, 21);
    sent = addLabel(GroupBox2, "sent", QStringLiteral("Sent:"), 6, 47, 131, 17);
    received = addLabel(GroupBox2, "received", QStringLiteral("Received:"), 134, 47, 155, 17);
    lost = addLabel(GroupBox2, "lost", QStringLiteral("Lost:"), 294, 47, 163, 17);
    Minum = addLabel(GroupBox2, "Minum", QStringLiteral("Minum:"), 6, 71, 123, 17);
    Maxum = addLabel(GroupBox2, "Maxum", QStringLiteral("Maxum:"), 134, 71, 147, 17);
    Average = addLabel(GroupBox2, "Average", QStringLiteral("Average:"), 294, 71, 171, 17);

    Panel2 = new QFrame(content);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setAutoFillBackground(true);
    layout->addWidget(Panel2, 1);
    auto *inner = new QVBoxLayout(Panel2);
    inner->setContentsMargins(1, 1, 1, 1);
    inner->setSpacing(0);

    replies = new ReplyListModel(this);
    listv1 = new QTreeView(Panel2);
    listv1->setObjectName(QStringLiteral("listv1"));
    listv1->setModel(replies);
    const int widths[] = {150, 80, 100, 100};
    for (int column = 0; column < ReplyListModel::ColumnCount; ++column)
        listv1->setColumnWidth(column, widths[column]);
    listv1->setRootIsDecorated(false);
    listv1->setUniformRowHeights(true);
    listv1->setAllColumnsShowFocus(true);
    listv1->setSelectionBehavior(QAbstractItemView::SelectRows);
    listv1->setSelectionMode(QAbstractItemView::SingleSelection);
    listv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette colours = listv1->palette();
    colours.setColor(QPalette::Base, Qt::black); // the window-frame colour of the standard scheme
    colours.setColor(QPalette::Text, QColor(0, 255, 0));
    listv1->setPalette(colours);
    listv1->installEventFilter(this);
    listv1->setMinimumHeight(listMinimumHeight);
    inner->addWidget(listv1, 1);

    Panel3 = new QFrame(Panel2);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameStyle(QFrame::NoFrame);
    Panel3->setFixedHeight(29);
    inner->addWidget(Panel3);
    Button1 = addButton(Panel3, "Button1", QStringLiteral("Clear"), 32);
    Button2 = addButton(Panel3, "Button2", QStringLiteral("Save log"), 120);
    Button3 = addButton(Panel3, "Button3", QStringLiteral("Detail Info"), 208);
    closebtn = addButton(Panel3, "closebtn", QStringLiteral("Close"), 296);
    connect(Button1, &QPushButton::clicked, this, &Tdetailform::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tdetailform::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tdetailform::Button3Click);
    connect(closebtn, &QPushButton::clicked, this, &Tdetailform::closebtnClick);

    graph = new LatencyGraph(content);
    graph->setFixedHeight(graphHeight);
    graph->addSeries(QString());
    if (m_host.history) {
        // The entry watched now, read at each paint: a window pointed elsewhere shows the new one.
        graph->setHistory(
            [this](int, std::int64_t fromS, std::int64_t toS) { return m_host.history(pingaddress, fromS, toS); });
        graph->setToolTip(QStringLiteral("Right-click or scroll to see the last hour, day, week, month or year"));
    }
    if (m_host.changes)
        graph->setMarks(
            [this](int, std::int64_t fromS, std::int64_t toS) { return m_host.changes(pingaddress, fromS, toS); });
    layout->addWidget(graph);
    scroller->setWidget(content);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    outer->addWidget(StatusBar1);
}

QSize Tdetailform::fullSize() {
    return {490, 565 + graphHeight};
}

void Tdetailform::placeOnScreen() {
    const QRect room = freeArea(this, m_owner);
    if (room.isEmpty())
        return;
    const QMargins frame = frameAround(this);
    const QSize roomInside = room.size().shrunkBy(frame);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller);
    QSize size = fullSize();
    if (size.height() > roomInside.height()) {
        size.setHeight(roomInside.height());
        // A vertical scroll bar, when the controls need more than is left, takes its width
        // beside them rather than from them.
        if (scroller->widget()->minimumSizeHint().height() > size.height() - StatusBar1->height())
            size.rwidth() += scrollBar;
    }
    // At its smallest the window keeps the controls' width and a few rows of height, as far
    // as the screen has room for them.
    setMinimumSize(QSize(scroller->widget()->minimumWidth() + scrollBar, smallestHeight).boundedTo(roomInside));
    resize(size.boundedTo(roomInside).expandedTo(minimumSize()));

    // Centred over the main window, then moved as little as needed to lie on the screen.
    QPoint topLeft = pos();
    if (m_owner)
        topLeft = m_owner->frameGeometry().center() - QPoint(width() / 2, height() / 2);
    const QSize outside = this->size().grownBy(frame);
    const int x =
        std::clamp(topLeft.x() - frame.left(), room.left(), std::max(room.left(), room.right() + 1 - outside.width()));
    const int y =
        std::clamp(topLeft.y() - frame.top(), room.top(), std::max(room.top(), room.bottom() + 1 - outside.height()));
    move(x, y);
}

void Tdetailform::keepOnScreen() {
    // Once the frame is known: shrunk and moved only when the frame does not fit.
    const QRect room = freeArea(this, m_owner);
    if (room.isEmpty() || room.contains(frameGeometry()))
        return;
    placeOnScreen();
}
