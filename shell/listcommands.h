#pragma once

// The main window's list commands, written against the address table's rows: adding and
// removing rows, the address files (import, save the address log, export), and the one way
// the rows are read as records. The window hands in what only it can do (halt the run, end
// the program, open the detail window) and which rows are selected.

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QPoint;
class QWidget;

// One row of the address table as bytes: the caption and its three cells.
struct ListRow {
    std::string caption;
    std::string ttl;
    std::string time;
    std::string bytes;
};

// The address table's rows in the list's own order, whatever order a view shows them in.
class ListRows {
public:
    virtual ~ListRows() = default;
    virtual int rows() const = 0;
    virtual ListRow row(int index) const = 0;
    virtual QString caption(int index) const = 0;
    // Appends rows with these captions and empty cells, all at once.
    virtual void appendRows(const std::vector<std::string> &captions) = 0;
    virtual void dropRows(int first, int count) = 0;
    virtual void clearRows() = 0;
};

// Every row of `list`, top to bottom.
std::vector<ListRow> listRows(const ListRows &list);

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
        // The selected rows as indices in the list's order, ascending.
        std::function<std::vector<int>()> selected;
    };

    // `owner` owns the dialogs and message boxes; `list` is the address table's rows.
    ListCommands(QWidget *owner, ListRows *list, Hooks hooks);

    // ---- Rows ----
    // Appends a row with `caption` and three empty cells.
    void appendRow(const QString &caption) const;
    void removeRow(int index) const;
    // The selected rows in the list's order, ascending.
    std::vector<int> selected() const;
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
    ListRows *m_list;
    Hooks m_hooks;
    QString m_saveDlgName; // the name last chosen in the save dialog
    QString m_openDlgName; // the name last chosen in the open dialog
    QString m_csvName;     // the name last chosen for a CSV export
};
