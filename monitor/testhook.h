#pragma once

// The main window's measurement hook for end-to-end tests and benchmarks (the headless probe
// that Prometheus scrapes is probe/, apart from this). It reads the rows from the window's
// table model, as the view shows them, never from widgets. When the environment variable
// TARNVIK_PROBE_DIR names a folder, the program writes there twice a second: rows.spl (the
// rows as an address log), status.txt (the status bar text), states.txt (per row: the entry,
// its state, its text colour and its icon, tab-separated), figures.csv (every row's figures as
// File > Export CSV writes them) and stats.txt (counters); each
// time a row turns "TimeOut" a line goes to timeouts.log. Without the variable nothing is
// measured or written. The files are written on a thread of the hook's own. With
// TARNVIK_PROBE_ROWS=0 rows.spl is not written, for measurements of large lists that should
// not pay for it.
//
// stats.txt also holds:
// - loop_stall_max_ms: the longest time, past the first two seconds, that the user-interface
//   thread's event loop did not answer a 10 ms timer;
// - loop_stall_cpu_ms, loop_stall_preempted and loop_stall_waited: what the thread did in that
//   longest stall: the processor time it used (its own work), how often the scheduler took the
//   processor from it (a busy machine) and how often it waited (a lock, the disk);
// - loop_stall_ready_ms: how long in that stall the thread was ready to run but had no
//   processor (-1 where the system does not say);
// - loop_held_max_ms: the longest time the loop did not answer less the time it waited for a
//   processor meanwhile: what the program itself held it, working or blocked (the same as
//   loop_stall_max_ms where the system does not say);
// - probe_pass_max_ms: the longest the hook itself held that loop to gather what it writes;
// - tray_icon, the tray icon's picture, and mini_shade, the colour of the mini window's lamp;
// - host_summary, the status bar's hosts by state, and lamp_tip, the tool-bar lamp's tip (its
//   lines joined by " | ");
// - popup, the object name of the menu open now (empty when none is);
// - columns, the titles of the figure columns shown after the four fixed ones.

#include "platform/system.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <string>

class Tmainform;

class WindowTestHook : public QObject {
public:
    // Starts the hook for the main window when the variable is set; returns it, or nullptr.
    static WindowTestHook *start(Tmainform *form);
    // The running hook, or nullptr.
    static WindowTestHook *active();

    void showReplyTook(std::chrono::steady_clock::duration took);
    void markedTimeout(const std::string &caption, bool answeredBefore);
    ~WindowTestHook() override;

private:
    WindowTestHook(Tmainform *form, const QString &folder);
    void write();

    Tmainform *m_form;
    QString m_folder;
    bool m_withRows;
    double m_passMaxMs = 0;
    QTimer m_timer;
    // A 10 ms timer whose lateness is how long the event loop could not answer.
    QTimer m_heartbeat;
    std::chrono::steady_clock::time_point m_lastBeat;
    double m_stallMaxMs = 0;
    platform::ThreadUsage m_lastUsage;
    double m_stallCpuMs = 0;
    long m_stallPreempted = 0;
    long m_stallWaited = 0;
    double m_stallReadyMs = -1;
    double m_heldMaxMs = 0;
    double m_stallAt = 0; // seconds since the hook started
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    double m_showReplyMaxMs = 0;
    long long m_repliesShown = 0;
    long long m_timeoutMarks = 0;
};
