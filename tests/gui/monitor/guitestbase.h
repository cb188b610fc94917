#pragma once

// The fixture of the main window's tests: one engine start-up per process, a fresh main window
// per test whose settings file lies in a temporary folder, and message boxes answered through
// the notice hook. Test classes derive from it and call its helpers from their own slots
// (Qt Test would run a base class's slots as tests).
//
// Network rule for every test built on it: only entries in 127.0.0.0/8 are ever monitored;
// other addresses appear only as text in a list that is not being monitored, and no name is
// looked up but "localhost", which the hosts file answers.

#include "monitor/mainfm.h"
#include "platform/hotkeys.h"
#include "shell/shellhooks.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

// Global hot keys without a display: records what is claimed and lets a test press a key.
class FakeHotKeys : public platform::HotKeys {
    Q_OBJECT
public:
    struct Claim {
        int id;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool granted;
    };
    QList<Claim> claims;
    QList<int> refusedKeys; // keys that "another program" holds
    bool released = false;
    bool *releasedFlag = nullptr; // also set on release; outlives this object

    bool registerHotKey(int id, int key, Qt::KeyboardModifiers modifiers) override;
    void releasehotkeys() override;
    void press(int id) { emit hotKeyPressed(id); }
};

class GuiTestBase : public QObject {
    Q_OBJECT

protected:
    GuiTestBase();
    // Once per process: the engine's pictures, the hand-off, the settings folder, the hook.
    void startEngine();
    // A new main window, built and created as the program does, with `arguments` as its
    // command line; the previous one is destroyed first. The remembered list (last.spl in the
    // temporary state folder) is removed first unless `keepLastList`.
    Tmainform &makeForm(const QStringList &arguments = {}, bool keepLastList = false);
    // Destroys the window (its threads end) and forgets the messages.
    void dropForm();

    Tmainform &form() { return *m_form; }
    // A clock the test sets; installed on the window by useTestClock().
    void useTestClock(std::uint32_t start);
    std::uint32_t m_tick = 0;

    // A request to `address` noted in the program's ledger at m_tick, as the window's sending
    // thread notes it, and its answer as the receiving thread takes it: what lost and
    // answered requests are is the ledger's to say.
    void noteRequest(const QString &address);
    void answerRequest(const QString &address, std::uint32_t sentAt);

    // The list as the window shows it.
    void addRows(const QStringList &captions);
    // Looks every row's name up in the background as Start does, and waits for the answers;
    // false after 5 s.
    bool waitResolved();
    int rowCount() const;
    QString caption(int row) const;
    QStringList captions() const;
    QStringList cells(int row) const; // TTL, Time(ms), Bytes
    void setCells(int row, const QStringList &cells);
    void selectRows(const QList<int> &rows);

    // The desktop as the window tests see it. File dialogs answer with the names queued in
    // m_nextFileNames (an empty queue cancels) and record (kind, filter, last name); mails are
    // recorded and answered with m_mailResult; documents and traces are recorded. The desktop
    // integration is a fake unless a test calls resetDesktopHooks().
    struct FileDialogCall {
        FileDialogKind kind;
        QString filter;
        QString lastName;
    };
    QStringList m_nextFileNames;
    QList<FileDialogCall> m_fileDialogs;
    QList<Tmailsetting> m_mails;
    std::string m_mailResult = "Successfully delivered";
    QStringList m_openedUrls;
    QStringList m_traces;
    bool m_registerSucceeds = true;
    QStringList m_registeredPaths;
    bool m_autostart = false;
    bool m_autostartWritable = true;
    QList<int> m_refusedHotKeys;      // given to each new FakeHotKeys
    FakeHotKeys *m_hotKeys = nullptr; // the current window's
    bool m_hotkeysReleased = false;
    void installDesktopFakes();

    // (title, text) of every message shown since the window was made.
    QList<QPair<QString, QString>> m_notices;
    // (title, text) of every Yes/No question since the window was made; each is answered by
    // the next of m_answers, Yes when there is none.
    QList<QPair<QString, QString>> m_questions;
    QList<bool> m_answers;
    // $XDG_STATE_HOME of the tests: a folder in the temporary settings folder.
    QString stateFolder() const { return m_settings.path() + QStringLiteral("/state"); }
    QString lastListFile() const { return stateFolder() + QStringLiteral("/tarnvik/last.spl"); }
    QString settingsFolder() const { return m_settings.path(); }

private:
    std::unique_ptr<Tmainform> m_form;
    QTemporaryDir m_settings;
};

// A described reply as the receiving thread hands it over.
Tdecordbuf describedReply(const QString &source, const QString &ttl = QStringLiteral("64"),
                          const QString &rtt = QStringLiteral("1"), const QString &bytes = QStringLiteral("32"),
                          const QString &code = QStringLiteral("Reply message"));
