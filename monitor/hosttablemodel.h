#pragma once

// The main window's address table as a model over the run's rules: each row is a row of
// MonitorRules (its entry text and its three cells), its state comes from the host board of
// the figures' history, and the optional figure columns from StatColumns. Nothing is copied
// into the model, so it never falls out of step with what the run decides.
//
// Rows are added and removed in blocks (one insertion for a whole file), and the rows a reply
// or a lookup touched are repainted together at most about 30 times a second.
//
// HostOrderModel sits between it and the view: the list's own order by default, or sorted by
// a column, with the rows in trouble first on request, and filtered by entry text.

#include "engine/hoststate.h"
#include "monitor/statepaint.h"
#include "shell/listcommands.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MonitorRules;
class QAbstractItemView;
class QTreeView;
class PacedCall;
class StatColumns;

class HostTableModel : public QAbstractTableModel, public ListRows {
    Q_OBJECT
public:
    // The row's state as an int (HostState): what its colour and icon are painted from.
    static constexpr int StateRole = statepaint::stateRole;
    // The row's index in the list's own order, whatever order the view shows.
    static constexpr int SourceRowRole = Qt::UserRole + 42;
    // What a column is ordered by: numbers for the figures and times, else the text.
    static constexpr int SortRole = Qt::UserRole + 43;
    // Changed rows are repainted together, at most once in this many milliseconds: the first
    // change after a quiet spell at once, later ones when the spell since the last is over.
    static constexpr int flushMs = 33;

    // `now` is the tick count the history notes an unresolvable entry at.
    HostTableModel(MonitorRules &rules, std::function<std::uint32_t()> now, QObject *parent = nullptr);

    // The figure columns and the history behind the states; none before it is set.
    void setFigures(StatColumns *figures);
    // The figure columns changed: their number, kinds or titles.
    void followFigureColumns();

    // ---- QAbstractItemModel ----
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // ---- ListRows: the list's rows in their own order ----
    int rows() const override { return rowCount(); }
    ListRow row(int index) const override;
    QString caption(int index) const override;
    void appendRows(const std::vector<std::string> &captions) override;
    void dropRows(int first, int count) override;
    void clearRows() override;

    // Sets a row's three cells as the rules keep them (the address log shows them).
    void setCells(int index, const std::array<std::string, 3> &cells);

    // The row's state, from its address's state machine.
    HostState state(std::size_t index) const;
    // These rows changed (cells or state): they are repainted at the next flush. Entries that
    // do not resolve are told to the history, which raises the change once.
    void rowsChanged(const std::vector<std::size_t> &rows);
    // The rows listed for `host` (an address, or the entry text of one that does not resolve).
    void hostChanged(const std::string &host);
    // Repaints the changed rows now; the timer does it otherwise. A row whose cells, state and
    // figures read as they did at its last repaint is not repainted.
    void flush();
    // How many flushes emitted a change so far, and the rows waiting for the next.
    std::uint64_t flushes() const { return m_flushes; }
    std::size_t waiting() const { return m_dirtyRows.size(); }

private:
    void markDirty(std::size_t index);
    void noteUnresolvable(std::size_t first, std::size_t last);
    // The figure column `column` shows, or -1 for the four fixed ones.
    int figureKind(int column) const;
    // What the row shows, as one number: equal while its painting would be the same.
    std::uint64_t looks(std::size_t index) const;

    MonitorRules &m_rules;
    std::function<std::uint32_t()> m_now;
    StatColumns *m_figures = nullptr;
    int m_figureColumns = 0;
    std::vector<char> m_dirty; // per row: waits for the next flush
    std::vector<std::size_t> m_dirtyRows;
    std::vector<std::uint64_t> m_shown; // per row: looks() at its last repaint, 0 for none yet
    PacedCall *m_flushPace;
    std::uint64_t m_flushes = 0;
};

class HostOrderModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit HostOrderModel(QObject *parent = nullptr);

    // Sorted by `column` (-1: the list's own order) in `order`.
    void orderBy(int column, Qt::SortOrder order);
    int orderColumn() const { return m_column; }
    Qt::SortOrder orderDirection() const { return m_order; }
    // Down, degraded, unresolvable, then the rest, each part in the order chosen.
    void setProblemsFirst(bool on);
    bool problemsFirst() const { return m_problemsFirst; }
    // Rows whose entry text holds `text` (any case); all with an empty text.
    void setEntryFilter(const QString &text);

    // The rank of a state in the "problems first" order; lower comes first.
    static int problemRank(HostState state);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void apply();

    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    bool m_problemsFirst = false;
};

// The rows selected in `view`, as indices in the list's own order, ascending.
std::vector<int> selectedListRows(const QAbstractItemView *view);
// The view's index of the list's row `row` in column 0; invalid when it is filtered out.
QModelIndex viewIndexOf(const QAbstractItemView *view, int row);
// A click on a column's header sorts by it ascending, a second descending, a third gives the
// list's own order back.
void followHeaderClicks(QTreeView *view, HostOrderModel *order);
