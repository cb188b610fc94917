// Global hot keys against a real X server (xdotool presses the keys, a second X client plays
// "another program"), and the route tracer started through a terminal. Run by with-xvfb.sh on a
// private Xvfb; offscreen, only the refusal of hot keys and the stub-terminal checks run.

#include "platform/hotkeys.h"
#include "platform/tracer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace {

// hotKeyPressed hands these ids back, so the tests compare m_pressed with them. The refused
// requests use 9, which is none of the four.
constexpr int openId = 1;
constexpr int saveId = 2;
constexpr int pingId = 3;
constexpr int stopId = 4;

struct Combination {
    int id;
    Qt::Key key;
    std::uint32_t keysym;
};

// The four hot keys of the main window, each with Ctrl.
const Combination fourKeys[] = {
    {openId, Qt::Key_O, 'o'},
    {saveId, Qt::Key_S, 's'},
    {pingId, Qt::Key_T, 't'},
    {stopId, Qt::Key_P, 'p'},
};

// The X keysym of F12. Keycodes depend on the server's keyboard map, so keycodeof() looks the
// matching one up at the start.
constexpr std::uint32_t f12Keysym = 0xffc9;
// X fixes the bit for CapsLock but not the one for NumLock; the tests rely on the usual Mod2. With
// another map, setlocks() would press Num_Lock, see no change in this bit and fail.
constexpr std::uint16_t numLockMask = XCB_MOD_MASK_2;
constexpr std::uint16_t capsLockMask = XCB_MOD_MASK_LOCK;

// The hostile tracer entries try to create this file. If it exists after a run, some shell has
// interpreted the entry instead of passing it on.
const char *const probePath = "/tmp/tarnvik-tracer-probe";

// Blocks until xdotool has ended. A program that cannot be started or crashes gives a negative
// result, so it counts as failure too. Our own hot key signals still need the event loop to run
// afterwards.
bool xdotool(const QString &keys) {
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}) == 0;
}

// QVERIFY returns only from this helper: after a failure the test is marked failed, but the caller
// goes on. The file is closed before anyone runs it, because Linux refuses to execute a file that
// is still open for writing.
void writescript(const QString &path, const QByteArray &body) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A stub that records its arguments, NUL-separated, in `argvfile` once it is done.
QByteArray recorder(const QString &argvfile) {
    // The path ends up inside single quotes in the script, so it must not contain a single quote
    // itself.
    const QByteArray target = QFile::encodeName(argvfile);
    // printf repeats its format for each argument: "-e" and "x" become "-e", NUL, "x", NUL.
    // Writing to ".part" and renaming makes the final name appear only with complete content, so
    // the tests can simply wait until it exists.
    return "printf '%s\\0' \"$@\" > '" + target + ".part' && mv '" + target + ".part' '" + target + "'\n";
}

// An unreadable file gives an empty list, which matches none of the expected argument lists.
QList<QByteArray> recordedarguments(const QString &argvfile) {
    QFile file(argvfile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each argument ends with a NUL, so "--", NUL, "-f", NUL splits into "--", "-f" and an empty
    // piece. Only that last piece is dropped; an empty argument in the middle would stay visible.
    QList<QByteArray> arguments = file.readAll().split('\0');
    arguments.removeLast(); // after the last terminator
    return arguments;
}

QList<QByteArray> bytelist(const std::vector<std::string> &strings) {
    QList<QByteArray> list;
    for (const std::string &text : strings)
        list.append(QByteArray::fromStdString(text));
    return list;
}

} // namespace

// The hot keys under test and m_other use separate X connections, so the server treats them as two
// programs and refuses one a combination that the other holds. Each test gets a new HotKeys object
// from init(), and cleanup() undoes locks, grabs, started processes and PATH, so that no test
// depends on the one before.
class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void hotKeysFire_data();
    void hotKeysFire();
    void heldCombinationIsSkipped_data();
    void heldCombinationIsSkipped();
    void releaseGivesCombinationsBack();
    void destructionGivesCombinationsBack();
    void unusableRequestsAreRefused_data();
    void unusableRequestsAreRefused();
    void refusedWithoutXServer();

    void tracerEntryReachesTerminalAsOneArgument_data();
    void tracerEntryReachesTerminalAsOneArgument();
    void tracerEntryReachesTracerThroughRealTerminal_data();
    void tracerEntryReachesTracerThroughRealTerminal();

private:
    QList<bool> registerfour();
    xcb_keycode_t keycodeof(std::uint32_t keysym);
    // The next key press of `keycode` that the other client receives; nothing after 20 s.
    std::optional<std::uint16_t> otherclientpress(xcb_keycode_t keycode);
    // NumLock and CapsLock as a key press shows them, read through the other client's F12 grab.
    std::optional<std::uint16_t> lockstate();
    void setlocks(bool numlock, bool capslock);
    // Grabs `keycode` with `modifiers` for the other client; true when the server agreed.
    bool othergrab(xcb_keycode_t keycode, std::uint16_t modifiers);
    void otherungrab(xcb_keycode_t keycode, std::uint16_t modifiers);
    void tracerentries();

    // True only on Qt's xcb platform. Without it m_other stays null, so whatever talks to the
    // second client has to check this first.
    bool m_onx = false;
    xcb_connection_t *m_other = nullptr; // a second X client: "another program"
    xcb_window_t m_root = 0;
    xcb_keycode_t m_f12 = 0;
    // Presses already read from m_other but not yet asked for. They are kept because waiting for
    // one keycode may bring in presses of another.
    std::vector<xcb_key_press_event_t> m_otherpresses;
    // Grabs that cleanup() has to undo. The F12 grab is left out on purpose.
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> m_othergrabs;

    std::unique_ptr<platform::HotKeys> m_hotKeys;
    // Ids in the order in which the signals arrived; the tests compare the whole list, so order
    // and extra entries count.
    QList<int> m_pressed;

    QByteArray m_path;
    // Processes started by startTracer(), ended by cleanup() even when the test failed halfway.
    std::vector<std::int64_t> m_started;
};

void PlatformTest::initTestCase() {
    // Saved before the early return, since cleanup() restores PATH offscreen as well.
    m_path = qgetenv("PATH");
    m_onx = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!m_onx)
        return;
    m_other = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through an error state on the connection, not through a null
    // pointer, hence the second check.
    QVERIFY(m_other && !xcb_connection_has_error(m_other));
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_other)).data->root;
    m_f12 = keycodeof(f12Keysym);
    // keycodeof() returns 0 when it finds nothing, and in a grab request 0 means any key: without
    // this check the other client would grab the whole keyboard.
    QVERIFY(m_f12 != 0);
    // F12 in every modifier state goes to the other client: its presses report the lock states.
    QVERIFY(othergrab(m_f12, XCB_MOD_MASK_ANY));
    // Forgets the F12 grab just recorded, so that the first cleanup() does not release it.
    // lockstate() needs it for the whole run; disconnecting ends it.
    m_othergrabs.clear();
}

void PlatformTest::cleanupTestCase() {
    if (m_other)
        xcb_disconnect(m_other);
}

void PlatformTest::init() {
    m_hotKeys = platform::createHotKeys();
    connect(m_hotKeys.get(), &platform::HotKeys::hotKeyPressed, this, [this](int id) { m_pressed.append(id); });
    m_pressed.clear();
    QFile::remove(QString::fromLatin1(probePath));
}

// The locks are reset first, since that needs key presses and the queue of the other client. If
// setlocks() fails, only setlocks() returns early, and the remaining steps still run.
void PlatformTest::cleanup() {
    if (m_onx)
        setlocks(false, false);
    m_hotKeys.reset();
    for (const auto &[keycode, modifiers] : m_othergrabs)
        otherungrab(keycode, modifiers);
    m_othergrabs.clear();
    m_otherpresses.clear();
    for (const std::int64_t pid : m_started)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    m_started.clear();
    qputenv("PATH", m_path);
}

// Goes on after a refusal, so the result has one entry per combination in the order O, S, T, P.
// With Ctrl+P held elsewhere it is true, true, true, false.
QList<bool> PlatformTest::registerfour() {
    QList<bool> results;
    for (const Combination &combination : fourKeys)
        results.append(m_hotKeys->registerHotKey(combination.id, combination.key, Qt::ControlModifier));
    return results;
}

// The reply is a flat table with a fixed number of keysyms per keycode. With min_keycode 8 and 7
// keysyms each, symbols[14] is the first one of keycode 10. Only that first, unshifted column is
// compared, so 'p' is found but 'P' would not be. Returns 0 when nothing matches or the request
// fails.
xcb_keycode_t PlatformTest::keycodeof(std::uint32_t keysym) {
    const xcb_setup_t *setup = xcb_get_setup(m_other);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t *reply =
        xcb_get_keyboard_mapping_reply(m_other, xcb_get_keyboard_mapping(m_other, setup->min_keycode, count), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int i = 0; per > 0 && i < count && !found; ++i)
        if (symbols[i * per] == keysym)
            found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    std::free(reply);
    return found;
}

// Looks through the stored presses first and removes the one it returns, so each press is reported
// once. This loop does not run Qt's event loop, so m_pressed does not change while it waits.
std::optional<std::uint16_t> PlatformTest::otherclientpress(xcb_keycode_t keycode) {
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        for (auto it = m_otherpresses.begin(); it != m_otherpresses.end(); ++it) {
            if (it->detail == keycode) {
                const std::uint16_t state = it->state;
                m_otherpresses.erase(it);
                return state;
            }
        }
        // Polling instead of a blocking wait lets the deadline take effect when no event ever
        // comes.
        xcb_generic_event_t *event = xcb_poll_for_event(m_other);
        if (!event) {
            QThread::msleep(10);
            continue;
        }
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
            m_otherpresses.push_back(*reinterpret_cast<xcb_key_press_event_t *>(event));
        std::free(event);
    }
    return std::nullopt;
}

// The state in a key event is the one just before the press, so F12 itself does not alter it.
// Other modifiers are masked out.
std::optional<std::uint16_t> PlatformTest::lockstate() {
    if (!xdotool(QStringLiteral("F12")))
        return std::nullopt;
    const auto state = otherclientpress(m_f12);
    if (!state)
        return std::nullopt;
    return static_cast<std::uint16_t>(*state & (numLockMask | capsLockMask));
}

// The lock keys toggle, so the state is read first and a key is pressed only where it differs.
// From 0x10 (NumLock on) to CapsLock only, both keys are pressed and the second reading must give
// 0x02. QVERIFY leaves only this method, so a caller that depends on the result asks
// currentTestFailed().
void PlatformTest::setlocks(bool numlock, bool capslock) {
    auto state = lockstate();
    QVERIFY(state);
    if (bool(*state & numLockMask) != numlock)
        QVERIFY(xdotool(QStringLiteral("Num_Lock")));
    if (bool(*state & capsLockMask) != capslock)
        QVERIFY(xdotool(QStringLiteral("Caps_Lock")));
    state = lockstate();
    QVERIFY(state);
    QCOMPARE(bool(*state & numLockMask), numlock);
    QCOMPARE(bool(*state & capsLockMask), capslock);
}

// Waits for the server's answer. The server refuses the grab when a different client holds the
// same key with the same modifiers, which makes this the probe for whether our program has let go.
// Only successful grabs are recorded for cleanup().
bool PlatformTest::othergrab(xcb_keycode_t keycode, std::uint16_t modifiers) {
    xcb_generic_error_t *error =
        xcb_request_check(m_other, xcb_grab_key_checked(m_other, 0, m_root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC));
    std::free(error);
    if (!error)
        m_othergrabs.emplace_back(keycode, modifiers);
    return !error;
}

// The checked request waits until the server has handled it, so a grab made next over another
// connection finds the key free. An error is dropped.
void PlatformTest::otherungrab(xcb_keycode_t keycode, std::uint16_t modifiers) {
    std::free(xcb_request_check(m_other, xcb_ungrab_key_checked(m_other, keycode, m_root, modifiers)));
}

void PlatformTest::hotKeysFire_data() {
    QTest::addColumn<bool>("numlock");
    QTest::addColumn<bool>("capslock");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("Ctrl+O") << false << false << QStringList{"ctrl+o"} << QList<int>{openId};
    QTest::newRow("Ctrl+S") << false << false << QStringList{"ctrl+s"} << QList<int>{saveId};
    QTest::newRow("Ctrl+T") << false << false << QStringList{"ctrl+t"} << QList<int>{pingId};
    QTest::newRow("Ctrl+P") << false << false << QStringList{"ctrl+p"} << QList<int>{stopId};
    QTest::newRow("Ctrl+T with NumLock on") << true << false << QStringList{"ctrl+t"} << QList<int>{pingId};
    QTest::newRow("Ctrl+P with CapsLock on") << false << true << QStringList{"ctrl+p"} << QList<int>{stopId};
    QTest::newRow("Ctrl+S with NumLock and CapsLock on") << true << true << QStringList{"ctrl+s"} << QList<int>{saveId};
    // The ids must arrive in the order of the key presses, not in the order of registration.
    QTest::newRow("several in a row") << false << false << QStringList{"ctrl+p", "ctrl+t", "ctrl+s"}
                                      << QList<int>{stopId, pingId, saveId};
    // The last key of each of these rows is a hot key that marks the end of what can arrive.
    QTest::newRow("T alone is no hot key") << false << false << QStringList{"t", "ctrl+o"} << QList<int>{openId};
    QTest::newRow("Ctrl+Shift+T is not Ctrl+T")
        << false << false << QStringList{"ctrl+shift+t", "ctrl+o"} << QList<int>{openId};
    QTest::newRow("Ctrl+Alt+P is not Ctrl+P")
        << false << false << QStringList{"ctrl+alt+p", "ctrl+o"} << QList<int>{openId};
    QTest::newRow("Ctrl+Q is not registered") << true << false << QStringList{"ctrl+q", "ctrl+o"} << QList<int>{openId};
}

void PlatformTest::hotKeysFire() {
    if (!m_onx)
        QSKIP("needs an X server");
    QFETCH(bool, numlock);
    QFETCH(bool, capslock);
    QFETCH(QStringList, keys);
    QFETCH(QList<int>, expected);

    QCOMPARE(registerfour(), (QList<bool>{true, true, true, true}));
    // Set after registering, so the existing grabs must cover the lock states. X compares
    // modifiers exactly: Ctrl is 0x04, but with NumLock on the same press carries 0x14.
    setlocks(numlock, capslock);
    if (QTest::currentTestFailed())
        return;
    // The keys come from "another program" while no window of ours exists.
    QVERIFY(QGuiApplication::allWindows().isEmpty());
    for (const QString &key : keys)
        QVERIFY(xdotool(key));
    // Runs the event loop until the list matches. In the row "T alone is no hot key" a wrongly
    // firing T would give {3, 1} instead of {1}, and the comparison would fail.
    QTRY_COMPARE_WITH_TIMEOUT(m_pressed, expected, 20000);
}

void PlatformTest::heldCombinationIsSkipped_data() {
    QTest::addColumn<int>("heldmodifiers");
    QTest::addColumn<bool>("numlock");
    QTest::addColumn<bool>("capslock");

    QTest::newRow("held as Ctrl+P") << int(XCB_MOD_MASK_CONTROL) << false << false;
    // Here the other program holds just one lock variant. Registration must still fail as a whole,
    // although plain Ctrl+P is free.
    QTest::newRow("held as Ctrl+P with NumLock only") << int(XCB_MOD_MASK_CONTROL | numLockMask) << true << false;
    QTest::newRow("held as Ctrl+P with CapsLock only") << int(XCB_MOD_MASK_CONTROL | capsLockMask) << false << true;
}

void PlatformTest::heldCombinationIsSkipped() {
    if (!m_onx)
        QSKIP("needs an X server");
    QFETCH(int, heldmodifiers);
    QFETCH(bool, numlock);
    QFETCH(bool, capslock);

    const xcb_keycode_t p = keycodeof('p');
    // Has to come before registerfour(), because the first client to grab a combination keeps it.
    QVERIFY(othergrab(p, static_cast<std::uint16_t>(heldmodifiers)));

    // Ctrl+P is skipped without a fuss; the other three are still made.
    QCOMPARE(registerfour(), (QList<bool>{true, true, true, false}));

    // Brings the locks into the state the other program grabbed; with 0x14 held, it receives
    // Ctrl+P only while NumLock is on.
    setlocks(numlock, capslock);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(xdotool(QStringLiteral("ctrl+p")));
    QVERIFY(xdotool(QStringLiteral("ctrl+t")));
    // Ctrl+T was pressed last, so had Ctrl+P reached us as well, the list would be {4, 3}.
    QTRY_COMPARE_WITH_TIMEOUT(m_pressed, QList<int>{pingId}, 20000);
    QVERIFY2(otherclientpress(p), "the other program received its Ctrl+P");

    // Nothing of the refused combination stays grabbed: once the other program lets go, Ctrl+P
    // is free in every lock state.
    setlocks(false, false);
    otherungrab(p, static_cast<std::uint16_t>(heldmodifiers));
    m_othergrabs.clear();
    // With Ctrl these are the modifier sets 0x04, 0x14, 0x06 and 0x16. One variant left behind by
    // the failed registration is enough to make its grab fail.
    for (const std::uint16_t locks : {0, int(numLockMask), int(capsLockMask), int(numLockMask | capsLockMask)})
        QVERIFY2(othergrab(p, XCB_MOD_MASK_CONTROL | locks), qPrintable(QString("lock bits %1").arg(locks)));
}

void PlatformTest::releaseGivesCombinationsBack() {
    if (!m_onx)
        QSKIP("needs an X server");
    QCOMPARE(registerfour(), (QList<bool>{true, true, true, true}));
    m_hotKeys->releasehotkeys();

    // Every lock variant of Ctrl+T is free again.
    const xcb_keycode_t t = keycodeof('t');
    for (const std::uint16_t locks : {0, int(numLockMask), int(capsLockMask), int(numLockMask | capsLockMask)})
        QVERIFY2(othergrab(t, XCB_MOD_MASK_CONTROL | locks), qPrintable(QString("lock bits %1").arg(locks)));
    // Ctrl+T must belong to nobody for the presses below: a grab by the other client would swallow
    // it and hide that ours is still active.
    for (const auto &[keycode, modifiers] : m_othergrabs)
        otherungrab(keycode, modifiers);
    m_othergrabs.clear();

    // Registering again works; the released keys no longer fire.
    QVERIFY(m_hotKeys->registerHotKey(openId, Qt::Key_O, Qt::ControlModifier));
    // Ctrl+O comes last as the end mark. If the released keys still fired, the list would be {3,
    // 2, 1}.
    QVERIFY(xdotool(QStringLiteral("ctrl+t")));
    QVERIFY(xdotool(QStringLiteral("ctrl+s")));
    QVERIFY(xdotool(QStringLiteral("ctrl+o")));
    QTRY_COMPARE_WITH_TIMEOUT(m_pressed, QList<int>{openId}, 20000);
}

void PlatformTest::destructionGivesCombinationsBack() {
    if (!m_onx)
        QSKIP("needs an X server");
    QCOMPARE(registerfour(), (QList<bool>{true, true, true, true}));
    m_hotKeys.reset();
    // Destruction alone must release the keys, without a call to releasehotkeys(). The grab
    // follows at once over another connection, so it succeeds only if the server has already
    // handled the release.
    QVERIFY(othergrab(keycodeof('s'), XCB_MOD_MASK_CONTROL));
    QVERIFY(othergrab(keycodeof('s'), XCB_MOD_MASK_CONTROL | numLockMask));
}

void PlatformTest::unusableRequestsAreRefused_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("unknown key") << int(Qt::Key_unknown) << int(Qt::ControlModifier);
    QTest::newRow("key without a key symbol") << int(Qt::Key_VolumeUp) << int(Qt::ControlModifier);
    // Ctrl+T itself can be registered, so on X only the additional keypad flag can cause this
    // refusal.
    QTest::newRow("keypad modifier") << int(Qt::Key_T) << int(Qt::ControlModifier | Qt::KeypadModifier);
}

void PlatformTest::unusableRequestsAreRefused() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QVERIFY(!m_hotKeys->registerHotKey(9, key, Qt::KeyboardModifiers(modifiers)));
}

void PlatformTest::refusedWithoutXServer() {
    if (m_onx)
        QSKIP("runs where there is no X server (offscreen)");
    QCOMPARE(registerfour(), (QList<bool>{false, false, false, false}));
    // Releasing must also work when nothing was registered.
    m_hotKeys->releasehotkeys();
}

// Rows shared by both tracer tests. A shell reading the entry would run the touch commands or
// split the quoted row into a, b, c and d; "-f" would count as an option if no "--" stood before
// it.
void PlatformTest::tracerentries() {
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("plain address") << QByteArray("127.0.0.1");
    QTest::newRow("command separator") << QByteArray("; touch ") + probePath;
    QTest::newRow("option") << QByteArray("-f");
    QTest::newRow("command substitution") << QByteArray("$(touch ") + probePath + ")";
    QTest::newRow("backticks") << QByteArray("`touch ") + probePath + "`";
    QTest::newRow("blanks and quotes") << QByteArray("a 'b' \"c\" d");
    // Linux limits a single argument to 128 KiB with 4 KiB pages, so this length can still be
    // passed and must arrive uncut.
    QTest::newRow("100 000 bytes") << QByteArray(100000, 'a');
}

void PlatformTest::tracerEntryReachesTerminalAsOneArgument_data() {
    tracerentries();
}

void PlatformTest::tracerEntryReachesTerminalAsOneArgument() {
    QFETCH(QByteArray, entry);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString argvfile = dir.filePath("argv");
    writescript(dir.filePath("x-terminal-emulator"), recorder(argvfile));
    // The stub's folder goes first so that it wins the search, while the rest of PATH still
    // provides the tracer and the tools the script calls.
    qputenv("PATH", QFile::encodeName(dir.path()) + ":" + m_path);

    const platform::TracerTools tools = platform::findTracerTools();
    // The stub must be the terminal, or a real one would start.
    QCOMPARE(QString::fromStdString(tools.terminal), dir.filePath("x-terminal-emulator"));
    QVERIFY(!tools.tracer.empty());

    std::int64_t pid = 0;
    QVERIFY(platform::startTracer(entry.toStdString(), &pid));
    m_started.push_back(pid);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argvfile), 30000);
    // "$@" leaves out the script's own name. For the entry "-f" the list is "-e", the tracer's
    // path, "--", "-f".
    QCOMPARE(recordedarguments(argvfile), bytelist({"-e", tools.tracer, "--", entry.toStdString()}));
    QVERIFY(!QFile::exists(QString::fromLatin1(probePath)));
}

void PlatformTest::tracerEntryReachesTracerThroughRealTerminal_data() {
    tracerentries();
}

// The system's terminal (x-terminal-emulator, on Debian a script that starts xterm) runs a stub
// tracer: the entry must arrive there as it was, with no shell having read it on the way.
void PlatformTest::tracerEntryReachesTracerThroughRealTerminal() {
    if (!m_onx)
        QSKIP("needs an X server");
    QFETCH(QByteArray, entry);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString argvfile = dir.filePath("argv");
    writescript(dir.filePath("traceroute"), recorder(argvfile));
    qputenv("PATH", QFile::encodeName(dir.path()) + ":" + m_path);

    const platform::TracerTools tools = platform::findTracerTools();
    // The stub must be the tracer: the real one would look the entry up as a host name.
    QCOMPARE(QString::fromStdString(tools.tracer), dir.filePath("traceroute"));
    QVERIFY2(!tools.terminal.empty(), "x-terminal-emulator or xterm (package xterm)");

    std::int64_t pid = 0;
    QVERIFY(platform::startTracer(entry.toStdString(), &pid));
    m_started.push_back(pid);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argvfile), 30000);
    // The terminal has used up "-e" and the tracer's path, so only what the tracer itself receives
    // is left.
    QCOMPARE(recordedarguments(argvfile), (QList<QByteArray>{"--", entry}));
    QVERIFY(!QFile::exists(QString::fromLatin1(probePath)));
}

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
