#include "monitor/listkeeper.h"

#include "engine/global_unit.h"
#include "monitor/hosttablemodel.h"
#include "platform/log.h"
#include "shell/bytetext.h"
#include "shell/question.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

constexpr int defaultSavePeriodMs = 60'000;

// An unset variable, text that is no number, zero and negative values all give the default.
int savePeriodMs() {
    const QByteArray value = qgetenv("TARNVIK_LASTLIST_SAVE_MS");
    bool ok = false;
    const int period = value.toInt(&ok);
    return ok && period > 0 ? period : defaultSavePeriodMs;
}

} // namespace

ListKeeper::ListKeeper(HostTableModel *list, QMenu *edit, Hooks hooks, QWidget *owner)
    : QObject(owner), m_list(list), m_hooks(std::move(hooks)), m_owner(owner), m_path(lastListPath()) {
    m_undoAction = new QAction(QStringLiteral("&Undo clear"), this);
    m_undoAction->setObjectName(QStringLiteral("undoclear1"));
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_undoAction->setEnabled(false);
    connect(m_undoAction, &QAction::triggered, this, [this] { undoClear(); });
    // An addition of this program: it follows the menu's own entries, which keep their places.
    if (edit) {
        edit->addSeparator();
        edit->addAction(m_undoAction);
    }
    // A window shortcut: it works while the main window has the focus, menu closed or not.
    owner->addAction(m_undoAction);

    const QAbstractItemModel *model = m_list;
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            listChanged();
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &parent) {
        if (!parent.isValid())
            listChanged();
    });
    connect(model, &QAbstractItemModel::rowsMoved, this, [this] { listChanged(); });
    // Clearing a list that is empty already changes nothing.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_hadRows = m_list->rows() > 0; });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        if (m_hadRows || m_list->rows() > 0)
            listChanged();
    });

    m_timer = new QTimer(this);
    m_timer->setInterval(savePeriodMs());
    connect(m_timer, &QTimer::timeout, this, [this] { periodicSave(); });
    m_timer->start();
}

ListKeeper::~ListKeeper() {
    if (!m_saving.valid())
        return;
    try {
        reportWrite(m_saving.take());
    } catch (...) {
        tlog::caught(tlog::Category::monitor, "the list could not be remembered");
    }
}

void ListKeeper::listChanged() {
    m_changed = true;
    // Rows put back by undoClear still count as unsaved changes, but they do not touch the undo
    // state.
    if (m_restoring)
        return;
    m_undo.forget();
    m_undoAction->setEnabled(false);
}

void ListKeeper::reopen() {
    if (!golbal().rememberList)
        return;
    const LastListRead read = readLastList(m_path);
    if (!read.ok)
        tlog::warning(tlog::Category::monitor, "the remembered list " + m_path + " was not opened: " + read.reason);
    // One insertion for the whole list, however long it is.
    m_list->appendRows(read.entries);
    m_changed = false;
}

std::vector<std::string> ListKeeper::captions() const {
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(m_list->rows()));
    for (int i = 0; i < m_list->rows(); ++i)
        result.push_back(m_list->row(i).caption);
    return result;
}

void ListKeeper::reportWrite(const platform::FileResult &written) {
    if (written)
        return;
    // Written again at the next period or at exit.
    m_changed = true;
    tlog::warning(tlog::Category::monitor,
                  "the list could not be remembered in " + written.path + ": " + written.reason);
}

void ListKeeper::collectSave(bool wait) {
    if (!m_saving.valid())
        return;
    if (!wait && !m_saving.ready())
        return;
    reportWrite(m_saving.take());
}

void ListKeeper::periodicSave() {
    collectSave(false);
    if (m_saving.valid() || !m_changed || !golbal().rememberList)
        return;
    // The file is written off the user-interface thread: a slow disk never stalls the window.
    m_changed = false;
    m_saving = BackgroundValue<platform::FileResult>(
        "tvk-last-list", [path = m_path, rows = captions()] { return writeLastList(path, rows); });
}

void ListKeeper::saveNow() {
    // Waiting first keeps an older background write from landing on top of this one, and lets a
    // failed one be written again here.
    collectSave(true);
    if (!m_changed || !golbal().rememberList)
        return;
    m_changed = false;
    reportWrite(writeLastList(m_path, captions()));
}

bool ListKeeper::confirmClear() {
    const int count = m_list->rows();
    if (count <= 1)
        return true;
    return askYesNo(m_owner, QStringLiteral("Tarnvik"),
                    QStringLiteral("Delete all %1 addresses from the list?\n"
                                   "Edit > \"Undo clear\" (Ctrl+Z) brings them back.")
                        .arg(count));
}

void ListKeeper::offerUndo(std::vector<std::string> captions, bool wasRunning) {
    // Call this after the list was emptied: the clear itself goes through listChanged, which would
    // forget an offer made earlier.
    m_undo.keep(std::move(captions), wasRunning);
    m_undoAction->setEnabled(m_undo.available());
}

void ListKeeper::undoClear() {
    std::optional<ClearUndo::Cleared> cleared = m_undo.take();
    m_undoAction->setEnabled(false);
    if (!cleared)
        return;
    m_restoring = true;
    m_list->appendRows(cleared->captions);
    m_restoring = false;
    if (cleared->wasRunning && m_hooks.resume)
        m_hooks.resume();
}
