#pragma once

// The main list's optional columns: loss %, average, minimum, maximum, jitter and a line of
// the latest 60 times, over each address's rolling window. They are chosen from the header's
// context menu, follow the four fixed columns in a fixed order, and are remembered in the
// settings file. With none chosen the list has its four columns only.
//
// The figures come from a HostHistory fed by the run; cells are painted from it directly, so
// rows never hold copies that could fall out of step.

#include "engine/historystore.h"
#include "engine/hostcsv.h"
#include "engine/hosthistory.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractItemModel;
class QTreeView;
class QStyledItemDelegate;

class StatColumns : public QObject {
    Q_OBJECT
public:
    enum Kind { Loss, Average, Minimum, Maximum, Jitter, Times, KindCount };
    static constexpr int fixedColumns = 4;
    static constexpr char settingsSection[] = "View";
    static constexpr char settingsKey[] = "columns";

    // `addressOf` gives a row's dotted address, empty while it has none; a row is its index in
    // the list's own order (a cell's model may tell it by HostTableModel::SourceRowRole).
    StatColumns(QTreeView *list, std::function<std::string(int row)> addressOf, QObject *parent);

    // The rows in the list's own order, with the entry text in column 0: the view's model
    // unless another is set. `columnsChanged` is told when the columns shown change, before
    // their widths and painting are set.
    void setRows(QAbstractItemModel *rows, std::function<void()> columnsChanged);

    HostHistory &history() { return m_history; }
    const HostHistory &history() const { return m_history; }

    // The run's events; the rows they touch are told by the signals below.
    // `ahead`: how many ms after now the request leaves (`tick` is already that time).
    void sent(const std::string &address, std::uint32_t tick, std::uint32_t ahead = 0);
    void replied(const std::string &address, double rttMs, std::uint32_t tick);
    // Requests stayed unanswered for the whole time-out: one (address, tick it left) each.
    void lost(const std::vector<std::pair<std::string, std::uint32_t>> &requests, std::uint32_t tick);

    // What the figures cover: each address's last 100 requests, or each entry's last hour or
    // day from the history on disk (the jitter is not kept there and stays empty). Kept in the
    // settings file as "[View] over=" requests, hour or day.
    enum Over { Requests, Hour, Day };
    static constexpr char overKey[] = "over";
    Over over() const { return m_over; }
    void setOver(Over over, bool remember = true);
    // The history's totals of a list row; without them only the last 100 requests are offered.
    using TotalsOf = std::function<std::optional<HistoryStore::Totals>(int row)>;
    void setTotals(TotalsOf totals) { m_totalsOf = std::move(totals); }

    // The chosen columns, in display order.
    const std::vector<Kind> &shown() const { return m_shown; }
    void setShown(std::vector<Kind> kinds, bool remember = true);
    // Reads the choice from the settings file.
    void loadChoice();

    static QString title(Kind kind);
    static const char *key(Kind kind);
    // The text of a figure cell over the last 100 requests; empty for the line of times or a
    // host without figures.
    QString cellText(Kind kind, const std::string &address) const;
    // The text of row `row`'s cell over what over() says.
    QString cellText(Kind kind, int row, const std::string &address) const;
    // A column's title as the header shows it: with "(1 h)" or "(1 d)" over the history.
    QString header(Kind kind) const;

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
    void overChanged(Over over);

private:
    void showContextMenu(const QPoint &at);
    void applyColumns();
    void saveChoice() const;

    QTreeView *m_list;
    QAbstractItemModel *m_rows;
    std::function<void()> m_columnsChanged;
    std::function<std::string(int)> m_addressOf;
    HostHistory m_history;
    std::vector<Kind> m_shown;
    Over m_over = Requests;
    TotalsOf m_totalsOf;
    QStyledItemDelegate *m_delegate;
};
