#include "platform/hotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

namespace platform {

namespace {

using KeySym = std::uint32_t;

constexpr KeySym noSymbol = 0;
constexpr KeySym numLockSymbol = 0xff7f;

// The keysym that `key` produces without Shift; noSymbol for keys that have no hot-key use.
KeySym keySymOf(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<KeySym>(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<KeySym>(key);
    if (key == Qt::Key_Space)
        return 0x20;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return static_cast<KeySym>(0xffbe + (key - Qt::Key_F1));
    struct Named {
        int key;
        KeySym symbol;
    };
    static constexpr std::array<Named, 17> named{{
        {Qt::Key_Escape, 0xff1b},
        {Qt::Key_Tab, 0xff09},
        {Qt::Key_Backspace, 0xff08},
        {Qt::Key_Return, 0xff0d},
        {Qt::Key_Enter, 0xff8d},
        {Qt::Key_Insert, 0xff63},
        {Qt::Key_Delete, 0xffff},
        {Qt::Key_Pause, 0xff13},
        {Qt::Key_Print, 0xff61},
        {Qt::Key_Home, 0xff50},
        {Qt::Key_End, 0xff57},
        {Qt::Key_Left, 0xff51},
        {Qt::Key_Up, 0xff52},
        {Qt::Key_Right, 0xff53},
        {Qt::Key_Down, 0xff54},
        {Qt::Key_PageUp, 0xff55},
        {Qt::Key_PageDown, 0xff56},
    }};
    for (const Named &entry : named)
        if (entry.key == key)
            return entry.symbol;
    return noSymbol;
}

// The X modifier mask for `modifiers`; false for modifiers that X cannot grab.
bool modifierMask(Qt::KeyboardModifiers modifiers, std::uint16_t &mask) {
    const Qt::KeyboardModifiers known = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (modifiers & ~known)
        return false;
    mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return true;
}

// The server's key map: which keysyms each keycode carries.
class KeyMap {
public:
    explicit KeyMap(xcb_connection_t *connection) {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        m_first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        m_reply =
            xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, m_first, count), nullptr);
        if (m_reply) {
            m_perKeycode = m_reply->keysyms_per_keycode;
            m_symbols = xcb_get_keyboard_mapping_keysyms(m_reply);
            m_length = xcb_get_keyboard_mapping_keysyms_length(m_reply);
        }
    }
    ~KeyMap() { std::free(m_reply); }
    KeyMap(const KeyMap &) = delete;
    KeyMap &operator=(const KeyMap &) = delete;

    // Every keycode that carries `symbol` (or `alternative`, when not noSymbol) in one of its
    // first `columns` columns: with columns 2 that is the first group, without and with Shift.
    std::vector<xcb_keycode_t> keycodes(KeySym symbol, KeySym alternative, int columns) const {
        std::vector<xcb_keycode_t> found;
        if (m_perKeycode == 0)
            return found;
        const int used = std::min<int>(columns, m_perKeycode);
        for (int index = 0; index + m_perKeycode <= m_length; index += m_perKeycode) {
            for (int column = 0; column < used; ++column) {
                const KeySym carried = m_symbols[index + column];
                if (carried != noSymbol && (carried == symbol || carried == alternative)) {
                    found.push_back(static_cast<xcb_keycode_t>(m_first + index / m_perKeycode));
                    break;
                }
            }
        }
        return found;
    }

private:
    xcb_get_keyboard_mapping_reply_t *m_reply = nullptr;
    const xcb_keysym_t *m_symbols = nullptr;
    int m_length = 0;
    int m_perKeycode = 0;
    xcb_keycode_t m_first = 0;
};

// The modifier that NumLock sets; Mod2 where the server's modifier map does not say.
std::uint16_t numLockMask(xcb_connection_t *connection) {
    std::uint16_t mask = XCB_MOD_MASK_2;
    const KeyMap keymap(connection);
    const std::vector<xcb_keycode_t> numlock = keymap.keycodes(numLockSymbol, noSymbol, 255);
    xcb_get_modifier_mapping_reply_t *reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!reply)
        return mask;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            if (code != 0 && std::find(numlock.begin(), numlock.end(), code) != numlock.end()) {
                mask = static_cast<std::uint16_t>(1u << modifier);
                std::free(reply);
                return mask;
            }
        }
    }
    std::free(reply);
    return mask;
}

// The connection of Qt's xcb platform; nullptr where the application does not run on X.
xcb_connection_t *x11Connection() {
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return nullptr;
    auto *x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Passive key grabs on the root windows (XGrabKey semantics through xcb), read back from Qt's
// stream of xcb events by a native event filter.
class XcbHotKeys final : public HotKeys, public QAbstractNativeEventFilter {
public:
    XcbHotKeys() = default;
    ~XcbHotKeys() override {
        // Without the application its connection is gone, and the server drops the grabs itself.
        if (QCoreApplication::instance())
            releasehotkeys();
    }

    bool registerHotKey(int id, int key, Qt::KeyboardModifiers modifiers) override;
    void releasehotkeys() override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Grab {
        int id;
        std::uint16_t modifiers;
        std::vector<xcb_keycode_t> keycodes;
    };

    bool connect();
    // The modifier sets under which one combination is grabbed: as given, and with CapsLock,
    // NumLock or both held as well, so that these lock states do not block the hot key.
    std::array<std::uint16_t, 4> variants(std::uint16_t modifiers) const;
    void ungrab(const Grab &grab);

    xcb_connection_t *m_connection = nullptr;
    std::vector<xcb_window_t> m_roots;
    std::uint16_t m_numlock = XCB_MOD_MASK_2;
    std::vector<Grab> m_grabs;
};

bool XcbHotKeys::connect() {
    if (m_connection)
        return true;
    xcb_connection_t *connection = x11Connection();
    if (!connection || xcb_connection_has_error(connection))
        return false;
    m_connection = connection;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens))
        m_roots.push_back(screens.data->root);
    m_numlock = numLockMask(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

std::array<std::uint16_t, 4> XcbHotKeys::variants(std::uint16_t modifiers) const {
    return {modifiers, static_cast<std::uint16_t>(modifiers | XCB_MOD_MASK_LOCK),
            static_cast<std::uint16_t>(modifiers | m_numlock),
            static_cast<std::uint16_t>(modifiers | XCB_MOD_MASK_LOCK | m_numlock)};
}

void XcbHotKeys::ungrab(const Grab &grab) {
    // Checked requests, so that an error (nothing to ungrab) does not reach Qt's error output.
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_window_t root : m_roots)
        for (const xcb_keycode_t keycode : grab.keycodes)
            for (const std::uint16_t modifiers : variants(grab.modifiers))
                cookies.push_back(xcb_ungrab_key_checked(m_connection, keycode, root, modifiers));
    for (const xcb_void_cookie_t cookie : cookies)
        std::free(xcb_request_check(m_connection, cookie));
}

bool XcbHotKeys::registerHotKey(int id, int key, Qt::KeyboardModifiers modifiers) {
    Grab grab{id, 0, {}};
    const KeySym symbol = keySymOf(key);
    if (symbol == noSymbol || !modifierMask(modifiers, grab.modifiers) || !connect())
        return false;
    // Letters also match their capital, which key maps list beside the small one.
    const KeySym capital = (symbol >= 'a' && symbol <= 'z') ? symbol - 'a' + 'A' : noSymbol;
    grab.keycodes = KeyMap(m_connection).keycodes(symbol, capital, 2);
    if (grab.keycodes.empty())
        return false;

    // owner_events false: the press is always reported on the root window, also when one of our
    // own windows has the focus, so that the filter recognises it in every case.
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_window_t root : m_roots)
        for (const xcb_keycode_t keycode : grab.keycodes)
            for (const std::uint16_t variant : variants(grab.modifiers))
                cookies.push_back(xcb_grab_key_checked(m_connection, 0, root, variant, keycode, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
    // BadAccess: another client holds one of the variants. The combination is then not ours at
    // all, and the variants that did succeed are given back.
    bool refused = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    if (refused) {
        ungrab(grab);
        xcb_flush(m_connection);
        return false;
    }
    m_grabs.push_back(std::move(grab));
    return true;
}

void XcbHotKeys::releasehotkeys() {
    if (!m_connection)
        return;
    for (const Grab &grab : m_grabs)
        ungrab(grab);
    m_grabs.clear();
    xcb_flush(m_connection);
}

bool XcbHotKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t" || m_grabs.empty())
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    if (std::find(m_roots.begin(), m_roots.end(), press->event) == m_roots.end())
        return false;
    // The state also carries mouse buttons above the eight modifier bits; the lock states were
    // grabbed in every combination and do not count.
    const auto modifiers = static_cast<std::uint16_t>(press->state & 0xff & ~(XCB_MOD_MASK_LOCK | m_numlock));
    for (const Grab &grab : m_grabs) {
        if (grab.modifiers == modifiers &&
            std::find(grab.keycodes.begin(), grab.keycodes.end(), press->detail) != grab.keycodes.end()) {
            // Queued: the receiver may open a modal dialog, which must not run inside Qt's
            // processing of this very event.
            const int id = grab.id;
            QMetaObject::invokeMethod(
                this, [this, id] { emit hotKeyPressed(id); }, Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<HotKeys> createHotKeys() {
    return std::make_unique<XcbHotKeys>();
}

} // namespace platform
