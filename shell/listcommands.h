#pragma once

// The main window's list commands, written against the address table itself: adding and
// removing rows, the address files (import, save the address log, export), and the one way
// the rows are read as records. The window hands in what only it can do (halt the run, end
// the program, open the detail window).

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QPoint;
class QTreeWidget;
class QWidget;

// One row of the address table as bytes: the caption and its three cells.
struct ListRow {
    std::string caption;
    std::string ttl;
    std::string time;
    std::string bytes;
};

// Every row of `list`, top to bottom.
std::vector<ListRow> listRows(const QTreeWidget *list);

class ListCommands {
public:
    struct Hooks {
        std::function<void()> halt;                      // stops the run before the list is cleared
        std::function<void()> terminate;                 // ends the program after an unclear error
        std::function<void(const QString &)> openDetail; // the detail window on an entry
        // Asked before the whole list is cleared; false keeps it.
        std::function<bool()> confirmClear;
        // Whether monitoring runs.
        std::function<bool()> running;
        // The whole list was cleared: its rows' captions, and whether monitoring ran before.
        std::function<void(std::vector<std::string> captions, bool wasRunning)> cleared;
        // The address log was saved with these lines (the mail report may carry them).
        std::function<void(const std::vector<std::string> &lines)> logSaved;
    };

    // `owner` owns the dialogs and message boxes; `list` is the address table.
    ListCommands(QWidget *owner, QTreeWidget *list, Hooks hooks);

    // ---- Rows ----
    // Appends a row with `caption` and three empty cells.
    void appendRow(const QString &caption) const;
    void removeRow(int index) const;
    int selectedCount() const;
    // The index of the first selected row, or -1.
    int firstSelected() const;

    // ---- Editing commands ----
    void addAddress(); // the "Add an address" dialog
    void addGroup();   // the "Add a group" dialog
    void removeOne();  // the one selected row; nothing unless exactly one is selected
    void removeSelected();
    void removeLast(); // the last row; clears the list when fewer than two are left
    // Clears the whole list once confirmClear allows it, then reports what went to `cleared`.
    void clear();
    // The right button on the list: the menu for selected rows, or the one for none.
    void popupMenu(const QPoint &globalPos, QMenu *whenSelected, QMenu *whenNone) const;
    // A double click: the detail window on the one selected row.
    void openSelected();

    // ---- Address files ----
    // Appends the entries of a host list or address file; a refused file changes nothing.
    void loadAddressFile(const QString &path);
    void importAddresses();
    void saveAddressLog();
    // Asks for a CSV file name (".csv" added when it has no suffix) and hands it to `write`.
    void exportCsv(const std::function<bool(const QString &name)> &write);

private:
    QWidget *m_owner;
    QTreeWidget *m_list;
    Hooks m_hooks;
    QString m_saveDlgName; // the name last chosen in the save dialog
    QString m_openDlgName; // the name last chosen in the open dialog
    QString m_csvName;     // the name last chosen for a CSV export
};
