// The mini window: its place, size and window flags, its menu and what each item does, the
// double click that hides and shows the main window, dragging and Exit.

#include "tests/gui/monitor/guitestbase.h"

#include "engine/global_unit.h"
#include "shell/topfm.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

// Drives the small always-on-top square with synthetic mouse events and its own menu actions, then
// checks what happens to the square, the main window, the tray icon and the address list. The
// engine is started once, while each test gets a new main window from init and reaches the square
// through that window's topForm. The global flag mainhidden ties the two windows together: a
// double click on the square flips it, and the tray colour test depends on it. Questions, file
// dialogs, notices and mails are read back from the base class's recorded lists.
class MiniWindowTest : public GuiTestBase {
    Q_OBJECT

    Ttopform &mini() { return *form().topForm(); }

private slots:
    void initTestCase() { startEngine(); }
    void init() {
        // The mail settings are global and outlive a window, so they are reset before each one is
        // built; otherwise the values set by the Exit test could reach a later test.
        golbal().mailset = Tmailsetting{};
        makeForm();
        QVERIFY(form().topForm());
    }
    void cleanup() { dropForm(); }

    void standsNearTheBottomRightCornerAboveTheOthers() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(mini().isVisible());
        // QRect::right() and bottom() give the last pixel inside, hence the + 1. On a 1920 x 1080
        // screen at the origin, right() is 1919 and the square stands at (1770, 930).
        QCOMPARE(mini().pos(), QPoint(screen.right() + 1 - 150, screen.bottom() + 1 - 150));
        QCOMPARE(mini().size(), QSize(33, 33));
        const Qt::WindowFlags flags = mini().windowFlags();
        // Qt's window types share bits, so the whole type field is compared; testing for the Tool
        // bits alone could not rule out a type that contains them.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool); // no task-bar entry
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(!mini().parentWidget()); // stays on screen while the main window is hidden
        QVERIFY(mini().hasPicture());
        QVERIFY(!mainhidden);
    }

    void paintsABlackEdgeAroundThePicture() {
        const QImage shot = mini().grab().toImage();
        QCOMPARE(shot.size(), QSize(33, 33));
        for (const QPoint corner : {QPoint(0, 0), QPoint(32, 0), QPoint(0, 32), QPoint(32, 32)})
            QCOMPARE(QColor(shot.pixel(corner)), QColor(Qt::black));
        // The picture's magenta ground is not drawn.
        for (int y = 1; y < 32; ++y)
            for (int x = 1; x < 32; ++x)
                QVERIFY(QColor(shot.pixel(x, y)) != QColor(255, 0, 255));
    }

    void menuItemsInOrder() {
        const QStringList expected{"ping:Ping",
                                   "stop:Stop",
                                   "N1:-",
                                   "addanaddress1:Add an address",
                                   "addagroup1:Add a group",
                                   "deletelastaddress1:Delete last address",
                                   "deletealladdresses1:Delete all addresses",
                                   "N2:-",
                                   "importaddressfromfile1:Import address from file",
                                   "N3:-",
                                   "exit1:Exit"};
        QStringList actual;
        for (const QAction *item : mini().popmu1->actions())
            actual << item->objectName() + QLatin1Char(':') +
                          (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(actual, expected);
    }

    void doubleClickHidesThenShowsTheMainWindow() {
        form().show();
        QTest::mouseDClick(&mini(), Qt::LeftButton, {}, QPoint(16, 16));
        QVERIFY(mainhidden);
        QVERIFY(!form().isVisible());
        QVERIFY(form().traydata->isVisible());
        QTest::mouseDClick(&mini(), Qt::LeftButton, {}, QPoint(16, 16));
        QVERIFY(!mainhidden);
        QVERIFY(form().isVisible());
        QVERIFY(!form().traydata->isVisible());
    }

    void pingAndStopRefreshTheTrayOnlyWhileTheMiniWindowHidTheMain() {
        addRows({QStringLiteral("127.0.0.1")});
        form().show();
        // Hidden through the window's own minimize: the mini window does not know it.
        form().WMSysCommand(syscommand::minimize);
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
        mini().ping->trigger();
        QVERIFY(form().running);
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
        // Now through the double click: the colour follows.
        mini().leftDoubleClick();
        // The flag flips to true here even though minimize had already hidden the main window.
        QVERIFY(mainhidden);
        mini().stop->trigger();
        QVERIFY(!form().running);
        QCOMPARE(form().trayIconName(), QStringLiteral("REDICO"));
        mini().ping->trigger();
        // This is the telling check: the first ping also started a run but left the icon red,
        // whereas this one, with mainhidden set, turns it green.
        QCOMPARE(form().trayIconName(), QStringLiteral("GREENICO"));
    }

    void pingWithAnEmptyListChangesNothing() {
        mini().ping->trigger();
        QVERIFY(!form().running);
        // Catches a run that started and ended at once, which the running flag alone would miss.
        QCOMPARE(form().threadSetsCreated(), 0);
    }

    void deleteLastAddressRemovesOnlyASingleSelectedRow_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("none selected") << QList<int>{} << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
        QTest::newRow("two selected") << QList<int>{0, 2} << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
        // Row 0 goes and the last row stays, so the item acts on the selection and not on the
        // list's end.
        QTest::newRow("the first selected") << QList<int>{0} << QStringList{"10.0.0.2", "10.0.0.3"};
    }
    void deleteLastAddressRemovesOnlyASingleSelectedRow() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, left);
        addRows({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")});
        selectRows(selected);
        mini().deletelastaddress1->trigger();
        QCOMPARE(captions(), left);
    }

    void deleteAllAndImport() {
        // A single row is cleared without a question, so no answer is queued.
        addRows({QStringLiteral("10.0.0.1")});
        mini().deletealladdresses1->trigger();
        QCOMPARE(rowCount(), 0);
        mini().importaddressfromfile1->trigger();
        QCOMPARE(m_fileDialogs.size(), 1);
        QCOMPARE(m_fileDialogs.front().kind, FileDialogKind::Open);
    }

    void leftDragMovesTheSquare() {
        const QPoint start = mini().pos();
        QTest::mousePress(&mini(), Qt::LeftButton, {}, QPoint(5, 5));
        // The global position carries the drag. With the square at (1770, 930) the pointer goes to
        // (1735, 905); less the (5, 5) grip, the square lands on (1730, 900).
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(start + QPoint(5 - 40, 5 - 30)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&mini(), &move);
        QTest::mouseRelease(&mini(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(mini().pos(), start - QPoint(40, 30));
    }

    void rightPressOpensTheMenu() {
        QTest::mousePress(&mini(), Qt::RightButton, {}, QPoint(5, 5));
        QTRY_VERIFY(mini().popmu1->isVisible());
        // An open popup grabs mouse and keyboard input, so it is closed before the window is
        // dropped.
        mini().popmu1->hide();
    }

    void exitHidesTheSquareAndRunsTheClosePath() {
        // Set after the window was built, so the mail checked below must carry the settings as
        // they stand at Exit.
        golbal().mailset.sendsetting = "Error code";
        golbal().mailset.emailtext = "stored";
        form().show();
        mini().exit1->trigger();
        QVERIFY(!mini().isVisible());
        QTRY_VERIFY(!form().isVisible());
        // The result box comes once the delivery's thread is done; only then is the mail read.
        QTRY_COMPARE(m_notices.size(), 1);
        QCOMPARE(m_mails.size(), 1);
        QCOMPARE(m_mails.front().emailtext, std::string("stored"));
        QCOMPARE(m_notices.front().second, QStringLiteral("Successfully delivered"));
    }
};

QTEST_MAIN(MiniWindowTest)
#include "miniwindow_test.moc"
