#include "shell/pacedcall.h"

PacedCall::PacedCall(std::chrono::milliseconds spell, std::function<void()> action, QObject *parent,
                     std::chrono::milliseconds grace)
    : QObject(parent), m_spell(spell), m_grace(grace) {
    m_timer.setSingleShot(true);
    // A coarse timer may fire 5 % early; a precise one keeps the rate at one run per spell.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, std::move(action));
}

void PacedCall::ask() {
    const qint64 spell = m_spell.count();
    const qint64 since = m_last.isValid() ? m_last.elapsed() : spell;
    // After the spell a run waiting out its grace is taken now.
    if (since >= spell)
        m_timer.start(0);
    else if (!m_timer.isActive())
        m_timer.start(static_cast<int>(spell - since + m_grace.count()));
}

void PacedCall::cancel() {
    m_timer.stop();
}

void PacedCall::ran() {
    // A run that waited has nothing left to do.
    m_timer.stop();
    m_last.start();
}
