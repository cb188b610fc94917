#include "monitor/statcolumns.h"

#include "engine/inifile.h"
#include "engine/settingsfile.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/paths.h"

#include <QActionGroup>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

// HostTableModel::SourceRowRole: a cell's row in the list's own order.
constexpr int sourceRowRole = Qt::UserRole + 42;

// Paints the optional cells from the history; the four fixed columns keep the list's own
// delegate.
class StatDelegate : public QStyledItemDelegate {
public:
    StatDelegate(StatColumns *columns, std::function<std::string(int)> addressOf, QObject *parent)
        : QStyledItemDelegate(parent), m_columns(columns), m_addressOf(std::move(addressOf)) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const int at = index.column() - StatColumns::fixedColumns;
        const auto &shown = m_columns->shown();
        if (at < 0 || at >= static_cast<int>(shown.size())) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // The row's state colour, which the first column carries.
        if (const QVariant ink = index.siblingAtColumn(0).data(Qt::ForegroundRole); ink.canConvert<QBrush>())
            cell.palette.setBrush(QPalette::Text, ink.value<QBrush>());
        // The row in the list's own order, whatever order the view shows.
        const QVariant listed = index.data(sourceRowRole);
        const int row = listed.isValid() ? listed.toInt() : index.row();
        const std::string address = m_addressOf(row);
        const QStyle *style = cell.widget ? cell.widget->style() : QApplication::style();
        if (shown[static_cast<std::size_t>(at)] != StatColumns::Times) {
            cell.text = m_columns->cellText(shown[static_cast<std::size_t>(at)], row, address);
            cell.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
            style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
            return;
        }
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        paintTimes(painter, cell.rect.adjusted(2, 2, -2, -2), m_columns->history().latestTimes(address),
                   cell.palette.color(QPalette::Text));
    }

private:
    // One step per request, scaled to the highest time shown; a loss is a red tick.
    static void paintTimes(QPainter *painter, const QRectF &box, const std::vector<float> &times, const QColor &ink) {
        // NaN in `times` stands for a lost request. It is left out of the scale and ends the
        // current line.
        if (times.empty() || box.width() < 4 || box.height() < 4)
            return;
        float top = 0;
        for (const float t : times)
            if (!std::isnan(t))
                top = std::max(top, t);
        // With nothing but losses or zero times the scale would be 0, and the division further
        // down needs a positive one.
        if (top <= 0)
            top = 1;
        // The step depends on the times kept, not on those present, so a short history hugs the
        // right edge. With 60 kept and a box 120 wide a step is 2, and 10 times fill the last 20.
        const double step = box.width() / static_cast<double>(HostHistory::defaultTimesKept);
        const double left = box.right() - step * static_cast<double>(times.size());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        // One-pixel pens keep to the raster engine's fast path; wider ones go through the
        // stroker, which costs several times as much per cell.
        QVector<QPointF> run;
        QVector<QLineF> losses;
        const QPen linePen(ink, 1);
        // Draws the replies gathered since the last loss as one line and starts a new run. A line
        // needs two points, so a run of one draws nothing.
        const auto flush = [&] {
            if (run.size() > 1) {
                painter->setPen(linePen);
                painter->drawPolyline(run.constData(), static_cast<int>(run.size()));
            }
            run.clear();
        };
        for (std::size_t i = 0; i < times.size(); ++i) {
            const double x = left + step * (static_cast<double>(i) + 0.5);
            // A loss becomes a tick down the upper third of the box. Flushing here keeps the line
            // from bridging the gap between the replies on either side.
            if (std::isnan(times[i])) {
                losses.append(QLineF(x, box.top(), x, box.top() + box.height() / 3));
                flush();
                continue;
            }
            // Height is the time's share of the highest one: with a top of 40, a time of 10 lies a
            // quarter of the way up and 40 touches the upper edge.
            run.append(QPointF(x, box.bottom() - box.height() * static_cast<double>(times[i] / top)));
        }
        // The last run has no loss after it to flush it.
        flush();
        if (!losses.isEmpty()) {
            painter->setPen(QPen(QColor(255, 64, 64), 1));
            painter->drawLines(losses);
        }
        painter->restore();
    }

    StatColumns *m_columns;
    std::function<std::string(int)> m_addressOf;
};

// Two decimals below 10 and one from there on: 3.14159 gives "3.14" and 12.345 gives "12.3". The
// choice is made before rounding, so 9.996 gives "10.00".
QString milliseconds(double value) {
    return QString::number(value, 'f', value < 10 ? 2 : 1);
}

} // namespace

StatColumns::StatColumns(QTreeView *list, std::function<std::string(int row)> addressOf, QObject *parent)
    : QObject(parent), m_list(list), m_rows(list->model()), m_addressOf(std::move(addressOf)),
      m_delegate(new StatDelegate(this, m_addressOf, this)) {
    setObjectName(QStringLiteral("statcolumns"));
    QHeaderView *header = m_list->header();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, &StatColumns::showContextMenu);
}

void StatColumns::setRows(QAbstractItemModel *rows, std::function<void()> columnsChanged) {
    m_rows = rows;
    m_columnsChanged = std::move(columnsChanged);
    applyColumns();
}

QString StatColumns::title(Kind kind) {
    switch (kind) {
    case Loss:
        return QStringLiteral("Loss %");
    case Average:
        return QStringLiteral("Avg");
    case Minimum:
        return QStringLiteral("Min");
    case Maximum:
        return QStringLiteral("Max");
    case Jitter:
        return QStringLiteral("Jitter");
    case Times:
        return QStringLiteral("Last 60");
    case KindCount:
        break;
    }
    return {};
}

// These names are stored in the settings file and must stand in the order of Kind. A renamed key
// would make loadChoice skip columns saved under the old name. KindCount is not a valid argument.
const char *StatColumns::key(Kind kind) {
    static const char *const keys[KindCount] = {"loss", "avg", "min", "max", "jitter", "times"};
    return keys[kind];
}

// Loss is shown as soon as a request counts as sent. The times also need at least one reply, and
// jitter at least one pair, so that an unknown figure stays blank and does not read as 0.
QString StatColumns::cellText(Kind kind, const std::string &address) const {
    const HostHistory::Host *host = address.empty() ? nullptr : m_history.find(address);
    if (!host)
        return {};
    const HostFigures f = host->stats.recent();
    if (f.sent == 0)
        return {};
    switch (kind) {
    case Loss:
        return QString::number(f.lossPercent, 'f', 1);
    case Average:
        return f.received ? milliseconds(f.average) : QString();
    case Minimum:
        return f.received ? milliseconds(f.minimum) : QString();
    case Maximum:
        return f.received ? milliseconds(f.maximum) : QString();
    case Jitter:
        return f.jitterPairs ? milliseconds(f.jitter) : QString();
    case Times:
    case KindCount:
        break;
    }
    return {};
}

// Over an hour or a day the figures are looked up by row, not by address. Loss arrives as a share,
// so 0.025 becomes "2.5"; minimum and maximum are divided by 1000 to get milliseconds, so 12500
// becomes "12.5".
QString StatColumns::cellText(Kind kind, int row, const std::string &address) const {
    if (m_over == Requests || !m_totalsOf)
        return cellText(kind, address);
    const std::optional<HistoryStore::Totals> totals = m_totalsOf(row);
    if (!totals)
        return {};
    const HistorySummary &f = m_over == Hour ? totals->hour : totals->day;
    if (f.sent == 0)
        return {};
    switch (kind) {
    case Loss:
        return QString::number(100.0 * f.lossShare(), 'f', 1);
    case Average:
        return f.answered ? milliseconds(f.meanMs()) : QString();
    case Minimum:
        return f.answered ? milliseconds(static_cast<double>(f.minimum) / 1000.0) : QString();
    case Maximum:
        return f.answered ? milliseconds(static_cast<double>(f.maximum) / 1000.0) : QString();
    case Jitter:
    case Times:
    case KindCount:
        break;
    }
    return {};
}

// The times column keeps its plain title, because its chart is painted from the rolling history
// whatever span is chosen.
QString StatColumns::header(Kind kind) const {
    if (m_over == Requests || kind == Times)
        return title(kind);
    return title(kind) + (m_over == Hour ? QStringLiteral(" (1 h)") : QStringLiteral(" (1 d)"));
}

// Without a totals source, hour and day turn into Requests before the comparison. If that is
// already the span, nothing is saved and the settings file keeps its entry.
void StatColumns::setOver(Over over, bool remember) {
    if (over != Requests && !m_totalsOf)
        over = Requests;
    if (over == m_over)
        return;
    m_over = over;
    applyColumns();
    // Emitted after the columns are rebuilt, so receivers find the new span and headers in place.
    emit overChanged(over);
    if (remember)
        saveChoice();
}

// Only passes the event on. The history learns of a request when replied or lost reports how it
// ended.
void StatColumns::sent(const std::string &address, std::uint32_t, std::uint32_t ahead) {
    if (!address.empty())
        emit requestSent(address, ahead);
}

void StatColumns::replied(const std::string &address, double rttMs, std::uint32_t tick) {
    m_history.replied(address, rttMs, tick);
    emit replyCame(address, rttMs);
}

void StatColumns::lost(const std::vector<std::pair<std::string, std::uint32_t>> &requests, std::uint32_t tick) {
    for (const auto &[address, sent] : requests) {
        m_history.unanswered(address, tick, sent);
        emit requestLost(address, tick - sent);
    }
    // A flapping period may end although nothing happened.
    m_history.tick(tick);
}

// Sorting by enum value gives the fixed display order, so callers may pass kinds in any order and
// repeat them: Jitter, Loss, Loss becomes Loss, Jitter.
void StatColumns::setShown(std::vector<Kind> kinds, bool remember) {
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    if (kinds == m_shown)
        return;
    m_shown = std::move(kinds);
    applyColumns();
    if (remember)
        saveChoice();
}

void StatColumns::applyColumns() {
    for (int c = fixedColumns; c < fixedColumns + KindCount; ++c)
        m_list->setItemDelegateForColumn(c, nullptr);
    const int count = fixedColumns + static_cast<int>(m_shown.size());
    if (m_columnsChanged) {
        // The model gives the columns and their titles.
        m_columnsChanged();
    } else if (auto *tree = qobject_cast<QTreeWidget *>(m_list)) {
        tree->setColumnCount(count);
        QTreeWidgetItem *header = tree->headerItem();
        for (std::size_t i = 0; i < m_shown.size(); ++i) {
            const int c = fixedColumns + static_cast<int>(i);
            header->setText(c, this->header(m_shown[i]));
            header->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    for (std::size_t i = 0; i < m_shown.size(); ++i) {
        const int c = fixedColumns + static_cast<int>(i);
        m_list->setItemDelegateForColumn(c, m_delegate);
        m_list->setColumnWidth(c, m_shown[i] == Times ? 130 : 64);
    }
    m_list->viewport()->update();
}

void StatColumns::showContextMenu(const QPoint &at) {
    QMenu menu(m_list);
    menu.setObjectName(QStringLiteral("columnsmenu"));
    for (int k = 0; k < KindCount; ++k) {
        const Kind kind = static_cast<Kind>(k);
        QAction *action = menu.addAction(title(kind));
        action->setObjectName(QString::fromLatin1(key(kind)));
        action->setCheckable(true);
        // Set before the connection is made, so that showing the current choice does not count as
        // a change.
        action->setChecked(std::find(m_shown.begin(), m_shown.end(), kind) != m_shown.end());
        connect(action, &QAction::toggled, this, [this, kind](bool on) {
            std::vector<Kind> kinds = m_shown;
            if (on)
                kinds.push_back(kind);
            else
                std::erase(kinds, kind);
            setShown(std::move(kinds));
        });
    }
    if (m_totalsOf) {
        // What the figures cover, after the columns themselves.
        menu.addSeparator();
        // An action group is exclusive by default, so one span is checked at a time. The group
        // belongs to the menu and goes with it.
        auto *group = new QActionGroup(&menu);
        const struct {
            Over over;
            const char *name;
            QString text;
        } choices[] = {{Requests, "overrequests", QStringLiteral("Figures over the last 100 requests")},
                       {Hour, "overhour", QStringLiteral("Figures over the last hour")},
                       {Day, "overday", QStringLiteral("Figures over the last day")}};
        for (const auto &choice : choices) {
            QAction *action = menu.addAction(choice.text);
            action->setObjectName(QString::fromLatin1(choice.name));
            action->setCheckable(true);
            action->setChecked(m_over == choice.over);
            group->addAction(action);
            connect(action, &QAction::triggered, this, [this, over = choice.over] { setOver(over); });
        }
    }
    // exec blocks until the menu closes, so the local menu outlives its handlers. The position
    // comes in header coordinates.
    menu.exec(m_list->header()->mapToGlobal(at));
}

void StatColumns::loadChoice() {
    std::vector<Kind> kinds;
    Over over = Requests;
    try {
        // Unknown column names are skipped and an unknown span means Requests. A missing column
        // entry reads as empty text, which matches no key.
        if (const auto file = IniFile::load(settingsPath())) {
            const std::string span = file->readString(settingsSection, overKey, "requests");
            over = span == "hour" ? Hour : span == "day" ? Day : Requests;
            const QStringList names =
                QString::fromStdString(file->readString(settingsSection, settingsKey, "")).split(QLatin1Char(','));
            for (const QString &name : names)
                for (int k = 0; k < KindCount; ++k)
                    if (name.trimmed() == QLatin1String(key(static_cast<Kind>(k))))
                        kinds.push_back(static_cast<Kind>(k));
        }
    } catch (const std::exception &) {
        // An unreadable settings file leaves the four columns alone.
    }
    // Reached after a failure too, with whatever was read by then. Passing false keeps loading
    // from writing the file.
    setShown(std::move(kinds), false);
    setOver(over, false);
}

void StatColumns::saveChoice() const {
    std::string names;
    for (const Kind kind : m_shown) {
        if (!names.empty())
            names += ',';
        names += key(kind);
    }
    try {
        const std::string path = settingsPath();
        // Before the first settings are saved their folder may not exist yet; without it the
        // choice would be lost at the next start.
        platform::makeFolders(platform::folderOf(path));
        IniFile file = IniFile::load(path).value_or(IniFile());
        file.writeString(settingsSection, settingsKey, names);
        // Written once it was changed, so that files of users who never did stay as they were.
        if (m_over != Requests || file.readString(settingsSection, overKey, "\x01") != "\x01")
            file.writeString(settingsSection, overKey, m_over == Hour ? "hour" : m_over == Day ? "day" : "requests");
        file.save(path);
    } catch (const std::exception &failure) {
        // Not remembered; the columns stay as chosen for this run.
        tlog::warning(tlog::Category::monitor,
                      std::string("the columns chosen could not be remembered: ") + failure.what());
    }
}

std::vector<HostRecord> StatColumns::records() const {
    std::vector<HostRecord> records;
    const int rows = m_rows ? m_rows->rowCount() : 0;
    records.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        HostRecord record;
        record.host = m_rows->index(i, 0).data().toString().toStdString();
        record.address = m_addressOf(i);
        if (const HostHistory::Host *host = record.address.empty() ? nullptr : m_history.find(record.address)) {
            record.total = host->stats.total();
            record.recent = host->stats.recent();
            record.lastChange = host->lastChange;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The whole text is built in memory before the file is touched.
bool StatColumns::exportCsv(const QString &path) const {
    std::string text = hostCsvHeader();
    for (const HostRecord &record : records())
        text += hostCsvLine(record);
    // The atomic writer checks every write and the sync before the old file is replaced.
    return static_cast<bool>(platform::replaceFile(QFile::encodeName(path).toStdString(), text));
}
