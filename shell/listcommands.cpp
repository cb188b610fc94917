/*
 * Carries out the editing and file commands directly on the rows of the tree widget, which is the
 * only store of the addresses here. Emptying the whole list goes through clear(), also from
 * removeSelected() and removeLast(), so that the question, the halt and the report to the window
 * apply there too. Saving reads the rows back through listRows(), while importing and the two
 * entry dialogs add them through appendRow().
 */
#include "shell/listcommands.h"

#include "engine/addressfile.h"
#include "shell/addmore.h"
#include "shell/addone.h"
#include "shell/bytetext.h"
#include "shell/notice.h"
#include "shell/question.h"
#include "shell/shellhooks.h"

#include <QFileInfo>
#include <QMenu>
#include <QTreeWidget>

#include <memory>

std::vector<ListRow> listRows(const QTreeWidget *list) {
    std::vector<ListRow> rows;
    rows.reserve(static_cast<std::size_t>(list->topLevelItemCount()));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = list->topLevelItem(i);
        rows.push_back({bytetext::toBytes(row->text(0)), bytetext::toBytes(row->text(1)),
                        bytetext::toBytes(row->text(2)), bytetext::toBytes(row->text(3))});
    }
    return rows;
}

// `halt`, `terminate` and `openDetail` are called without a check and must be set. The other hooks
// may be empty; without `confirmClear` the list is cleared unasked.
ListCommands::ListCommands(QWidget *owner, QTreeWidget *list, Hooks hooks)
    : m_owner(owner), m_list(list), m_hooks(std::move(hooks)) {}

// Giving the list as parent puts the item at its end and makes the list its owner.
void ListCommands::appendRow(const QString &caption) const {
    new QTreeWidgetItem(m_list, QStringList{caption, QString(), QString(), QString()});
}

// The taken item belongs to the caller, hence the delete. An index out of range yields a null
// pointer, and nothing happens.
void ListCommands::removeRow(int index) const {
    delete m_list->takeTopLevelItem(index);
}

int ListCommands::selectedCount() const {
    int count = 0;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            ++count;
    return count;
}

int ListCommands::firstSelected() const {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

// Rows are added as the dialog signals them, while it is still open, so they stay however it is
// closed.
void ListCommands::addAddress() {
    const std::unique_ptr<Taddonefm> dialog(new Taddonefm(m_owner));
    QObject::connect(dialog.get(), &Taddonefm::entryAdded, m_list,
                     [this](const QString &caption) { appendRow(caption); });
    dialog->exec();
}

void ListCommands::addGroup() {
    const std::unique_ptr<Taddmorefm> dialog(new Taddmorefm(m_owner));
    QObject::connect(dialog.get(), &Taddmorefm::entryAdded, m_list,
                     [this](const QString &caption) { appendRow(caption); });
    dialog->exec();
}

void ListCommands::removeOne() {
    if (selectedCount() != 1)
        return;
    removeRow(firstSelected());
}

void ListCommands::removeSelected() {
    const int selected = selectedCount();
    if (selected == 0)
        return;
    // With every row selected this is a clearing of the list, with its question and halt; removing
    // only some rows does neither.
    if (selected == m_list->topLevelItemCount()) {
        clear();
        return;
    }
    // Each removal shifts the rows below it, so the index is looked up anew. With rows 1 and 3
    // selected, row 1 goes first and the old row 3 is then found at 2.
    for (int n = 0; n < selected; ++n)
        if (const int row = firstSelected(); row >= 0)
            removeRow(row);
}

void ListCommands::removeLast() {
    const int count = m_list->topLevelItemCount();
    // An empty list takes this way as well, so the user may be asked even then.
    if (count < 2) {
        clear();
        return;
    }
    removeRow(count - 1);
}

void ListCommands::clear() {
    if (m_hooks.confirmClear && !m_hooks.confirmClear())
        return;
    // Captions and running state are taken before the halt and the clearing, which would destroy
    // the one and change the other.
    std::vector<std::string> captions;
    for (ListRow &row : listRows(m_list))
        captions.push_back(std::move(row.caption));
    const bool wasRunning = m_hooks.running && m_hooks.running();
    // A failure is tried once more from the halt onwards. After a second one the program is ended
    // through `terminate`, and `cleared` is not called.
    try {
        m_hooks.halt();
        m_list->clear();
    } catch (...) {
        try {
            m_hooks.halt();
            m_list->clear();
        } catch (...) {
            showNotice(m_owner, QStringLiteral("Notice"), QStringLiteral("Unclear Error"));
            m_hooks.terminate();
            return;
        }
    }
    if (m_hooks.cleared)
        m_hooks.cleared(std::move(captions), wasRunning);
}

// popup() returns at once, so a chosen action runs after this method has ended.
void ListCommands::popupMenu(const QPoint &globalPos, QMenu *whenSelected, QMenu *whenNone) const {
    QMenu *menu = selectedCount() > 0 ? whenSelected : whenNone;
    menu->popup(globalPos);
}

void ListCommands::openSelected() {
    if (selectedCount() != 1)
        return;
    m_hooks.openDetail(m_list->topLevelItem(firstSelected())->text(0));
}

void ListCommands::loadAddressFile(const QString &path) {
    bool ok = false;
    std::string refusal;
    const std::vector<std::string> entries = readHostList(path.toLocal8Bit().toStdString(), ok, &refusal);
    if (!refusal.empty()) {
        // Refused whole: the list stays as it is.
        showNotice(m_owner, QStringLiteral("Notice"),
                   QStringLiteral("The address file was not read: %1").arg(QString::fromLocal8Bit(refusal)));
        return;
    }
    for (const std::string &entry : entries)
        appendRow(bytetext::toText(entry));
}

void ListCommands::importAddresses() {
    const QString name = askFileName(m_owner, FileDialogKind::Open, QStringLiteral("Spl file (*.spl)"), m_openDlgName);
    if (name.isEmpty())
        return;
    // Kept before the file is read, so that the next dialog proposes this name even if the file
    // was refused.
    m_openDlgName = name;
    try {
        loadAddressFile(name);
    } catch (...) {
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
    // An existing "report.txt" keeps its name, while a new "report.txt" becomes "report.txt.spl".
    // A directory's name gets the ending too.
    const QString file = chosen.exists() && !chosen.isDir() ? name : name + QStringLiteral(".spl");
    // Tests the final name: for a typed "report" it is "report.spl" that may already exist. The
    // file dialog itself asks nothing about replacing.
    if (QFileInfo::exists(file) &&
        !askYesNo(m_owner, QStringLiteral("Notice"),
                  QStringLiteral("\"%1\" already exists.\nDo you want to replace it?").arg(file)))
        return;
    // Read after the dialogs have closed, so that changes made to the rows meanwhile are in the
    // log.
    std::vector<std::string> lines;
    for (const ListRow &row : listRows(m_list))
        lines.push_back(addressLogLine(row.caption, row.ttl, row.time, row.bytes));
    // The old file of that name stays whole unless the new one is complete.
    const platform::FileResult written = writeAddressLog(file.toLocal8Bit().toStdString(), lines);
    if (!written) {
        showNotice(
            m_owner, QStringLiteral("Notice"),
            QStringLiteral("Cannot save the log to \"%1\": %2").arg(file, QString::fromLocal8Bit(written.reason)));
        return;
    }
    // Reached only after a successful write, and called before the notice holds up this method.
    if (m_hooks.logSaved)
        m_hooks.logSaved(lines);
    showNotice(m_owner, QStringLiteral("Notice"), QStringLiteral("Log is successfully saved!"));
}

void ListCommands::exportCsv(const std::function<bool(const QString &name)> &write) {
    QString name = askFileName(m_owner, FileDialogKind::Save, QStringLiteral("CSV file (*.csv)"), m_csvName);
    if (name.isEmpty())
        return;
    // "hosts" becomes "hosts.csv", while "hosts.txt" stays as it is. The completed name is the one
    // proposed next time.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".csv");
    m_csvName = name;
    if (!write(name))
        showNotice(m_owner, QStringLiteral("Notice"), QStringLiteral("The CSV file could not be written."));
}
