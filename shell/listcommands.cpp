/*
 * Carries out the list's commands by joining dialogs, the rows behind `m_list` and the window's
 * hooks. Additions go to the list through appendRows(); removals take their indices from the
 * `selected` hook or the row count. removeSelected() and removeLast() hand over to clear() when no
 * row would be left, so that the question, the halt and the report to `cleared` happen there too.
 * The file commands ask for a name, keep it as the next dialog's starting point and then read or
 * write.
 */
#include "shell/listcommands.h"

#include "engine/addressfile.h"
#include "platform/log.h"
#include "shell/addmore.h"
#include "shell/addone.h"
#include "shell/bytetext.h"
#include "shell/notice.h"
#include "shell/question.h"
#include "shell/shellhooks.h"

#include <QFileInfo>
#include <QMenu>
#include <QTimer>

#include <memory>
#include <utility>

std::vector<ListRow> listRows(const ListRows &list) {
    std::vector<ListRow> rows;
    rows.reserve(static_cast<std::size_t>(list.rows()));
    for (int i = 0; i < list.rows(); ++i)
        rows.push_back(list.row(i));
    return rows;
}

// `halt`, `terminate` and `openDetail` are called without a check and must be set; the other hooks
// may stay empty. `list` is not owned and must outlive this object.
ListCommands::ListCommands(QWidget *owner, ListRows *list, Hooks hooks)
    : m_owner(owner), m_list(list), m_hooks(std::move(hooks)) {}

void ListCommands::appendRow(const QString &caption) const {
    m_list->appendRows({bytetext::toBytes(caption)});
}

// An index outside the list is ignored, which covers the -1 that firstSelected() gives for no
// selection.
void ListCommands::removeRow(int index) const {
    if (index >= 0 && index < m_list->rows())
        m_list->dropRows(index, 1);
}

std::vector<int> ListCommands::selected() const {
    return m_hooks.selected ? m_hooks.selected() : std::vector<int>();
}

int ListCommands::selectedCount() const {
    return static_cast<int>(selected().size());
}

int ListCommands::firstSelected() const {
    const std::vector<int> rows = selected();
    return rows.empty() ? -1 : rows.front();
}

void ListCommands::addAddress() {
    const std::unique_ptr<Taddonefm> dialog(new Taddonefm(m_owner));
    QObject::connect(dialog.get(), &Taddonefm::entryAdded, dialog.get(),
                     [this](const QString &caption) { appendRow(caption); });
    dialog->exec();
}

void ListCommands::addGroup() {
    const std::unique_ptr<Taddmorefm> dialog(new Taddmorefm(m_owner));
    // A group comes as many entries at once: they join the list in one insertion.
    const auto pending = std::make_shared<std::vector<std::string>>();
    // Entries emitted in one go collect in `pending`. The first one finds it empty and sets a zero
    // timer, which fires once control is back in the event loop: 200 entries emitted by one click
    // thus make one timer and one appendRows() with 200 captions. The exchange empties `pending`
    // before the insertion, so the next entry sets a new timer.
    const auto flush = [this, pending] {
        if (!pending->empty())
            m_list->appendRows(std::exchange(*pending, {}));
    };
    QObject::connect(dialog.get(), &Taddmorefm::entryAdded, dialog.get(),
                     [pending, flush, owner = dialog.get()](const QString &caption) {
                         if (pending->empty())
                             QTimer::singleShot(0, owner, flush);
                         pending->push_back(bytetext::toBytes(caption));
                     });
    dialog->exec();
    // The dialog can close before the timer has fired, and the timer's call is dropped with the
    // dialog; what still waits is added here.
    flush();
}

void ListCommands::removeOne() {
    if (selectedCount() != 1)
        return;
    removeRow(firstSelected());
}

void ListCommands::removeSelected() {
    const std::vector<int> rows = selected();
    if (rows.empty())
        return;
    if (static_cast<int>(rows.size()) == m_list->rows()) {
        clear();
        return;
    }
    // From the end, a run of neighbours at a time: the indices before a run stay valid.
    for (std::size_t end = rows.size(); end > 0;) {
        // With rows 1, 2, 3 and 7 selected, the first pass drops row 7 and the second drops three
        // rows from row 1. Finding runs this way needs `rows` in ascending order.
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        m_list->dropRows(rows[begin], static_cast<int>(end - begin));
        end = begin;
    }
}

void ListCommands::removeLast() {
    const int count = m_list->rows();
    if (count < 2) {
        clear();
        return;
    }
    removeRow(count - 1);
}

void ListCommands::clear() {
    if (m_hooks.confirmClear && !m_hooks.confirmClear())
        return;
    // Captions and run state are taken first, because the steps below empty the list and stop the
    // run that `cleared` is told about.
    std::vector<std::string> captions;
    for (ListRow &row : listRows(*m_list))
        captions.push_back(std::move(row.caption));
    const bool wasRunning = m_hooks.running && m_hooks.running();
    try {
        m_hooks.halt();
        m_list->clearRows();
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the list could not be cleared");
        // A second attempt repeats both steps, so `halt` may be called twice for one clear. If
        // that fails too, `terminate` is called and `cleared` is not.
        try {
            m_hooks.halt();
            m_list->clearRows();
        } catch (...) {
            tlog::caught(tlog::Category::shell, "the list could not be cleared again");
            showNotice(m_owner, QStringLiteral("Notice"), QStringLiteral("Unclear Error"));
            m_hooks.terminate();
            return;
        }
    }
    if (m_hooks.cleared)
        m_hooks.cleared(std::move(captions), wasRunning);
}

void ListCommands::popupMenu(const QPoint &globalPos, QMenu *whenSelected, QMenu *whenNone) const {
    QMenu *menu = selectedCount() > 0 ? whenSelected : whenNone;
    menu->popup(globalPos);
}

void ListCommands::openSelected() {
    if (selectedCount() != 1)
        return;
    m_hooks.openDetail(m_list->caption(firstSelected()));
}

void ListCommands::loadAddressFile(const QString &path) {
    bool ok = false;
    std::string refusal;
    // A non-empty refusal text marks a file that was turned down. An exception goes up to the
    // caller; importAddresses() logs it.
    const std::vector<std::string> entries = readHostList(path.toLocal8Bit().toStdString(), ok, &refusal);
    if (!refusal.empty()) {
        // Refused whole: the list stays as it is.
        showNotice(m_owner, QStringLiteral("Notice"),
                   QStringLiteral("The address file was not read: %1").arg(QString::fromLocal8Bit(refusal)));
        return;
    }
    // One insertion for the whole file, however long it is.
    m_list->appendRows(entries);
}

void ListCommands::importAddresses() {
    const QString name = askFileName(m_owner, FileDialogKind::Open, QStringLiteral("Spl file (*.spl)"), m_openDlgName);
    if (name.isEmpty())
        return;
    m_openDlgName = name;
    try {
        loadAddressFile(name);
    } catch (...) {
        tlog::caught(tlog::Category::shell, "the address file could not be imported");
    }
}

void ListCommands::saveAddressLog() {
    const QString name = askFileName(m_owner, FileDialogKind::Save, QStringLiteral("Spl file (*.txt)"), m_saveDlgName);
    if (name.isEmpty())
        return;
    m_saveDlgName = name;
    // A file picked as it stands is the one written; any other name gets ".spl". An existing
    // file is replaced only when the user says so.
    const QFileInfo chosen(name);
    // `hosts` becomes `hosts.spl` if nothing of that name exists or if it is a directory; an
    // existing `hosts.txt` is written under its own name.
    const QString file = chosen.exists() && !chosen.isDir() ? name : name + QStringLiteral(".spl");
    if (QFileInfo::exists(file) &&
        !askYesNo(m_owner, QStringLiteral("Notice"),
                  QStringLiteral("\"%1\" already exists.\nDo you want to replace it?").arg(file)))
        return;
    std::vector<std::string> lines;
    for (const ListRow &row : listRows(*m_list))
        lines.push_back(addressLogLine(row.caption, row.ttl, row.time, row.bytes));
    // The old file of that name stays whole unless the new one is complete.
    const platform::FileResult written = writeAddressLog(file.toLocal8Bit().toStdString(), lines);
    if (!written) {
        showNotice(
            m_owner, QStringLiteral("Notice"),
            QStringLiteral("Cannot save the log to \"%1\": %2").arg(file, QString::fromLocal8Bit(written.reason)));
        return;
    }
    if (m_hooks.logSaved)
        m_hooks.logSaved(lines);
    showNotice(m_owner, QStringLiteral("Notice"), QStringLiteral("Log is successfully saved!"));
}

void ListCommands::exportCsv(const std::function<bool(const QString &name)> &write) {
    QString name = askFileName(m_owner, FileDialogKind::Save, QStringLiteral("CSV file (*.csv)"), m_csvName);
    if (name.isEmpty())
        return;
    // `hosts` becomes `hosts.csv`, while `hosts.txt` is kept. The next dialog starts at the
    // completed name.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".csv");
    m_csvName = name;
    if (!write(name))
        showNotice(m_owner, QStringLiteral("Notice"), QStringLiteral("The CSV file could not be written."));
}
