#pragma once

// Global hot keys: key combinations that reach the program from any other program, also while
// none of its windows is shown.

#include <QObject>
#include <memory>

namespace platform {

class HotKeys : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Claims `key` (a Qt::Key: letters, digits, F1 to F35 and the common editing keys) with
    // exactly `modifiers` (Shift, Control, Alt, Meta) for the whole desktop, under `id`; the
    // states of NumLock and CapsLock do not matter. Returns false, holding nothing of it, when the
    // system refuses: another program holds the combination, the key is unknown, or there is no
    // X server (offscreen, Wayland).
    virtual bool registerHotKey(int id, int key, Qt::KeyboardModifiers modifiers) = 0;

    // Gives every registered combination back.
    virtual void releasehotkeys() = 0;

signals:
    // A registered combination was pressed. Always delivered through the event loop, so a
    // receiver may open modal dialogs.
    void hotKeyPressed(int id);
};

// The implementation for the display system that the application runs on; the caller owns it
// (give it no QObject parent).
std::unique_ptr<HotKeys> createHotKeys();

} // namespace platform
