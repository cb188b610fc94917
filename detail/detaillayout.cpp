// The detail window's controls and where they sit: built once, by the window's constructor,
// and placed on the screen when it opens.

#include "detail/detailfm.h"

#include "shell/objectnames.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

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
    // The outer size 498 x 599 less the window frame, and the latency graph below it all.
    resize(490, 565 + graphHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QFrame(this);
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

    Panel2 = new QFrame(this);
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

    graph = new LatencyGraph(this);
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
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    layout->addWidget(StatusBar1);
}

void Tdetailform::centreOverOwner() {
    if (!m_owner)
        return;
    const QRect over = m_owner->frameGeometry();
    move(over.center() - QPoint(width() / 2, height() / 2));
}
