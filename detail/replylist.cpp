/*
 * Keeps replies as rows of a Qt table model and makes their text on demand. Batches enter through
 * append, which works out in locals what the list will hold before touching the rows, so attached
 * views see one change per call. Reads go through data, which leaves cell content to text and
 * arrived. Since text caches captions inside a const method, even reads modify the model and must
 * not run concurrently.
 */
#include "detail/replylist.h"

#include <QLocale>
#include <QRegularExpression>

QString listedTime(const QDateTime &moment) {
    const QLocale locale = QLocale::system();
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0))
        return date;
    // Qt's long time form ends in the time zone, which the list does not show.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    // Works on the format, not the finished text: "HH:mm:ss tttt" becomes "HH:mm:ss". The later
    // trim covers a zone that stood first and left a blank behind.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(zone);
    return date + QLatin1Char(' ') + locale.toString(moment.time(), format.trimmed());
}

ReplyListModel::ReplyListModel(QObject *parent) : QAbstractTableModel(parent) {
    // The bound is tested before each addition, so the size peaks at 2001 and the vector never has
    // to reallocate.
    m_rows.reserve(maximumRows + 1);
}

int ReplyListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ReplyListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ReplyListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return text(index.row(), index.column());
    if (role == Qt::UserRole && index.column() == Caption)
        return arrived(index.row());
    return {};
}

QVariant ReplyListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Caption:
        return QStringLiteral("Addresses");
    case Ttl:
        return QStringLiteral("TTL");
    case Time:
        return QStringLiteral("Time(ms)");
    case Bytes:
        return QStringLiteral("Bytes");
    default:
        return {};
    }
}

bool ReplyListModel::append(const std::vector<std::optional<ReplyRow>> &arrivals) {
    // The bound is applied reply by reply, as if they came one at a time; only the rows that
    // stand at the end are handed to the view, in one reset or one insertion.
    bool emptied = false;
    std::size_t kept = m_rows.size(); // rows of the list before the batch that remain
    // Points into arrivals, which outlives the call, so replies dropped again within the batch are
    // never copied.
    std::vector<const ReplyRow *> added;
    for (const std::optional<ReplyRow> &arrival : arrivals) {
        // With 1999 rows and four listed replies, the first two bring the count to 2001, the third
        // empties everything and the list ends with two rows.
        if (kept + added.size() > static_cast<std::size_t>(maximumRows)) {
            emptied = true;
            kept = 0;
            added.clear();
        }
        if (arrival)
            added.push_back(&*arrival);
    }
    if (emptied) {
        beginResetModel();
        m_rows.clear();
        for (const ReplyRow *row : added)
            m_rows.push_back(Stored{*row, {}});
        endResetModel();
        return !added.empty();
    }
    if (added.empty())
        return false;
    const int first = static_cast<int>(m_rows.size());
    // Qt takes an inclusive last row, hence the -1; an empty batch would give a last row before
    // the first, so it has already returned.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    for (const ReplyRow *row : added)
        m_rows.push_back(Stored{*row, {}});
    endInsertRows();
    return true;
}

void ReplyListModel::clear() {
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QString ReplyListModel::text(int row, int column) const {
    if (row < 0 || row >= rowCount())
        return {};
    const Stored &stored = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
    case Caption:
        // Null means not made yet; once made, a caption stays even if the system locale changes.
        if (stored.caption.isNull())
            stored.caption = listedTime(stored.row.arrived);
        return stored.caption;
    case Ttl:
        return stored.row.ttl;
    case Time:
        return stored.row.time;
    case Bytes:
        return stored.row.bytes;
    default:
        return {};
    }
}

QDateTime ReplyListModel::arrived(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    return m_rows[static_cast<std::size_t>(row)].row.arrived;
}
