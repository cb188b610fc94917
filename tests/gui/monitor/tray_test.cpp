// The tray icon, the system commands and the global hot keys of the main window. Monitoring
// runs on 127.0.0.1 only; the hot keys are a fake that records claims and presses keys.

#include "tests/gui/monitor/guitestbase.h"

#include "engine/global_unit.h"
#include "shell/topfm.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QWindow>

class TrayTest : public GuiTestBase {
    Q_OBJECT

    // Shown, with a loopback row, monitoring as `running` says.
    void prepare(bool running) {
        addRows({QStringLiteral("127.0.0.1")});
        form().pingbtnClick();
        QVERIFY(form().running);
        if (!running)
            form().stopbtnClick();
        QCOMPARE(form().running, running);
        form().show();
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() {
        golbal().mailset = Tmailsetting{};
        makeForm();
    }
    void cleanup() {
        dropForm();
        m_refusedHotKeys.clear();
    }

    void trayMenuHoldsPingStopAndExit() {
        const QList<QAction *> items = form().popmu1->actions();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0]->text(), QStringLiteral("Ping"));
        QCOMPARE(items[0]->objectName(), QStringLiteral("stop2"));
        QCOMPARE(items[1]->text(), QStringLiteral("Stop"));
        QCOMPARE(items[1]->objectName(), QStringLiteral("s1"));
        QVERIFY(items[2]->isSeparator());
        QCOMPARE(items[3]->text(), QStringLiteral("Exit"));
        QCOMPARE(items[3]->objectName(), QStringLiteral("Exit1"));
        QCOMPARE(form().traydata->contextMenu(), form().popmu1);
    }

    void minimizeHidesIntoTheTrayWithTheRunStateColour_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("icon");
        QTest::newRow("running: green") << true << "GREENICO";
        QTest::newRow("stopped: red") << false << "REDICO";
    }
    void minimizeHidesIntoTheTrayWithTheRunStateColour() {
        QFETCH(bool, running);
        QFETCH(QString, icon);
        prepare(running);
        QVERIFY(!form().traydata->isVisible());
        form().WMSysCommand(syscommand::minimize);
        QVERIFY(!form().isVisible());
        QVERIFY(form().traydata->isVisible());
        QCOMPARE(form().trayiconname(), icon);
        QCOMPARE(form().traydata->toolTip(), QStringLiteral("Tarnvik"));
        QVERIFY(!form().traydata->icon().isNull());
    }

    void minimizedStateFromTheWindowSystemGoesToTheTray() {
        prepare(true);
        form().setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!form().isVisible());
        QVERIFY(form().traydata->isVisible());
        form().WMTrayIcon(QSystemTrayIcon::Trigger);
        QVERIFY(form().isVisible());
        QVERIFY(!(form().windowState() & Qt::WindowMinimized));
    }

    void leftPressRestoresAndRemovesTheIcon_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("restored");
        QTest::newRow("left press") << int(QSystemTrayIcon::Trigger) << true;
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
        form().s1->trigger();
        QVERIFY(!form().running);
        QCOMPARE(form().trayiconname(), QStringLiteral("REDICO"));
        form().stop2->trigger();
        QVERIFY(form().running);
        QCOMPARE(form().trayiconname(), QStringLiteral("GREENICO"));
    }

    void trayPingWithAnEmptyListStaysRed() {
        form().show();
        form().WMSysCommand(syscommand::minimize);
        form().stop2->trigger();
        QVERIFY(!form().running);
        QCOMPARE(form().trayiconname(), QStringLiteral("REDICO"));
    }

    void trayExitEndsWithoutAReportWhateverTheSetting() {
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
        QVERIFY(m_hotkeys);
        QCOMPARE(m_hotkeys->claims.size(), 4);
        const int ids[] = {Tmainform::hotkey_o_open, Tmainform::hotkey_s_save, Tmainform::hotkey_t_ping,
                           Tmainform::hotkey_t_stop};
        const int keys[] = {Qt::Key_O, Qt::Key_S, Qt::Key_T, Qt::Key_P};
        QSet<int> distinct;
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(m_hotkeys->claims[i].id, ids[i]);
            QCOMPARE(m_hotkeys->claims[i].key, keys[i]);
            QCOMPARE(m_hotkeys->claims[i].modifiers, Qt::KeyboardModifiers(Qt::ControlModifier));
            distinct.insert(ids[i]);
        }
        QCOMPARE(distinct.size(), 4);
    }

    void aRefusedHotKeyIsSkippedSilently() {
        m_refusedHotKeys = {Qt::Key_S};
        makeForm();
        QCOMPARE(m_hotkeys->claims.size(), 4);
        QVERIFY(!m_hotkeys->claims[1].granted);
        QVERIFY(m_hotkeys->claims[3].granted);
        QVERIFY(m_notices.isEmpty());
    }

    void hotKeysAreReleasedWithTheWindow() {
        QVERIFY(m_hotkeys);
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
        m_hotkeys->press(id);
        QTRY_COMPARE(form().running, endsRunning);
        QTest::qWait(0);
        int saves = 0;
        int opens = 0;
        for (const FileDialogCall &call : m_fileDialogs)
            (call.kind == FileDialogKind::Save ? saves : opens) += 1;
        QCOMPARE(saves, saveDialogs);
        QCOMPARE(opens, openDialogs);
        QCOMPARE(form().trayiconname(), endsRunning ? QStringLiteral("GREENICO") : QStringLiteral("REDICO"));
        QVERIFY(!form().isVisible());
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
