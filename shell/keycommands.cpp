#include "shell/keycommands.h"

#include "platform/hotkeys.h"
#include "platform/log.h"
#include "shell/shellhooks.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace {

struct KeyEntry {
    int id;
    Qt::Key key;
};

// The constructor makes one shortcut per entry in this order, and enableShortcuts() relies on the
// equal indexes.
constexpr KeyEntry keyTable[] = {
    {KeyCommands::openKey, Qt::Key_O},
    {KeyCommands::saveKey, Qt::Key_S},
    {KeyCommands::pingKey, Qt::Key_T},
    {KeyCommands::stopKey, Qt::Key_P},
};

} // namespace

KeyCommands::KeyCommands(QWidget *window, Hooks hooks) : QObject(window), m_hooks(std::move(hooks)) {
    for (const KeyEntry &entry : keyTable) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::ControlModifier | entry.key), window);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setObjectName(QStringLiteral("shortcut_%1").arg(QKeySequence(entry.key).toString()));
        const int id = entry.id;
        connect(shortcut, &QShortcut::activated, this, [this, id] { dispatch(id); });
        m_shortcuts.append(shortcut);
    }
}

KeyCommands::~KeyCommands() {
    release();
}

void KeyCommands::grab() {
    if (m_hotKeys)
        return;
    m_hotKeys = createHotKeys();
    if (!m_hotKeys)
        return;
    connect(m_hotKeys.get(), &platform::HotKeys::hotKeyPressed, this, &KeyCommands::dispatch);
    // A combination that another program holds is skipped; the others are still claimed.
    QList<int> grabbed;
    for (const KeyEntry &entry : keyTable) {
        try {
            if (m_hotKeys->registerHotKey(entry.id, entry.key, Qt::ControlModifier))
                grabbed.append(entry.id);
        } catch (...) {
            tlog::caught(tlog::Category::shell, "a hot key could not be registered");
        }
    }
    // A grabbed key reaches the program through the grab alone, so that it acts once.
    enableShortcuts(grabbed);
}

void KeyCommands::release() {
    if (!m_hotKeys)
        return;
    // Moved out first, so that systemWide() is already false and a nested release() returns at
    // once. The object itself lives until the end of this function.
    std::unique_ptr<platform::HotKeys> hotKeys = std::move(m_hotKeys);
    hotKeys->disconnect(this);
    hotKeys->releasehotkeys();
    enableShortcuts({});
}

void KeyCommands::setSystemWide(bool on) {
    if (on)
        grab();
    else
        release();
}

// If only Ctrl+S was refused, `grabbed` holds the other three and the window keeps just its Ctrl+S
// shortcut. An empty list enables all of them.
void KeyCommands::enableShortcuts(const QList<int> &grabbed) {
    for (int i = 0; i < m_shortcuts.size(); ++i)
        m_shortcuts[i]->setEnabled(!grabbed.contains(keyTable[i].id));
}

void KeyCommands::dispatch(int id) {
    switch (id) {
    case openKey:
        m_hooks.open();
        break;
    case saveKey:
        m_hooks.save();
        break;
    case pingKey:
        m_hooks.ping();
        break;
    case stopKey:
        m_hooks.stop();
        break;
    default:
        break;
    }
}
