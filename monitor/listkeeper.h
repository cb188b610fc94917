#pragma once

// Keeps the main window's list safe: remembers it in last.spl (reopened by a start without
// arguments, written at exit and, while the list has changed, once a period), asks before the
// whole list is cleared, and undoes the last clear until the list changes again.

#include "engine/lastlist.h"
#include "engine/worker.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QWidget;
class HostTableModel;

class ListKeeper : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> resume; // starts monitoring again
    };

    // Watches `list`'s rows (their captions never change in place; replies and states change
    // only cells and colours, which are no change of the list), puts "Undo clear" (Ctrl+Z) at the end of `edit`;
    // questions are owned by `owner`. The period of the save comes from TARNVIK_LASTLIST_SAVE_MS (milliseconds; 60 000
    // without it).
    ListKeeper(HostTableModel *list, QMenu *edit, Hooks hooks, QWidget *owner);
    ~ListKeeper() override;

    // The remembered list's file, as the user's state folder gives it.
    const std::string &path() const { return m_path; }

    // Appends the remembered rows (when the settings keep the list); a file that cannot be
    // used gives no rows and a warning in the log. The list then counts as unchanged.
    void reopen();
    // Writes the list now when it changed since it was last written; waits for a save under way.
    void saveNow();
    // Whether the list changed since it was reopened or written.
    bool changed() const { return m_changed; }

    // True when the whole list may go: at once for one row or none, else when the user says Yes.
    bool confirmClear();
    // The captions of every row, as bytes.
    std::vector<std::string> captions() const;
    // Offers the rows of a clear that just happened to "Undo clear".
    void offerUndo(std::vector<std::string> captions, bool wasRunning);
    // Puts the rows of the last clear back, in their order, and resumes monitoring if it ran.
    void undoClear();
    QAction *undoAction() const { return m_undoAction; }

private:
    void listChanged();
    void periodicSave();
    // Collects a save that ran in the background; `wait` blocks until it is done.
    void collectSave(bool wait);
    void reportWrite(const platform::FileResult &written);

    HostTableModel *m_list;
    Hooks m_hooks;
    QWidget *m_owner;
    QAction *m_undoAction = nullptr;
    QTimer *m_timer = nullptr;
    std::string m_path;
    ClearUndo m_undo;
    bool m_changed = false;
    bool m_restoring = false;
    bool m_hadRows = false; // before a reset of the list
    BackgroundValue<platform::FileResult> m_saving;
};
