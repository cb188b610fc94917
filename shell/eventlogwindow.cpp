/*
 * Shows state-change events as rows of text in a six-column list with a note line below it.
 * showLog() rebuilds the list from a log and append() adds a single row; both make their rows in
 * itemOf(), whose column numbers must match the order of the header labels set in the constructor.
 */
#include "shell/eventlogwindow.h"

#include "engine/csv.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The item has no parent yet: the caller must put it into the tree, which then owns it.
QTreeWidgetItem *itemOf(const StateEvent &event) {
    auto *item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(readableTime(event.when)));
    item->setText(1, QString::fromLocal8Bit(event.host.c_str()));
    item->setText(2, QString::fromLatin1(hostStateName(event.from)));
    item->setText(3, event.flapping ? QStringLiteral("flapping, now %1").arg(QLatin1String(hostStateName(event.to)))
                                    : QString::fromLatin1(hostStateName(event.to)));
    // A negative time leaves the cell empty, while 0 is still printed as a number.
    item->setText(4, event.lastRttMs < 0 ? QString() : QString::fromStdString(csvNumber(event.lastRttMs, 0)));
    item->setText(5, QString::fromStdString(csvNumber(event.lossPercent, 0)));
    item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(5, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

EventLogWindow::EventLogWindow(QWidget *owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("EventLogWindow"));
    setWindowTitle(QStringLiteral("Events"));
    resize(640, 320);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("EventList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Host"), QStringLiteral("From"),
                             QStringLiteral("To"), QStringLiteral("Last time (ms)"), QStringLiteral("Loss (%)")});
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(false);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("EventNote"));
    m_note->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_note);
}

void EventLogWindow::showLog(const EventLog &log) {
    m_list->clear();
    // Gathered first and added in one call, so that the view handles one insertion instead of one
    // per event.
    QList<QTreeWidgetItem *> items;
    items.reserve(static_cast<qsizetype>(log.events().size()));
    for (const StateEvent &event : log.events())
        items.append(itemOf(event));
    m_list->addTopLevelItems(items);
    m_list->scrollToBottom();
}

void EventLogWindow::append(const StateEvent &event) {
    // Follow the newest event only when the user is looking at the end of the list.
    QScrollBar *bar = m_list->verticalScrollBar();
    // Read before the row goes in, because the new row can raise the maximum and a list at its end
    // would no longer seem to be there. A list that fits without scrolling has value and maximum
    // equal and counts as at its end.
    const bool atEnd = bar->value() == bar->maximum();
    m_list->addTopLevelItem(itemOf(event));
    // The oldest rows go first. Taking an item out of the tree passes it to this code, hence the
    // delete.
    while (m_list->topLevelItemCount() > static_cast<int>(EventLog::capacity))
        delete m_list->takeTopLevelItem(0);
    if (atEnd)
        m_list->scrollToBottom();
}

void EventLogWindow::setNote(const QString &note) {
    m_note->setText(note);
}
