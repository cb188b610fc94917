/*
 * Presents the rows of MonitorRules to Qt views and repaints them in paced batches. Figure
 * signals, setCells and rowsChanged all lead to markDirty, which queues a row index and asks
 * m_flushPace; flush then drops the rows that read as before and emits dataChanged for the rest.
 * m_dirty, m_dirtyRows and m_shown are keyed by row index, so an insertion, removal or reset has
 * to keep them in step with the rules. Until setFigures is called, a resolved row reads as
 * NotPinged and there are no figure columns. HostOrderModel sorts by its own comparison, and the
 * free functions at the end translate between view positions and list rows.
 */
#include "monitor/hosttablemodel.h"

#include "engine/monitorrules.h"
#include "monitor/statcolumns.h"
#include "monitor/statepaint.h"
#include "shell/bytetext.h"
#include "shell/pacedcall.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

constexpr int fixedColumns = StatColumns::fixedColumns;

// Built on the first call and returned by reference; `column` must be from 0 to fixedColumns - 1,
// as nothing is checked here.
const QString &fixedTitle(int column) {
    static const QString titles[fixedColumns] = {QStringLiteral("Addresses"), QStringLiteral("TTL"),
                                                 QStringLiteral("Time(ms)"), QStringLiteral("Bytes")};
    return titles[column];
}

// Folds `bytes` into an FNV-1a hash; a separator after each part keeps "ab","c" from "a","bc".
void fold(std::uint64_t &hash, std::string_view bytes) {
    for (const char c : bytes) {
        // The cast keeps a byte above 0x7f from being sign-extended where char is signed, which
        // would flip the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    hash ^= 0xffU;
    hash *= 1099511628211ULL;
}

// A cell's text as a number for ordering; the empty and the unreadable come after every number.
double numberOf(const QString &text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    // "9" and "12" become 9 and 12, so 9 sorts first, where text order would put "12" first. An
    // empty cell gives infinity, so two empty cells compare equal and fall to the tie rule in
    // lessThan.
    return ok ? value : std::numeric_limits<double>::infinity();
}

} // namespace

// The pace object is a child of the model, so it goes with the model whose `this` its callback
// holds.
HostTableModel::HostTableModel(MonitorRules &rules, std::function<std::uint32_t()> now, QObject *parent)
    : QAbstractTableModel(parent), m_rules(rules), m_now(std::move(now)),
      m_flushPace(new PacedCall(
          std::chrono::milliseconds(flushMs), [this] { flush(); }, this)) {}

// m_figures is set first because both calls below read it. Rows added earlier were passed over by
// noteUnresolvable while there was no history, so the whole list is gone through here.
void HostTableModel::setFigures(StatColumns *figures) {
    m_figures = figures;
    followFigureColumns();
    noteUnresolvable(0, m_rules.rowCount());
    // A reply or a loss changes the figures of its address's rows.
    const auto touched = [this](const std::string &address) { hostChanged(address); };
    connect(figures, &StatColumns::replyCame, this, touched);
    connect(figures, &StatColumns::requestLost, this, touched);
}

// m_figureColumns is the number of columns the views have been told of, while shown() may already
// hold the new list. It changes only between the begin and end calls, as Qt requires of
// columnCount.
void HostTableModel::followFigureColumns() {
    const int wanted = m_figures ? static_cast<int>(m_figures->shown().size()) : 0;
    if (wanted > m_figureColumns) {
        // The last column is inclusive: with 4 fixed columns, going from 2 figures to 4 inserts
        // columns 6 and 7.
        beginInsertColumns({}, fixedColumns + m_figureColumns, fixedColumns + wanted - 1);
        m_figureColumns = wanted;
        endInsertColumns();
    } else if (wanted < m_figureColumns) {
        // Columns are taken from the right end whichever figure was dropped; the refresh below
        // gives the remaining ones their new titles and values.
        beginRemoveColumns({}, fixedColumns + wanted, fixedColumns + m_figureColumns - 1);
        m_figureColumns = wanted;
        endRemoveColumns();
    }
    // The columns that stayed may show other figures, or the same over another span.
    if (m_figureColumns > 0) {
        emit headerDataChanged(Qt::Horizontal, fixedColumns, fixedColumns + m_figureColumns - 1);
        if (rowCount() > 0)
            emit dataChanged(index(0, fixedColumns), index(rowCount() - 1, fixedColumns + m_figureColumns - 1));
    }
}

int HostTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rules.rowCount());
}

int HostTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : fixedColumns + m_figureColumns;
}

int HostTableModel::figureKind(int column) const {
    // Checked against shown() and not m_figureColumns, as the two can differ until
    // followFigureColumns has run. With 4 fixed columns, column 5 is shown()[1].
    const int at = column - fixedColumns;
    if (!m_figures || at < 0 || at >= static_cast<int>(m_figures->shown().size()))
        return -1;
    return m_figures->shown()[static_cast<std::size_t>(at)];
}

HostState HostTableModel::state(std::size_t index) const {
    // Rows that resolve to the same address share one state, since the history is asked by
    // address. A failed name needs no history, and a pending one counts as not pinged.
    const MonitorRow &row = m_rules.row(index);
    switch (row.address.state) {
    case NameAnswer::State::Resolved:
        return m_figures ? m_figures->history().state(row.address.address) : HostState::NotPinged;
    case NameAnswer::State::Failed:
        return HostState::Unresolvable;
    case NameAnswer::State::Pending:
        break;
    }
    return HostState::NotPinged;
}

QVariant HostTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const auto at = static_cast<std::size_t>(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case SortRole: {
        const MonitorRow &row = m_rules.row(at);
        QString text;
        // Column 0 is the entry text and has no cell of its own, so the three cells sit one place
        // to the left: column 1 reads cells[0].
        if (column == 0)
            text = textOf(row.caption);
        else if (column < fixedColumns)
            text = textOf(row.cells[static_cast<std::size_t>(column - 1)]);
        else if (const int kind = figureKind(column); kind >= 0 && kind != StatColumns::Times)
            // The figure cells are painted by the columns' delegate; their text orders them.
            text = m_figures->cellText(static_cast<StatColumns::Kind>(kind), index.row(),
                                       row.address.state == NameAnswer::State::Resolved ? row.address.address
                                                                                        : std::string());
        if (role == Qt::DisplayRole)
            return text;
        // A Times column leaves `text` empty, so all its rows sort as infinity and keep the list's
        // own order.
        if (column == 1 || column == 2 || column >= fixedColumns)
            return numberOf(text);
        return text;
    }
    case StateRole:
        return static_cast<int>(state(at));
    case Qt::ForegroundRole:
        return QBrush(statepaint::colour(state(at)));
    case Qt::DecorationRole:
        return column == 0 ? QVariant(statepaint::icon(state(at))) : QVariant();
    case SourceRowRole:
        return index.row();
    default:
        break;
    }
    return {};
}

QVariant HostTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    const int kind = figureKind(section);
    if (role == Qt::DisplayRole)
        return kind >= 0 ? m_figures->header(static_cast<StatColumns::Kind>(kind)) : fixedTitle(section);
    if (role == Qt::TextAlignmentRole && kind >= 0)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags HostTableModel::flags(const QModelIndex &index) const {
    // ItemNeverHasChildren tells a tree view that it need not look for children under a row.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

// The index is not checked here or in caption(); callers must pass one from 0 to rows() - 1.
ListRow HostTableModel::row(int index) const {
    const MonitorRow &row = m_rules.row(static_cast<std::size_t>(index));
    return {row.caption, row.cells[0], row.cells[1], row.cells[2]};
}

QString HostTableModel::caption(int index) const {
    return textOf(m_rules.row(static_cast<std::size_t>(index)).caption);
}

void HostTableModel::appendRows(const std::vector<std::string> &captions) {
    if (captions.empty())
        return;
    // Taken before the insertion, as it is both the place of the block and the start of the range
    // checked afterwards. With 5 rows and 3 captions, rows 5 to 7 are announced; an empty block
    // would give a last row before the first, hence the early return.
    const std::size_t first = m_rules.rowCount();
    // The rules index the whole block once.
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + captions.size() - 1));
    m_rules.insertRows(first, captions);
    m_dirty.resize(m_rules.rowCount(), 0);
    // A new row starts at 0, which looks() never returns for a row it can compare, so its first
    // flush always emits it.
    m_shown.resize(m_rules.rowCount(), 0);
    endInsertRows();
    // A name already known to fail says so at once.
    noteUnresolvable(first, m_rules.rowCount());
}

void HostTableModel::dropRows(int first, int count) {
    const int total = rowCount();
    if (first < 0 || count <= 0 || first >= total)
        return;
    // Asking for 5 rows from row 8 of 10 removes rows 8 and 9.
    count = std::min(count, total - first);
    // What waits is painted first: the rows after those removed change their indices.
    flush();
    beginRemoveRows({}, first, first + count - 1);
    m_rules.removeRows(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
    // Cutting the end is enough here because the flush above has cleared the flags. m_shown still
    // holds a value for each row, so there the removed range itself must be erased, or later rows
    // would be compared with a neighbour's hash.
    m_dirty.resize(m_rules.rowCount(), 0);
    if (static_cast<std::size_t>(first) < m_shown.size())
        m_shown.erase(m_shown.begin() + first,
                      m_shown.begin() + std::min<std::size_t>(m_shown.size(), static_cast<std::size_t>(first + count)));
    m_shown.resize(m_rules.rowCount(), 0);
    endRemoveRows();
}

// The queued indices mean nothing once the rows are gone, so the queue, the flags and the pending
// flush are dropped together. A flag left set would make markDirty ignore a later row at that
// index.
void HostTableModel::clearRows() {
    beginResetModel();
    m_rules.clearRows();
    m_dirty.clear();
    m_dirtyRows.clear();
    m_shown.clear();
    m_flushPace->cancel();
    endResetModel();
}

// An index out of range is ignored. The cells are stored at once, but views hear of it only at the
// flush.
void HostTableModel::setCells(int index, const std::array<std::string, 3> &cells) {
    if (index < 0 || index >= rowCount())
        return;
    m_rules.setCells(static_cast<std::size_t>(index), cells);
    markDirty(static_cast<std::size_t>(index));
}

void HostTableModel::noteUnresolvable(std::size_t first, std::size_t last) {
    if (!m_figures)
        return;
    HostHistory &history = m_figures->history();
    // The range is half open and cut at the row count. The state check below keeps a repeated call
    // from reporting the same entry again.
    for (std::size_t i = first; i < last && i < m_rules.rowCount(); ++i) {
        const MonitorRow &row = m_rules.row(i);
        // An entry that does not resolve has its state kept under its text.
        if (row.address.state == NameAnswer::State::Failed && history.state(row.caption) != HostState::Unresolvable)
            history.unresolvable(row.caption, m_now());
    }
}

void HostTableModel::rowsChanged(const std::vector<std::size_t> &rows) {
    for (const std::size_t index : rows) {
        // An index past the end is skipped, so a report about rows removed in the meantime does no
        // harm.
        if (index >= m_rules.rowCount())
            continue;
        noteUnresolvable(index, index + 1);
        markDirty(index);
    }
}

void HostTableModel::hostChanged(const std::string &host) {
    // An address may be listed in several rows, and each is marked. Only when none is found does
    // the slower scan compare entry texts.
    const std::vector<std::size_t> &rows = m_rules.rowsOf(host);
    if (!rows.empty()) {
        for (const std::size_t index : rows)
            markDirty(index);
        return;
    }
    // An entry that does not resolve is known by its text.
    for (std::size_t i = 0; i < m_rules.rowCount(); ++i)
        if (m_rules.row(i).caption == host)
            markDirty(i);
}

void HostTableModel::markDirty(std::size_t index) {
    // The flags may lag behind the rules' row count. If the index is still outside after the
    // resize, there is no such row and nothing is queued.
    if (index >= m_dirty.size())
        m_dirty.resize(m_rules.rowCount(), 0);
    if (index >= m_dirty.size() || m_dirty[index])
        return;
    // The flag keeps a row in m_dirtyRows once however often it changes: ten replies before a
    // flush leave one entry. Flag and queue must be changed together.
    m_dirty[index] = 1;
    m_dirtyRows.push_back(index);
    // After a quiet spell the change is painted in this pass of the event loop, with the work
    // that made it, rather than in a wake of its own; otherwise when the spell is over.
    m_flushPace->ask();
}

std::uint64_t HostTableModel::looks(std::size_t index) const {
    const MonitorRow &row = m_rules.row(index);
    std::uint64_t hash = 14695981039346656037ULL;
    fold(hash, row.caption);
    for (const std::string &cell : row.cells)
        fold(hash, cell);
    // The state is hashed too, as it sets the colour and icon: a row can go from up to down with
    // its cells unchanged.
    const char state = static_cast<char>(this->state(index));
    fold(hash, std::string_view(&state, 1));
    for (int column = fixedColumns; column < fixedColumns + m_figureColumns; ++column) {
        const int kind = figureKind(column);
        // The recent times are drawn from the history, not from a text: always news.
        if (kind == StatColumns::Times)
            return 0;
        // Reads the same text that data() gives the view, so the comparison covers what is
        // displayed. The UTF-16 units are hashed as raw bytes, which is enough as the hash is only
        // compared within this run.
        const QString text = data(createIndex(static_cast<int>(index), column), Qt::DisplayRole).toString();
        fold(hash, std::string_view(reinterpret_cast<const char *>(text.utf16()),
                                    static_cast<std::size_t>(text.size()) * sizeof(char16_t)));
    }
    // 0 stands for "not shown yet".
    return hash == 0 ? 1 : hash;
}

void HostTableModel::flush() {
    // Drops a flush still pending, as this one takes all the waiting rows; it matters when flush
    // is called directly, as dropRows does.
    m_flushPace->cancel();
    if (m_dirtyRows.empty())
        return;
    std::vector<std::size_t> rows;
    // The queue is emptied and the flags cleared before any signal goes out, so a row marked again
    // by a slot is queued for the next flush and not lost.
    rows.swap(m_dirtyRows);
    for (const std::size_t row : rows)
        if (row < m_dirty.size())
            m_dirty[row] = 0;
    // A reply that leaves a row reading as it did (the same TTL, whole milliseconds and size,
    // the same state) is not repainted.
    m_shown.resize(m_rules.rowCount(), 0);
    // The predicate also records the new hash, so a row that stays in the list counts as shown
    // from here on. Rows past the end are dropped before looks() could read them.
    std::erase_if(rows, [this](std::size_t row) {
        if (row >= m_rules.rowCount())
            return true;
        const std::uint64_t now = looks(row);
        // A hash of 0 comes from a row with a Times column and never matches, so such a row is
        // emitted every time.
        if (now != 0 && now == m_shown[row])
            return true;
        m_shown[row] = now;
        return false;
    });
    if (rows.empty())
        return;
    // Rows were queued in the order they changed, and runs can be found only in sorted order: 7,
    // 3, 4 becomes 3, 4, 7 and gives two signals, for 3 to 4 and for 7.
    std::sort(rows.begin(), rows.end());
    const int last = columnCount() - 1;
    // One change per run of neighbouring rows.
    for (std::size_t begin = 0; begin < rows.size();) {
        std::size_t end = begin + 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + 1)
            ++end;
        emit dataChanged(index(static_cast<int>(rows[begin]), 0), index(static_cast<int>(rows[end - 1]), last),
                         {Qt::DisplayRole, Qt::ForegroundRole, Qt::DecorationRole, StateRole, SortRole});
        begin = end;
    }
    // Reached only when a change was emitted; a flush whose rows all read as before returns
    // earlier and is neither counted nor reported to the pace object.
    ++m_flushes;
    m_flushPace->ran();
}

// ---------------------------------------------------------------- the order shown

HostOrderModel::HostOrderModel(QObject *parent) : QSortFilterProxyModel(parent) {
    // The filter looks at the entry text in column 0. Dynamic sorting makes the order follow the
    // source's dataChanged signals without a call to apply().
    setFilterKeyColumn(0);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(HostTableModel::SortRole);
    setDynamicSortFilter(true);
}

int HostOrderModel::problemRank(HostState state) {
    // The ranks are given here and do not depend on the order of the enum's values. Up and
    // NotPinged share rank 3, so neither is put before the other.
    switch (state) {
    case HostState::Down:
        return 0;
    case HostState::Degraded:
        return 1;
    case HostState::Unresolvable:
        return 2;
    case HostState::Up:
    case HostState::NotPinged:
        break;
    }
    return 3;
}

void HostOrderModel::orderBy(int column, Qt::SortOrder order) {
    m_column = column;
    m_order = order;
    apply();
}

void HostOrderModel::setProblemsFirst(bool on) {
    m_problemsFirst = on;
    apply();
}

void HostOrderModel::setEntryFilter(const QString &text) {
    // The text is matched literally, so a dot in an address is a dot and not a wildcard.
    setFilterFixedString(text);
}

void HostOrderModel::apply() {
    if (m_column < 0 && !m_problemsFirst) {
        // Sorting by column -1 makes the proxy give back the source model's order.
        sort(-1);
        return;
    }
    // Every order is one ascending sort of this model's own comparison.
    if (sortColumn() != 0 || sortOrder() != Qt::AscendingOrder)
        sort(0, Qt::AscendingOrder);
    else
        invalidate();
}

// Applies m_column and m_order itself; the proxy's own sort column stays 0 and ascending. That is
// why a descending sort still keeps the rows in trouble on top and leaves ties in list order.
bool HostOrderModel::lessThan(const QModelIndex &left, const QModelIndex &right) const {
    const QAbstractItemModel *source = sourceModel();
    if (m_problemsFirst) {
        const int a = problemRank(static_cast<HostState>(left.data(HostTableModel::StateRole).toInt()));
        const int b = problemRank(static_cast<HostState>(right.data(HostTableModel::StateRole).toInt()));
        if (a != b)
            return a < b;
    }
    // The chosen column may have gone when the figure columns shrank; rows are then ordered as if
    // they tied.
    if (m_column >= 0 && m_column < source->columnCount()) {
        const QVariant a = source->index(left.row(), m_column).data(HostTableModel::SortRole);
        const QVariant b = source->index(right.row(), m_column).data(HostTableModel::SortRole);
        const QPartialOrdering order = QVariant::compare(a, b);
        // For 5 against 9 the comparison gives Less: true when ascending, false when descending.
        // Equal or unordered values fall through to the row numbers, as returning true both ways
        // round would break the sort.
        if (order == QPartialOrdering::Less || order == QPartialOrdering::Greater)
            return (order == QPartialOrdering::Less) == (m_order == Qt::AscendingOrder);
    }
    // Ties keep the list's own order.
    return left.row() < right.row();
}

// ---------------------------------------------------------------- the view's rows

namespace {

// Null when the view shows the table model directly; the callers then use view rows as list rows.
const QSortFilterProxyModel *orderOf(const QAbstractItemView *view) {
    return qobject_cast<const QSortFilterProxyModel *>(view->model());
}

} // namespace

std::vector<int> selectedListRows(const QAbstractItemView *view) {
    std::vector<int> rows;
    if (!view->selectionModel())
        return rows;
    const QSortFilterProxyModel *order = orderOf(view);
    // selectedRows() gives only rows selected across all columns, in no promised order, hence the
    // sort below.
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows.push_back(order ? order->mapToSource(index).row() : index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QModelIndex viewIndexOf(const QAbstractItemView *view, int row) {
    const QSortFilterProxyModel *order = orderOf(view);
    if (!order)
        return view->model()->index(row, 0);
    // The row is looked up in the source first, because a proxy maps only indices that belong to
    // its source model.
    return order->mapFromSource(order->sourceModel()->index(row, 0));
}

void followHeaderClicks(QTreeView *view, HostOrderModel *order) {
    QHeaderView *header = view->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    QObject::connect(header, &QHeaderView::sectionClicked, order, [header, order](int section) {
        // The state of the cycle is kept in `order` and not in the header, so a sort set elsewhere
        // through orderBy is continued by the next click.
        if (section != order->orderColumn())
            order->orderBy(section, Qt::AscendingOrder);
        else if (order->orderDirection() == Qt::AscendingOrder)
            order->orderBy(section, Qt::DescendingOrder);
        else
            order->orderBy(-1, Qt::AscendingOrder);
        // The indicator is set after orderBy, from what the model now holds, and is hidden when
        // the third click has set the column to -1.
        header->setSortIndicatorShown(order->orderColumn() >= 0);
        if (order->orderColumn() >= 0)
            header->setSortIndicator(order->orderColumn(), order->orderDirection());
    });
}
