#pragma once

// The main window's four command keys: Ctrl+O (import), Ctrl+S (save the address log), Ctrl+T
// (Start) and Ctrl+P (Stop). They are always shortcuts of the window itself; when the user
// asks for it, they are also grabbed for the whole desktop (platform/hotkeys.h), which works
// while the window is hidden but takes these keys from every other program.

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QShortcut;
class QWidget;

namespace platform {
class HotKeys;
}

class KeyCommands : public QObject {
    Q_OBJECT

public:
    // The identifiers of the four keys, in the order they are grabbed.
    static constexpr int openKey = 0xC001; // Ctrl+O
    static constexpr int saveKey = 0xC002; // Ctrl+S
    static constexpr int pingKey = 0xC003; // Ctrl+T
    static constexpr int stopKey = 0xC004; // Ctrl+P

    struct Hooks {
        std::function<void()> open; // importaddresses
        std::function<void()> save; // saveaddresslog
        std::function<void()> ping; // Start, then the tray icon follows
        std::function<void()> stop; // Stop, then the tray icon follows
    };

    // The window shortcuts are made here, on `window`, and are on from the start.
    KeyCommands(QWidget *window, Hooks hooks);
    ~KeyCommands() override;

    // Grabs the four keys for the whole desktop; a key that another program holds is skipped.
    void grab();
    // Gives the grabbed keys back; nothing when none are held.
    void release();
    // Grabs or releases as the user's setting says.
    void setSystemWide(bool on);
    bool systemWide() const { return m_hotKeys != nullptr; }

    // Runs the command of a key by its identifier; an unknown one does nothing.
    void dispatch(int id);

    // The desktop's grab (nullptr while none is held), and the window's own shortcuts.
    platform::HotKeys *hotKeys() const { return m_hotKeys.get(); }
    const QList<QShortcut *> &shortcuts() const { return m_shortcuts; }

private:
    void enableShortcuts(const QList<int> &grabbed);

    Hooks m_hooks;
    QList<QShortcut *> m_shortcuts; // in the order of the identifiers
    std::unique_ptr<platform::HotKeys> m_hotKeys;
};
