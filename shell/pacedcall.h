#pragma once

// An action on the user-interface thread that runs at most once per spell: asked after a quiet
// spell it runs in this pass of the event loop, with the work that asked; asked within one it
// waits for the spell's end. Asks while it waits are one run. What repaints on every change
// (the list's rows, the counts in the status bar) asks through one of these.
//
// With a grace, a run that waits fires that much after its spell's end, and an ask after the
// spell's end runs it at once: work that comes now and then (a batch of replies) then carries
// the run in its own pass of the event loop instead of a wake of the run's own.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class PacedCall : public QObject {
public:
    PacedCall(std::chrono::milliseconds spell, std::function<void()> action, QObject *parent = nullptr,
              std::chrono::milliseconds grace = std::chrono::milliseconds(0));

    void ask();
    // A waiting run is dropped (the action was done another way).
    void cancel();
    // The action did its work now: the spell is counted from here, and a waiting run is
    // dropped. The action tells this itself, so that a run that found nothing to do leaves the
    // spell where it was.
    void ran();
    bool waiting() const { return m_timer.isActive(); }

private:
    std::chrono::milliseconds m_spell;
    std::chrono::milliseconds m_grace;
    QTimer m_timer;
    QElapsedTimer m_last; // since the action last did its work; invalid before the first time
};
