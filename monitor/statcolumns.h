#pragma once

// The main list's optional columns: loss %, average, minimum, maximum, jitter and a line of
// the latest 60 times, over each address's rolling window. They are chosen from the header's
// context menu, follow the four fixed columns in a fixed order, and are remembered in the
// settings file. With none chosen the list has its four columns only.
//
// The figures come from a HostHistory fed by the run; cells are painted from it directly, so
// rows never hold copies that could fall out of step.

#include "engine/hostcsv.h"
#include "engine/hosthistory.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTreeWidget;
class QStyledItemDelegate;

class StatColumns : public QObject {
    Q_OBJECT
public:
    enum Kind { Loss, Average, Minimum, Maximum, Jitter, Times, KindCount };
    static constexpr int fixedColumns = 4;
    static constexpr char settingsSection[] = "View";
    static constexpr char settingsKey[] = "columns";

    // `addressOf` gives a row's dotted address, empty while it has none.
    StatColumns(QTreeWidget *list, std::function<std::string(int row)> addressOf, QObject *parent);

    HostHistory &history() { return m_history; }
    const HostHistory &history() const { return m_history; }

    // The run's events; each repaints the list.
    // `ahead`: how many ms after now the request leaves (`tick` is already that time).
    void sent(const std::string &address, std::uint32_t tick, std::uint32_t ahead = 0);
    void replied(const std::string &address, double rttMs, std::uint32_t tick);
    // Requests stayed unanswered for the whole time-out: one (address, tick it left) each.
    void lost(const std::vector<std::pair<std::string, std::uint32_t>> &requests, std::uint32_t tick);

    // The chosen columns, in display order.
    const std::vector<Kind> &shown() const { return m_shown; }
    void setShown(std::vector<Kind> kinds, bool remember = true);
    // Reads the choice from the settings file.
    void loadChoice();

    static QString title(Kind kind);
    static const char *key(Kind kind);
    // The text of a figure cell; empty for the line of times or a host without figures.
    QString cellText(Kind kind, const std::string &address) const;

    // One record per row of the list, in list order.
    std::vector<HostRecord> records() const;
    // Writes the export to `path` through a temporary file renamed over it; false on failure.
    bool exportCsv(const QString &path) const;

signals:
    // Every request sent (`ahead` ms from now), every reply and every lost request, for the graphs.
    void requestSent(const std::string &address, std::uint32_t ahead);
    void replyCame(const std::string &address, double rttMs);
    // `agoMs`: how long before now the lost request left.
    void requestLost(const std::string &address, std::uint32_t agoMs);

private:
    void showContextMenu(const QPoint &at);
    void applyColumns();
    void saveChoice() const;

    QTreeWidget *m_list;
    std::function<std::string(int)> m_addressOf;
    HostHistory m_history;
    std::vector<Kind> m_shown;
    QStyledItemDelegate *m_delegate;
};
