#include "shell/pacedcall.h"

#include <algorithm>

PacedCall::PacedCall(std::chrono::milliseconds spell, std::function<void()> action, QObject *parent)
    : QObject(parent), m_spell(spell) {
    m_timer.setSingleShot(true);
    // A coarse timer may fire 5 % early; a precise one keeps the rate at one run per spell.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, std::move(action));
}

void PacedCall::ask() {
    if (m_timer.isActive())
        return;
    const qint64 spell = m_spell.count();
    const qint64 since = m_last.isValid() ? m_last.elapsed() : spell;
    m_timer.start(static_cast<int>(std::max<qint64>(0, spell - since)));
}

void PacedCall::cancel() {
    m_timer.stop();
}

void PacedCall::ran() {
    m_last.start();
}
