#pragma once

// The main window's monitoring run: the three threads, the timer that paces the picks and the
// state of the run. The threads reach the window only through MonitorSteps.

#include "monitor/monitorsteps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QWidget;
class Worker;
class tsendthread_2;
class trecvthread_2;
class tcheckthread;
struct MonitorLink;

class RunController {
public:
    struct Hooks {
        std::function<void()> showStatus; // the run state changed where the window shows it
        std::function<void()> terminate;  // ends the program without a report
    };
    // `window` parents the notices of a run that can be neither resumed nor stopped.
    RunController(MonitorSteps *steps, QWidget *window, Hooks hooks);
    ~RunController();
    RunController(const RunController &) = delete;
    RunController &operator=(const RunController &) = delete;

    bool created = false; // the three monitoring threads exist
    bool running = false; // the threads run (are not paused)

    // Start: resumes a paused set, or makes one. A set that cannot be resumed is given up.
    void start();
    // Stop: pauses a running set; one that cannot be paused is ended.
    void stop();
    // Pauses a running set without the checks of stop().
    void halt();
    // Parts the run from the window: the threads' queued steps are refused and every thread
    // made is stopped.
    void release();

    std::shared_ptr<tsendthread_2> sendThread() const { return m_sendThread; }
    std::shared_ptr<trecvthread_2> recvThread() const { return m_recvThread; }
    std::shared_ptr<tcheckthread> checkThread() const { return m_checkThread; }
    int setsCreated() const { return m_setsCreated; }
    // The identifier the run's requests carry; 0 before the sending thread started.
    std::uint16_t requestIdentifier() const;

private:
    void createThreads();
    void giveUpThreads();
    // The pacing of the run: when a request is due, picks on this thread and hands the order to
    // the sending thread; then waits for the next. A paused run picks again at its resume.
    void pickDue();
    void pacePicks(std::uint32_t milliseconds);

    MonitorSteps *m_steps;
    QWidget *m_window;
    Hooks m_hooks;
    std::shared_ptr<MonitorLink> m_link;
    std::shared_ptr<tsendthread_2> m_sendThread;
    std::shared_ptr<trecvthread_2> m_recvThread;
    std::shared_ptr<tcheckthread> m_checkThread;
    std::vector<std::shared_ptr<Worker>> m_allThreads; // every thread made, stopped at release()
    int m_setsCreated = 0;
    std::unique_ptr<QTimer> m_pickTimer; // single shot, precise: the next pick
};
