// The tray icon, the system commands and the command keys of the main window: shortcuts of
// the window, and grabbed for the whole desktop when the settings say so. Monitoring runs on
// 127.0.0.1 only; the desktop's grab is a fake that records claims and presses keys.

#include "tests/gui/monitor/guitestbase.h"
#include "tests/gui/support/guisupport.h"

#include "engine/global_unit.h"
#include "monitor/alertcenter.h"
#include "settings/mailsetting.h"
#include "shell/keycommands.h"
#include "shell/topfm.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

// init() builds a window with the desktop-wide grab switched on. Tests that need other settings or
// refused keys set those up and call makeForm() again, because the claims are made while the
// window is being built.
class TrayTest : public GuiTestBase {
    Q_OBJECT

    // Shown, with a loopback row, monitoring as `running` says.
    void prepare(bool running) {
        // Monitoring is always started first and then stopped if asked, so "not running" here
        // means stopped after a run. The row is needed because an empty list does not start.
        addRows({QStringLiteral("127.0.0.1")});
        form().pingbtnClick();
        QVERIFY(form().running);
        if (!running)
            form().stopbtnClick();
        QCOMPARE(form().running, running);
        form().show();
    }

    // The settings file asks for the desktop-wide grab, or leaves it off (the default).
    void setSystemWideKeys(bool on) {
        // The file is replaced whole, so call this before makeForm(). For `off` the key is left
        // out and not set to 0, which tests the default as well.
        QFile file(settingsFolder() + QStringLiteral("/tarnvik setting.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(on ? "[Ping setting]\r\nglobalhotkeys=1\r\n" : "[Ping setting]\r\n");
    }

    // The tests rely on the order of this list: open, save, start, stop, the same as the order of
    // the claims.
    QList<QShortcut *> shortcuts() { return form().keyCommands()->shortcuts(); }

    // The colour in the middle of the tray icon, and of the mini window's lamp.
    static QColor trayCentre(const QSystemTrayIcon *icon) {
        // The icon is drawn at 32 x 32 and its middle pixel taken, so an icon has to carry its
        // state colour in the centre.
        return icon->icon().pixmap(32, 32).toImage().pixelColor(16, 16);
    }
    // The lamp is looked for 9 pixels in from the right and bottom edges of the square mini
    // window.
    QColor miniLamp() { return form().topForm()->grab().toImage().pixelColor(Ttopform::side - 9, Ttopform::side - 9); }
    static QString hue(const QColor &colour) {
        // The ranges leave room for shading and do not overlap, so their order does not matter:
        // (0, 180, 0) is green, (255, 165, 0) amber, (220, 30, 30) red.
        if (colour.green() > 150 && colour.red() < 100)
            return QStringLiteral("green");
        if (colour.red() > 200 && colour.green() > 120)
            return QStringLiteral("amber");
        if (colour.red() > 180 && colour.green() < 100)
            return QStringLiteral("red");
        // Any other colour comes back as its code, such as "#808080", which equals none of the
        // expected names and so fails the test.
        return colour.name();
    }

    // The settings dialog's Advanced page with the grab's box set to `on`, then OK.
    void chooseSystemWideKeys(bool on) {
        form().help1Click();
        Tmailsettingform *dialog = nullptr;
        // The dialog of an earlier call may still be a child of the window, so the visible one is
        // taken.
        for (Tmailsettingform *found : form().findChildren<Tmailsettingform *>())
            if (found->isVisible())
                dialog = found;
        QVERIFY(dialog);
        // The box must first show the opposite value. That proves the dialog has read the present
        // setting and that setting the box is a real change.
        QCOMPARE(dialog->globalHotKeysChb->isChecked(), !on);
        dialog->PageControl1->setCurrentWidget(dialog->TabSheet2);
        dialog->globalHotKeysChb->setChecked(on);
        dialog->Button1->click();
        QVERIFY(!dialog->isVisible());
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() {
        // The mail settings are global and outlive the window, so a value set by one test, such as
        // "all", would otherwise carry over into the next.
        golbal().mailset = Tmailsetting{};
        // The tests of the desktop-wide grab find it on; the others do not depend on it.
        setSystemWideKeys(true);
        makeForm();
    }
    void cleanup() {
        dropForm();
        // One test object serves all the tests, so its list of refused keys has to be emptied by
        // hand.
        m_refusedHotKeys.clear();
        QFile::remove(settingsFolder() + QStringLiteral("/tarnvik setting.ini"));
    }

    void trayMenuHoldsPingStopAndExit() {
        // The object names do not follow the texts: stop2 is the Ping item and s1 the Stop item.
        // Other tests trigger them by these names.
        const QList<QAction *> items = form().popmu1->actions();
        QCOMPARE(items.size(), 4);
        QCOMPARE(shownText(items[0]->text()), QStringLiteral("Ping"));
        QCOMPARE(items[0]->objectName(), QStringLiteral("stop2"));
        QCOMPARE(shownText(items[1]->text()), QStringLiteral("Stop"));
        QCOMPARE(items[1]->objectName(), QStringLiteral("s1"));
        QVERIFY(items[2]->isSeparator());
        QCOMPARE(shownText(items[3]->text()), QStringLiteral("Exit"));
        QCOMPARE(items[3]->objectName(), QStringLiteral("Exit1"));
        QCOMPARE(form().traydata->contextMenu(), form().popmu1);
    }

    void minimizeHidesIntoTheTrayWithTheRunStateColour_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("icon");
        // Qt Test runs the test function once for each row, with init() and cleanup() around it,
        // so each row gets its own window.
        QTest::newRow("running: green") << true << "GREENICO";
        QTest::newRow("stopped: red") << false << "REDICO";
    }
    void minimizeHidesIntoTheTrayWithTheRunStateColour() {
        QFETCH(bool, running);
        QFETCH(QString, icon);
        prepare(running);
        // The tray icon and the window take turns: while one is visible the other is not.
        QVERIFY(!form().traydata->isVisible());
        form().WMSysCommand(syscommand::minimize);
        QVERIFY(!form().isVisible());
        QVERIFY(form().traydata->isVisible());
        QCOMPARE(form().trayIconName(), icon);
        QCOMPARE(form().traydata->toolTip(), QStringLiteral("Tarnvik"));
        QVERIFY(!form().traydata->icon().isNull());
    }

    void theTrayAndTheMiniWindowShowTheWorstStateWhileRunning() {
        prepare(true);
        form().WMSysCommand(syscommand::minimize);
        AlertCenter *alerts = form().alertCenter();
        const std::string host = "127.0.0.1";
        // The steps build on each other: each starts from the state the one before left behind, so
        // they cannot be reordered.
        struct Step {
            const char *what;
            std::function<void()> feed;
            QString icon;
            StateShade shade;
            QString tip;
        };
        // A single loss turns the host amber but it still counts as up. Only the next step, with
        // four losses in a row by its end, brings the count to 0 of 1.
        const Step steps[] = {
            {"answering", [&] { alerts->replied(host, 1); }, "GREENICO", StateShade::green, "Tarnvik: 1 of 1 up"},
            {"one loss: degraded", [&] { alerts->unanswered(host); }, "AMBERICO", StateShade::amber,
             "Tarnvik: 1 of 1 up"},
            {"three losses in a row: down",
             [&] {
                 for (int i = 0; i < 3; ++i)
                     alerts->unanswered(host);
             },
             "REDICO", StateShade::red, "Tarnvik: 0 of 1 up"},
            {"answering again",
             [&] {
                 for (int i = 0; i < 10; ++i)
                     alerts->replied(host, 1);
             },
             "GREENICO", StateShade::green, "Tarnvik: 1 of 1 up"},
        };
        // The array is indexed by the number of the StateShade value, so its order must match
        // green, amber, red in that enum.
        const QString hues[] = {QStringLiteral("green"), QStringLiteral("amber"), QStringLiteral("red")};
        // One change has to reach the tray icon, its tip and the mini window together. The step's
        // label is printed on failure, as the line number alone would not tell the steps apart.
        for (const Step &step : steps) {
            step.feed();
            QVERIFY2(form().trayIconName() == step.icon, step.what);
            QVERIFY2(hue(trayCentre(form().traydata)) == hues[int(step.shade)], step.what);
            QVERIFY2(form().topForm()->shade() == step.shade, step.what);
            QVERIFY2(hue(miniLamp()) == hues[int(step.shade)], step.what);
            QCOMPARE(form().traydata->toolTip(), step.tip);
        }
        // The tool bar's picture keeps its meaning: running.
        QCOMPARE(form().statusPicture(), QStringLiteral("GREENBMP"));
    }

    // In a batch the worst state reaches the tray and the mini window at its end, at once; the
    // counts in the status bar may wait for their second.
    void aBatchShowsTheWorstStateAtOnceAndTheCountsWithinASecond() {
        prepare(true);
        form().WMSysCommand(syscommand::minimize);
        AlertCenter *alerts = form().alertCenter();
        // A reply before the batch gives a known green state, so the later change to red can only
        // come from the batch.
        alerts->replied("127.0.0.1", 1);
        QCOMPARE(form().trayIconName(), QStringLiteral("GREENICO"));
        QElapsedTimer shown;
        shown.start();
        const QString counts = form().hostSummary->text();
        form().repliesBegin();
        // Three losses straight after a reply are enough for "down", but inside the batch the tray
        // must not show it yet.
        for (int i = 0; i < 3; ++i)
            alerts->unanswered("127.0.0.1");
        QCOMPARE(form().trayIconName(), QStringLiteral("GREENICO")); // not before the batch's end
        form().repliesEnd();
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
        QCOMPARE(form().topForm()->shade(), StateShade::red);
        QCOMPARE(form().traydata->toolTip(), QStringLiteral("Tarnvik: 0 of 1 up"));
        // The old counts are only expected if less than 900 ms have passed. On a slow machine the
        // update that is due within a second may already have come.
        if (shown.elapsed() < 900)
            QCOMPARE(form().hostSummary->text(), counts);
        QTRY_COMPARE(form().hostSummary->text(), form().hostsByState());
        // This rules out a match of two unchanged texts: the counts must really have moved since
        // before the batch.
        QVERIFY(form().hostSummary->text() != counts);
    }

    void stoppedTheTrayIsRedAndTheMiniWindowStillShowsTheHosts() {
        prepare(false);
        form().WMSysCommand(syscommand::minimize);
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
        // The alert centre still takes results while monitoring is stopped. One reply and one loss
        // turn the mini window amber, but the stopped state keeps the tray red.
        form().alertCenter()->replied("127.0.0.1", 1);
        form().alertCenter()->unanswered("127.0.0.1");
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
        QCOMPARE(form().topForm()->shade(), StateShade::amber);
        QCOMPARE(form().statusPicture(), QStringLiteral("REDBMP"));
    }

    void minimizedStateFromTheWindowSystemGoesToTheTray() {
        prepare(true);
        // The state is set directly and not through WMSysCommand, as a window manager would do it.
        // The window reacts to the change later, hence the waiting check.
        form().setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!form().isVisible());
        QVERIFY(form().traydata->isVisible());
        form().WMTrayIcon(QSystemTrayIcon::Trigger);
        QVERIFY(form().isVisible());
        // Being visible is not enough: with the minimized flag still set, the window would come
        // back as minimized.
        QVERIFY(!(form().windowState() & Qt::WindowMinimized));
    }

    void leftPressRestoresAndRemovesTheIcon_data() {
        // The reason is carried as an int, so that the table needs no type of its own for the
        // enum; it is cast back for the call.
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("restored");
        QTest::newRow("left press") << int(QSystemTrayIcon::Trigger) << true;
        // Where a double click reports its first press as well, that press has already restored
        // the window. The second report must therefore change nothing.
        QTest::newRow("double click acts through its first press only") << int(QSystemTrayIcon::DoubleClick) << false;
        QTest::newRow("right press opens the menu only") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle press") << int(QSystemTrayIcon::MiddleClick) << false;
    }
    void leftPressRestoresAndRemovesTheIcon() {
        QFETCH(int, reason);
        QFETCH(bool, restored);
        prepare(false);
        form().WMSysCommand(syscommand::minimize);
        form().WMTrayIcon(static_cast<QSystemTrayIcon::ActivationReason>(reason));
        // Window and icon are checked together, since a press that does not restore must also
        // leave the icon in place as the only way back.
        QCOMPARE(form().isVisible(), restored);
        QCOMPARE(form().traydata->isVisible(), !restored);
    }

    void restoreCommandShowsTheWindow() {
        prepare(false);
        form().WMSysCommand(syscommand::minimize);
        form().WMSysCommand(syscommand::restore);
        QVERIFY(form().isVisible());
        QVERIFY(!form().traydata->isVisible());
    }

    void trayPingAndStopRecolourTheIcon() {
        prepare(true);
        form().WMSysCommand(syscommand::minimize);
        // Both items are used while the window is hidden; the icon has to follow the run state
        // without the window being shown.
        form().s1->trigger();
        QVERIFY(!form().running);
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
        form().stop2->trigger();
        QVERIFY(form().running);
        QCOMPARE(form().trayIconName(), QStringLiteral("GREENICO"));
    }

    void trayPingWithAnEmptyListStaysRed() {
        // prepare() cannot be used here, because it adds a row and insists that monitoring starts.
        form().show();
        form().WMSysCommand(syscommand::minimize);
        form().stop2->trigger();
        QVERIFY(!form().running);
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
    }

    void trayExitEndsWithoutAReportWhateverTheSetting() {
        // Neither a mail nor a notice may come, although the list is not empty and sendsetting is
        // "all".
        golbal().mailset.sendsetting = "all";
        addRows({QStringLiteral("10.0.0.1")});
        form().show();
        form().Exit1->trigger();
        // Ending the event loop closes every window; that close must not mail.
        form().close();
        QVERIFY(m_mails.isEmpty());
        QVERIFY(m_notices.isEmpty());
    }

    void hotKeysAreClaimedWithCtrlInOrder() {
        QVERIFY(m_hotKeys);
        QCOMPARE(m_hotKeys->claims.size(), 4);
        // The two lists belong together by index. Despite its name hotkey_t_stop goes with Ctrl+P,
        // while Ctrl+T is hotkey_t_ping.
        const int ids[] = {Tmainform::hotkey_o_open, Tmainform::hotkey_s_save, Tmainform::hotkey_t_ping,
                           Tmainform::hotkey_t_stop};
        const int keys[] = {Qt::Key_O, Qt::Key_S, Qt::Key_T, Qt::Key_P};
        QSet<int> distinct;
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(m_hotKeys->claims[i].id, ids[i]);
            QCOMPARE(m_hotKeys->claims[i].key, keys[i]);
            QCOMPARE(m_hotKeys->claims[i].modifiers, Qt::KeyboardModifiers(Qt::ControlModifier));
            distinct.insert(ids[i]);
        }
        // A key press arrives as its identifier alone, so two equal ones could not be told apart.
        QCOMPARE(distinct.size(), 4);
    }

    void aRefusedHotKeyIsSkippedSilently() {
        // The refusal has to be set before the window is built again; the window from init() has
        // already made its claims with nothing refused.
        m_refusedHotKeys = {Qt::Key_S};
        makeForm();
        // A refused claim is recorded too, so there are still four and index 1 is Ctrl+S. That the
        // last one is granted shows that a refusal does not end the claiming.
        QCOMPARE(m_hotKeys->claims.size(), 4);
        QVERIFY(!m_hotKeys->claims[1].granted);
        QVERIFY(m_hotKeys->claims[3].granted);
        QVERIFY(m_notices.isEmpty());
    }

    void hotKeysAreReleasedWithTheWindow() {
        QVERIFY(m_hotKeys);
        // The flag is checked before as well, so that the release seen afterwards is known to come
        // from dropping the window.
        QVERIFY(!m_hotkeysReleased);
        dropForm();
        QVERIFY(m_hotkeysReleased);
    }

    void hotKeyDispatch_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("startsRunning");
        QTest::addColumn<bool>("endsRunning");
        QTest::addColumn<int>("saveDialogs");
        QTest::addColumn<int>("openDialogs");
        // Start and stop begin from the opposite state, so a key that did nothing would be
        // noticed. The other rows begin running and must leave that unchanged.
        QTest::newRow("Ctrl+T starts") << int(Tmainform::hotkey_t_ping) << false << true << 0 << 0;
        QTest::newRow("Ctrl+P stops") << int(Tmainform::hotkey_t_stop) << true << false << 0 << 0;
        QTest::newRow("Ctrl+S asks where to save") << int(Tmainform::hotkey_s_save) << true << true << 1 << 0;
        QTest::newRow("Ctrl+O asks what to import") << int(Tmainform::hotkey_o_open) << true << true << 0 << 1;
        QTest::newRow("an unknown identifier does nothing") << 0x1234 << true << true << 0 << 0;
    }
    void hotKeyDispatch() {
        QFETCH(int, id);
        QFETCH(bool, startsRunning);
        QFETCH(bool, endsRunning);
        QFETCH(int, saveDialogs);
        QFETCH(int, openDialogs);
        prepare(startsRunning);
        form().WMSysCommand(syscommand::minimize); // the keys work while the window is hidden
        m_hotKeys->press(id);
        QTRY_COMPARE(form().running, endsRunning);
        // In the rows where the run state stays the same, the check above passes at once. This
        // turn of the event loop lets work still queued happen before the dialogs are counted.
        QTest::qWait(0);
        int saves = 0;
        int opens = 0;
        for (const FileDialogCall &call : m_fileDialogs)
            (call.kind == FileDialogKind::Save ? saves : opens) += 1;
        QCOMPARE(saves, saveDialogs);
        QCOMPARE(opens, openDialogs);
        QCOMPARE(form().trayIconName(), endsRunning ? QStringLiteral("GREENICO") : QStringLiteral("REDICO"));
        // A key command must not bring the hidden window back.
        QVERIFY(!form().isVisible());
    }

    void withoutTheSettingNothingIsGrabbedAndTheWindowHasTheKeys() {
        setSystemWideKeys(false);
        makeForm();
        // The window from init() had a grab, so the empty pointer shows that the new window made
        // none.
        QVERIFY(!m_hotKeys);
        QVERIFY(!form().hotKeys());
        const QList<QShortcut *> keys = shortcuts();
        QCOMPARE(keys.size(), 4);
        const QKeySequence expected[] = {QKeySequence(QStringLiteral("Ctrl+O")), QKeySequence(QStringLiteral("Ctrl+S")),
                                         QKeySequence(QStringLiteral("Ctrl+T")),
                                         QKeySequence(QStringLiteral("Ctrl+P"))};
        // WindowShortcut limits the keys to the time when this window is the active one, and the
        // form as parent deletes the shortcuts along with itself.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(keys[i]->key(), expected[i]);
            QCOMPARE(keys[i]->context(), Qt::WindowShortcut);
            QVERIFY(keys[i]->isEnabled());
            QCOMPARE(keys[i]->parent(), &form());
        }
    }

    void windowShortcutDispatch_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("startsRunning");
        QTest::addColumn<bool>("endsRunning");
        QTest::addColumn<int>("saveDialogs");
        QTest::addColumn<int>("openDialogs");
        // These are the same cases as for the grabbed keys, but given as real key codes, because
        // here the key goes through Qt's own shortcut handling.
        QTest::newRow("Ctrl+T starts") << int(Qt::Key_T) << false << true << 0 << 0;
        QTest::newRow("Ctrl+P stops") << int(Qt::Key_P) << true << false << 0 << 0;
        QTest::newRow("Ctrl+S asks where to save") << int(Qt::Key_S) << true << true << 1 << 0;
        QTest::newRow("Ctrl+O asks what to import") << int(Qt::Key_O) << true << true << 0 << 1;
        QTest::newRow("Ctrl+X is no command") << int(Qt::Key_X) << true << true << 0 << 0;
    }
    void windowShortcutDispatch() {
        QFETCH(int, key);
        QFETCH(bool, startsRunning);
        QFETCH(bool, endsRunning);
        QFETCH(int, saveDialogs);
        QFETCH(int, openDialogs);
        setSystemWideKeys(false);
        makeForm();
        prepare(startsRunning);
        form().activateWindow();
        // Qt delivers window shortcuts only to the active window, so a key sent earlier would be
        // lost.
        QVERIFY(QTest::qWaitForWindowActive(&form()));
        // The key goes to the list and not to the form, so the shortcut has to work with the focus
        // in a child widget.
        QTest::keyClick(form().ListV1, static_cast<Qt::Key>(key), Qt::ControlModifier);
        QTRY_COMPARE(form().running, endsRunning);
        // As with the grabbed keys, queued work gets its turn before the dialogs are counted,
        // since an unchanged run state passes without waiting.
        QTest::qWait(0);
        int saves = 0;
        int opens = 0;
        for (const FileDialogCall &call : m_fileDialogs)
            (call.kind == FileDialogKind::Save ? saves : opens) += 1;
        QCOMPARE(saves, saveDialogs);
        QCOMPARE(opens, openDialogs);
    }

    void aGrabbedKeyActsOnceThroughTheGrabARefusedOneThroughTheWindow() {
        m_refusedHotKeys = {Qt::Key_S};
        makeForm();
        const QList<QShortcut *> keys = shortcuts();
        QCOMPARE(keys.size(), 4);
        // The window's own shortcut is switched off exactly where the grab was granted; otherwise
        // one press could run the command twice.
        QVERIFY(!keys[0]->isEnabled()); // Ctrl+O: grabbed
        QVERIFY(keys[1]->isEnabled());  // Ctrl+S: held by another program, so the window's own
        QVERIFY(!keys[2]->isEnabled());
        QVERIFY(!keys[3]->isEnabled());
        // Pressed in the window, a grabbed key arrives through the grab only: one Start.
        prepare(false);
        form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form()));
        QTest::keyClick(form().ListV1, Qt::Key_T, Qt::ControlModifier);
        // Nothing should happen, so there is no change to wait for. The 50 ms give a wrong start
        // the time to show itself.
        QTest::qWait(50);
        QVERIFY(!form().running);
        // The fake grab does not see keys sent by keyClick, so its side of the press is played
        // here.
        m_hotKeys->press(Tmainform::hotkey_t_ping);
        QTRY_VERIFY(form().running);
    }

    void theAdvancedPageTurnsTheGrabOnAndOff() {
        setSystemWideKeys(false);
        makeForm();
        form().show();
        QVERIFY(!m_hotKeys);
        // No new window is made between the two choices: OK in the dialog has to apply the setting
        // to the running window.
        chooseSystemWideKeys(true);
        QVERIFY(m_hotKeys);
        QCOMPARE(form().hotKeys(), m_hotKeys);
        QCOMPARE(m_hotKeys->claims.size(), 4);
        // All four claims are granted here, so none of the window's shortcuts may stay active
        // beside them.
        for (QShortcut *key : shortcuts())
            QVERIFY(!key->isEnabled());
        QFile file(settingsFolder() + QStringLiteral("/tarnvik setting.ini"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("globalhotkeys=1"));
        // The file is closed so that it can be opened again below and read from the start with the
        // new value.
        file.close();

        // Switching off has to do both halves: release the grab and give the keys back to the
        // window, or they would work nowhere.
        chooseSystemWideKeys(false);
        QVERIFY(m_hotkeysReleased);
        QVERIFY(!form().hotKeys());
        for (QShortcut *key : shortcuts())
            QVERIFY(key->isEnabled());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Unlike the file written by setSystemWideKeys(false), the dialog stores the off state as
        // an explicit 0.
        QVERIFY(file.readAll().contains("globalhotkeys=0"));
        // A new window keeps the choice.
        makeForm();
        QVERIFY(!m_hotKeys);
    }
};

// The .moc file below holds the generated code for the Q_OBJECT class of this source file,
// including the slots that Qt Test finds and runs by name.
QTEST_MAIN(TrayTest)
#include "tray_test.moc"
