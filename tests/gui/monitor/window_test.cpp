// The main window as it is laid out and painted, and the start-up steps that fill it.

#include "tests/gui/monitor/guitestbase.h"

#include "monitor/hosttablemodel.h"
#include "tests/gui/support/guisupport.h"

#include "engine/global_unit.h"
#include "engine/hosthistory.h"
#include "monitor/statcolumns.h"
#include "platform/icmp_socket.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace {

// A menu's items in order; "-" stands for a separator.
QStringList itemTexts(const QMenu *menu) {
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : shownText(action->text()));
    return texts;
}

// Separators are left out, so this list is shorter than the one from itemTexts: the Edit menu
// gives 11 texts, 4 of them "-", but 7 names. The two lists therefore can't be matched index by
// index.
QStringList itemNames(const QMenu *menu) {
    QStringList names;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            names << action->objectName();
    return names;
}

// The control that Tab moves to from `from`.
QWidget *nextTabStop(QWidget *from) {
    // The focus chain is a ring, so the walk ends at the latest when it is back at `from`, which
    // is then returned itself.
    QWidget *next = from->nextInFocusChain();
    // A widget counts when its policy has the TabFocus bit. Qt::StrongFocus contains that bit and
    // stops the walk, while Qt::ClickFocus and Qt::NoFocus are passed over. Visibility and enabled
    // state are not looked at.
    while (next != from && (next->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
        next = next->nextInFocusChain();
    return next;
}

} // namespace

class WindowTest : public GuiTestBase {
    Q_OBJECT

    QString writeList(const QString &name, const QByteArray &content) {
        // Returns the full path of the written file, or an empty string if the file can't be
        // opened for writing.
        const QString path = settingsFolder() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // No explicit close is needed: the QFile goes out of scope on return, which flushes and
        // closes it, so the content is on disk before the caller uses the path.
        file.write(content);
        return path;
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() {
        makeForm();
        // The interval is global and some tests change it (to 12, 4 or 0), so it is put back for
        // each test. This has to follow makeForm(), because creating a form reads the settings and
        // can overwrite the value, as settingsAreLoaded() shows.
        golbal().interval = 3;
    }
    void cleanup() { dropForm(); }

    void window() {
        Tmainform &f = form();
        QCOMPARE(f.windowTitle(), QStringLiteral("Tarnvik"));
        QCOMPARE(f.size(), QSize(593, 621));
        QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(f.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(f.windowFlags() & Qt::WindowSystemMenuHint);
        QCOMPARE(f.StatusBar1->height(), 26);
        // The notice may hold text just on a machine where the process gets no ICMP access at all;
        // with access it has to be empty.
        QVERIFY(f.icmpNotice->text().isEmpty() || platform::icmpAccess().mode == platform::IcmpMode::None);
    }

    void mainMenu() {
        QStringList titles;
        for (const QAction *action : form().menuBar()->actions())
            titles << shownText(action->text());
        // Order counts here as well as wording, since QCOMPARE on two string lists compares them
        // position by position.
        QCOMPARE(titles, (QStringList{"File", "Edit", "Run", "Setting", "Help"}));
        // "Setting" runs at once: it has no submenu.
        QVERIFY(!form().help1->menu());
    }

    // Each row gives a menu's object name, its captions with "-" for separators, and the object
    // names of its entries in the same order without the separators.
    void menus_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("File") << "File1"
                              << QStringList{"Import address from file", "Save address log", "Export CSV...",
                                             "Events...", "Export history CSV..."}
                              << QStringList{"OPen1", "save1", "exportcsv1", "events1", "exporthistory1"};
        QTest::newRow("Edit") << "Edit1"
                              << QStringList{"Add an address",    "Add a group",      "-", "Import from file",    "-",
                                             "Delete an address", "Delete addresses", "-", "Clear all addresses", "-",
                                             "Undo clear"}
                              << QStringList{"add1",
                                             "addaddresses1",
                                             "importfromfile1",
                                             "deleteanaddress1",
                                             "deleteaddresses1",
                                             "clearalladdress1",
                                             "undoclear1"};
        // The comparison is exact, so the blank at the end of "Start " and "Stop " is part of the
        // expected caption, as it is in "IP Tracert " below.
        QTest::newRow("Run") << "Run1" << QStringList{"Start ", "Stop ", "-", "Auto start"}
                             << QStringList{"start1", "stop1", "Autorun1"};
        QTest::newRow("Help") << "Help2" << QStringList{"How to use ?", "-", "About Tarnvik"}
                              << QStringList{"howtouse1", "AboutTarnvik1"};
        // The list has two context menus. listKeys() checks which of them opens: pmselected when
        // rows are selected, pmnone when none are.
        QTest::newRow("list, rows selected")
            << "pmselected"
            << QStringList{"Delete last address",
                           "Delete selected address(es)",
                           "-",
                           "Save address log",
                           "-",
                           "More detail info...",
                           "IP Tracert ",
                           "Graph"}
            << QStringList{"ds", "Detele1", "savelog1", "moredetailinfo1", "IP1", "graph1"};
        QTest::newRow("list, nothing selected")
            << "pmnone" << QStringList{"Add an address",          "Add a group",       "-",
                                       "Delete all address",      "Delete an address", "-",
                                       "Import address from file"}
            << QStringList{"addaaddress1", "addmore1", "deletealladdress2", "deleteanaddress2",
                           "importaddressfromfile2"};
    }
    void menus() {
        QFETCH(QString, menu);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, names);
        // The lookup goes by object name and gives null if the form has no such menu, so the check
        // after it has to come before the menu is read.
        const auto *found = form().findChild<QMenu *>(menu);
        QVERIFY(found);
        QCOMPARE(itemTexts(found), texts);
        QCOMPARE(itemNames(found), names);
    }

    // Each entry of a menu has a letter of its own there: Alt and a title's letter open that
    // menu, and in an open menu one letter runs one entry.
    void mnemonics_data() {
        QTest::addColumn<QString>("menu");
        for (const char *menu : {"MainMenu1", "File1", "Edit1", "Run1", "Help2", "pmselected", "pmnone", "popmu1"})
            QTest::newRow(menu) << QString::fromLatin1(menu);
    }
    void mnemonics() {
        QFETCH(QString, menu);
        // The tray icon's menu shares its name with the mini window's.
        const QWidget *found = menu == QStringLiteral("popmu1") ? form().popmu1 : form().findChild<QWidget *>(menu);
        // The lookup asks for a QWidget rather than a QMenu because actions() belongs to QWidget,
        // which lets the same loop serve a menu bar and a popup menu.
        QVERIFY(found);
        // Collects the letters seen so far in this menu. After entries with the letters A and G it
        // holds "AG", and a further entry with A fails. It starts empty for each menu, so two
        // different menus may use the same letter.
        QString keys;
        for (const QAction *action : found->actions()) {
            if (action->isSeparator())
                continue;
            const QChar key = mnemonicOf(action->text());
            QVERIFY2(!key.isNull(), qPrintable(action->text() + QStringLiteral(": no letter")));
            QVERIFY2(!keys.contains(key), qPrintable(action->text() + QStringLiteral(": its letter is taken")));
            keys += key;
        }
    }

    // Keys on the list: Enter opens the single selected row's details, the menu key and
    // Shift+F10 the list's menu for the selection; F10 anywhere opens the first menu.
    void listKeys_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("opens"); // a menu's name, "details", or empty for nothing
        QTest::newRow("Enter on one row") << QList<int>{1} << int(Qt::Key_Return) << 0 << "details";
        QTest::newRow("keypad Enter on one row")
            << QList<int>{0} << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "details";
        QTest::newRow("Enter on two rows") << QList<int>{0, 1} << int(Qt::Key_Return) << 0 << QString();
        QTest::newRow("Enter on no row") << QList<int>{} << int(Qt::Key_Return) << 0 << QString();
        QTest::newRow("menu key, a row selected") << QList<int>{1} << int(Qt::Key_Menu) << 0 << "pmselected";
        QTest::newRow("menu key, none selected") << QList<int>{} << int(Qt::Key_Menu) << 0 << "pmnone";
        QTest::newRow("Shift+F10, rows selected")
            << QList<int>{0, 1} << int(Qt::Key_F10) << int(Qt::ShiftModifier) << "pmselected";
        QTest::newRow("Shift+F10, none selected")
            << QList<int>{} << int(Qt::Key_F10) << int(Qt::ShiftModifier) << "pmnone";
        QTest::newRow("F10") << QList<int>{0} << int(Qt::Key_F10) << 0 << "File1";
    }
    void listKeys() {
        QFETCH(QList<int>, selected);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, opens);
        Tmainform &f = form();
        f.show();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        f.ListV1->setFocus();
        f.ListV1->setCurrentIndex(viewIndexOf(f.ListV1, selected.isEmpty() ? 0 : selected.constLast()));
        selectRows(selected);
        QTest::keyClick(f.ListV1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const QWidget *popup = QApplication::activePopupWidget();
        QCOMPARE(popup ? popup->objectName() : QString(), opens == QStringLiteral("details") ? QString() : opens);
        QCOMPARE(f.detailopen, opens == QStringLiteral("details"));
        if (popup)
            const_cast<QWidget *>(popup)->close();
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->windowTitle() == QStringLiteral("Details") && window->isVisible()) {
                QCOMPARE(opens, QStringLiteral("details"));
                window->close();
            }
    }

    // The status bar counts the hosts by state, and the lamp's tip says what the lamp means.
    void hostSummaryAndLamp() {
        Tmainform &f = form();
        QCOMPARE(f.hostsByState(), QString());
        QVERIFY(f.Image1->toolTip().startsWith(QStringLiteral("Monitoring stopped")) ||
                platform::icmpAccess().mode == platform::IcmpMode::None);
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
        HostHistory &history = f.statColumns()->history();
        history.replied("127.0.0.1", 1.0, 1000);
        history.replied("127.0.0.1", 1.0, 1100);
        for (std::uint32_t tick = 1000; tick < 1400; tick += 100)
            history.unanswered("127.0.0.2", tick);
        history.replied("127.0.0.3", 1.0, 1000);
        history.replied("127.0.0.3", 1.0, 1100);
        history.unresolvable("nowhere.invalid", 1200);
        QCOMPARE(f.hostsByState(), QStringLiteral("2 up \u00b7 1 down \u00b7 1 unresolved"));
        // The bar follows each change of state as it is declared.
        QCOMPARE(f.hostSummary->text(), f.hostsByState());
        // The counts end a few pixels short of the window's right edge, not against it.
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        const QRect text = f.hostSummary->contentsRect();
        const int textRight = f.hostSummary->mapTo(&f, text.topLeft()).x() + text.width();
        QVERIFY2(f.width() - textRight >= 4, qPrintable(QString::number(f.width() - textRight)));
        if (platform::icmpAccess().mode == platform::IcmpMode::None)
            return;
        f.pingbtnClick();
        QVERIFY(f.running);
        QCOMPARE(f.statusPicture(), QStringLiteral("GREENBMP"));
        QCOMPARE(f.Image1->toolTip(),
                 QStringLiteral("Monitoring runs: the hosts are being pinged\nHosts: ") + f.hostsByState());
        QCOMPARE(f.Image1->accessibleName(), QStringLiteral("Monitoring runs: the hosts are being pinged"));
        f.stopbtnClick();
        QCOMPARE(f.statusPicture(), QStringLiteral("REDBMP"));
        QVERIFY(f.Image1->toolTip().startsWith(QStringLiteral("Monitoring stopped: press Ping to start\nHosts: ")));
    }

    void hostSummaryChangesLayOutNothing() {
        Tmainform &f = form();
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QStringList rows;
        for (int i = 1; i <= 12; ++i)
            rows << QStringLiteral("127.0.0.%1").arg(i);
        addRows(rows);
        HostHistory &history = f.statColumns()->history();
        std::uint32_t tick = 1000;
        history.replied("127.0.0.1", 1.0, tick);
        // The first count widens the label; that layout and the repaints are done with.
        QTest::qWait(2 * HostTableModel::flushMs);
        // Any layout in the application, the window's among them.
        struct LayoutCount : QObject {
            int requests = 0;
            bool eventFilter(QObject *, QEvent *event) override {
                requests += event->type() == QEvent::LayoutRequest;
                return false;
            }
        } layouts;
        qApp->installEventFilter(&layouts);
        // Only a text wider than any before widens the label and lays the window out again.
        int widenings = 0;
        for (int i = 2; i <= 9; ++i) {
            const int before = f.hostSummary->maximumWidth();
            history.replied(QStringLiteral("127.0.0.%1").arg(i).toStdString(), 1.0, tick += 10);
            widenings += f.hostSummary->maximumWidth() > before;
            QCoreApplication::processEvents();
        }
        QCOMPARE(f.hostSummary->text(), QStringLiteral("9 up"));
        QVERIFY2(widenings < 8, "every count was wider than the ones before: nothing to tell");
        QCOMPARE(layouts.requests, widenings);
        // A longer text widens the label: it is shown whole, still short of the window's edge.
        for (const char *address : {"127.0.0.10", "127.0.0.11"})
            history.replied(address, 1.0, tick += 10);
        for (int i = 0; i < 3; ++i)
            history.unanswered("127.0.0.12", tick += 10);
        QCOMPARE(f.hostSummary->text(), QStringLiteral("11 up \u00b7 1 down"));
        const auto margin = [&f] {
            return f.width() - f.hostSummary->mapTo(&f, QPoint(f.hostSummary->contentsRect().right() + 1, 0)).x();
        };
        QTRY_VERIFY2(margin() >= 4 && margin() <= 12, qPrintable(QString::number(margin())));
        QVERIFY(f.hostSummary->fontMetrics().horizontalAdvance(f.hostSummary->text()) <=
                f.hostSummary->contentsRect().width());
        qApp->removeEventFilter(&layouts);
        // The replies of one batch change the counts once, at its end, and none is lost.
        f.repliesBegin();
        for (int i = 0; i < 10 && history.state("127.0.0.12") != HostState::Up; ++i)
            history.replied("127.0.0.12", 1.0, tick += 10);
        QCOMPARE(history.state("127.0.0.12"), HostState::Up);
        QCOMPARE(f.hostSummary->text(), QStringLiteral("11 up \u00b7 1 down"));
        f.repliesEnd();
        // Within a second of the counts shown last they follow when the second is over.
        QTRY_COMPARE(f.hostSummary->text(), QStringLiteral("12 up"));
        QElapsedTimer shown;
        shown.start();
        f.repliesBegin();
        for (int i = 0; i < 3; ++i)
            history.unanswered("127.0.0.12", tick += 10);
        f.repliesEnd();
        if (shown.elapsed() < 900)
            QCOMPARE(f.hostSummary->text(), QStringLiteral("12 up"));
        QTRY_COMPARE(f.hostSummary->text(), QStringLiteral("11 up \u00b7 1 down"));
        QVERIFY2(shown.elapsed() >= 900, qPrintable(QString::number(shown.elapsed())));
        // Counts that wait past their second come with the next batch, in its repaint, rather
        // than in a wake of their own: a change within the second, then a batch with none.
        shown.start();
        f.repliesBegin();
        for (int i = 0; i < 10 && history.state("127.0.0.12") != HostState::Up; ++i)
            history.replied("127.0.0.12", 1.0, tick += 10);
        f.repliesEnd();
        if (shown.elapsed() < 900)
            QCOMPARE(f.hostSummary->text(), QStringLiteral("11 up \u00b7 1 down"));
        QTest::qWait(1100 - static_cast<int>(std::min<qint64>(shown.elapsed(), 1100)));
        if (shown.elapsed() < 1400)
            QCOMPARE(f.hostSummary->text(), QStringLiteral("11 up \u00b7 1 down"));
        f.repliesBegin();
        f.repliesEnd();
        QTRY_COMPARE_WITH_TIMEOUT(f.hostSummary->text(), QStringLiteral("12 up"), 200);
    }

    // The counts leave out hosts that left the list, found at the next check, and a check that
    // finds the list as it was still counts what changed meanwhile.
    void countsForgetHostsThatLeaveTheList() {
        Tmainform &f = form();
        addRows({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});
        HostHistory &history = f.statColumns()->history();
        std::uint32_t tick = 1000;
        for (const char *address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
            history.replied(address, 1.0, tick += 10);
        f.checktimeouts();
        QCOMPARE(f.hostsByState(), QStringLiteral("3 up"));
        selectRows({1});
        f.removeselected();
        f.checktimeouts();
        QCOMPARE(f.hostsByState(), QStringLiteral("2 up"));
        // The check is one batch: its counts follow within a second.
        QTRY_COMPARE(f.hostSummary->text(), QStringLiteral("2 up"));
        for (int i = 0; i < 3; ++i)
            history.unanswered("127.0.0.3", tick += 10);
        f.checktimeouts();
        QCOMPARE(f.hostsByState(), QStringLiteral("1 up \u00b7 1 down"));
        // A host added again is counted from its next reply.
        addRows({QStringLiteral("127.0.0.2")});
        f.checktimeouts();
        history.replied("127.0.0.2", 1.0, tick += 10);
        QCOMPARE(f.hostsByState(), QStringLiteral("2 up \u00b7 1 down"));
    }

    void toolBar() {
        Tmainform &f = form();
        QCOMPARE(f.ToolBar1->height(), 34);
        const QList<QPair<QString, QString>> buttons{{"ToolButton1", "Import address from file"},
                                                     {"ToolButton3", "Save address log"},
                                                     {"One_inBtn", "Add an address"},
                                                     {"more_inBtn", "Add a group"},
                                                     {"one_outBtn", "Delete an address"},
                                                     {"More_outBtn", "Delete all address"},
                                                     {"ToolButton13", "About help ...."}};
        // In order: each button, a separator between neighbours, the gap, the status picture.
        const QList<QAction *> items = f.ToolBar1->actions();
        // Seven buttons with six separators between them make 2 * 7 - 1 = 13 items; the gap and
        // the status picture bring it to 15.
        QCOMPARE(items.size(), 2 * buttons.size() - 1 + 2);
        for (int i = 0; i < buttons.size(); ++i) {
            // Button i sits at index 2 * i and the separator after it at 2 * i + 1, so the last
            // button is at 12, the gap at 13 and the picture at 14. The cast gives null if the
            // widget there is not a QToolButton.
            const auto *button = qobject_cast<QToolButton *>(f.ToolBar1->widgetForAction(items[2 * i]));
            QVERIFY(button);
            QCOMPARE(button->objectName(), buttons[i].first);
            QCOMPARE(button->toolTip(), buttons[i].second);
            if (i + 1 < buttons.size())
                QVERIFY(items[2 * i + 1]->isSeparator());
        }
        QCOMPARE(f.ToolBar1->widgetForAction(items[items.size() - 2])->width(), 146);
        // QCOMPARE wants both sides to have the same type, hence the cast of the picture to
        // QWidget.
        QCOMPARE(f.ToolBar1->widgetForAction(items.back()), static_cast<QWidget *>(f.Image1));
        QCOMPARE(f.Image1->size(), QSize(33, 22));
    }

    void pingSettings() {
        Tmainform &f = form();
        QCOMPARE(f.GroupBox1->title(), QStringLiteral("Ping setting"));
        QCOMPARE(f.Panel1->height(), 55);
        QCOMPARE(f.Label1->text(), QStringLiteral("Ping interval"));
        // The form isn't shown in this test, so this is the text the field holds before the first
        // paint; painting() covers how it follows the interval later.
        QCOMPARE(f.Edit2->text(), QStringLiteral("3"));
        QCOMPARE(f.Label2->text(), QStringLiteral("T"));
        QCOMPARE(f.Label2->toolTip(), QStringLiteral("T=100 ms"));
        QCOMPARE(f.pingbtn->text(), QStringLiteral("Ping"));
        QCOMPARE(f.stopbtn->text(), QStringLiteral("Stop"));
        // Tab order: Stop, the interval field, Ping.
        QCOMPARE(nextTabStop(f.stopbtn), static_cast<QWidget *>(f.Edit2));
        QCOMPARE(nextTabStop(f.Edit2), static_cast<QWidget *>(f.pingbtn));
    }

    void addressList() {
        const QTreeView *list = form().ListV1;
        QCOMPARE(list->model()->columnCount(), 4);
        const QStringList headers{"Addresses", "TTL", "Time(ms)", "Bytes"};
        const QList<int> widths{150, 80, 100, 200};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(list->model()->headerData(i, Qt::Horizontal).toString(), headers[i]);
            QCOMPARE(list->columnWidth(i), widths[i]);
        }
        QCOMPARE(list->palette().color(QPalette::Base), QColor(Qt::black));
        QCOMPARE(list->palette().color(QPalette::Text), QColor(0, 255, 0));
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(list->viewport()->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(list->hasMouseTracking());
        QCOMPARE(list->model()->rowCount(), 0);
    }

    // Showing the window paints it: seven 16 x 16 pictures, the interval written back, the
    // picture of the run state; painting again adds no pictures.
    void painting() {
        Tmainform &f = form();
        QVERIFY(f.imageList().empty());
        // Changed after the form was made, so the 12 expected in the field can come just from
        // painting.
        golbal().interval = 12;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Polls instead of comparing once, since the paint that builds the pictures may be handled
        // a little after the window is reported as exposed.
        QTRY_COMPARE(f.imageList().size(), std::size_t(7));
        QCOMPARE(f.Edit2->text(), QStringLiteral("12"));
        QCOMPARE(f.statusPicture(), QStringLiteral("REDBMP"));
        // value(0) gives an invalid size for an icon without any picture, so an empty icon fails
        // the comparison instead of reading past the end of the list.
        for (const QIcon &icon : f.imageList())
            QCOMPARE(icon.availableSizes().value(0), QSize(16, 16));
        QVERIFY(!f.ToolButton13->icon().isNull());
        // The pictures are cut in order from the strip: the last is the strip's right end.
        QImage strip;
        QVERIFY(strip.loadFromData(golbal().toolbarbmp.data(), static_cast<int>(golbal().toolbarbmp.size())));
        // Picture i starts at x = 16 * i, so the last, i = 6, is the 16 pixels from x = 96. Both
        // images are converted to one format first, because QImages of different formats can
        // compare as unequal even when they look the same.
        QCOMPARE(f.imageList()[6].pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 strip.copy(96, 0, 16, 16).convertToFormat(QImage::Format_ARGB32_Premultiplied));

        // Goes through more paints, by showing the window again and by calling FormPaint()
        // directly. Code that appended the pictures on each paint would already hold 14 after the
        // second one.
        for (int i = 0; i < 3; ++i) {
            f.hide();
            f.show();
            QVERIFY(QTest::qWaitForWindowExposed(&f));
            f.FormPaint();
        }
        QCOMPARE(f.imageList().size(), std::size_t(7));
        // Unlike the pictures, the interval is written on later paints too, so a value changed
        // elsewhere reaches the field.
        golbal().interval = 4;
        f.FormPaint();
        QCOMPARE(f.Edit2->text(), QStringLiteral("4"));
    }

    // Typing in the field is not undone by the window repainting behind the caret.
    void typingSurvivesRepaints() {
        Tmainform &f = form();
        f.show();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Edit2->setFocus();
        f.Edit2->clear();
        QTest::keyClicks(f.Edit2, QStringLiteral("57"));
        // repaint() paints at once, for the window and for the field; the wait below leaves time
        // for paints still queued or caused by the blinking caret. A paint that put an older
        // interval into the field would replace the 57.
        f.repaint();
        f.Edit2->repaint();
        QTest::qWait(200);
        QCOMPARE(f.Edit2->text(), QStringLiteral("57"));
    }

    // The command-line step: exactly one argument naming an existing file loads it and the run
    // starts at once; anything else starts empty and idle.
    void commandLine_data() {
        // The two words in capitals are placeholders that commandLine() turns into real paths:
        // LIST into a file it writes, FOLDER into the settings folder.
        QTest::addColumn<QString>("argument"); // "LIST" stands for a list file's path
        QTest::addColumn<int>("count");        // of arguments
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("running");
        QTest::newRow("one list file") << "LIST" << 1 << QStringList{"127.0.0.1", "localhost"} << true;
        QTest::newRow("two arguments") << "LIST" << 2 << QStringList{} << false;
        QTest::newRow("a path that does not exist") << "/nonexistent/list.spl" << 1 << QStringList{} << false;
        QTest::newRow("a folder") << "FOLDER" << 1 << QStringList{} << false;
    }
    void commandLine() {
        QFETCH(QString, argument);
        QFETCH(int, count);
        QFETCH(QStringList, rows);
        QFETCH(bool, running);
        if (argument == "LIST")
            argument =
                writeList("start.spl", "127.0.0.1_   TTL  Timeout     \r\r\nlocalhost_   TTL  Timeout     \r\r\n");
        else if (argument == "FOLDER")
            argument = settingsFolder();
        // The same argument is repeated `count` times. In the row with two arguments both name a
        // file that exists, so it is their number that keeps the list from loading, not a bad
        // path.
        QStringList arguments;
        for (int i = 0; i < count; ++i)
            arguments << argument;
        // Arguments are acted on while a form is being created, so the form from init() is of no
        // use here and a new one is made.
        makeForm(arguments);
        QCOMPARE(captions(), rows);
        QCOMPARE(form().running, running);
        QCOMPARE(form().created, running);
        // When idle the picture's name is still empty, because the form hasn't been painted;
        // painting() shows it turning into REDBMP once the window is shown.
        QCOMPARE(form().statusPicture(), running ? QStringLiteral("GREENBMP") : QString());
    }

    // The settings are read at creation from the file the fixture points at.
    void settingsAreLoaded() {
        const QString path = settingsFolder() + QStringLiteral("/tarnvik setting.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Ping setting]\r\ninterval=7\r\ndatalength=40\r\n");
        // Closed before the form is made, so that buffered data is written out and the reader
        // finds the whole file.
        file.close();
        // Zeroed so that the 7 below can't be a value left from before. A second form is needed
        // because the one from init() was created before the file existed.
        golbal().interval = 0;
        makeForm();
        QCOMPARE(golbal().interval, 7);
        QCOMPARE(golbal().datalength, 40);
        // Removed because each new form reads this file, and one left behind would feed these
        // values to later forms.
        QVERIFY(QFile::remove(path));
    }
};

// QTEST_MAIN sets up a QApplication, which widgets need. The include after it brings in the moc
// output, needed because a class with Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
