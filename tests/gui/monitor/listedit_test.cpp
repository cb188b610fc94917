// Editing the address list from the main window: removals, the commands behind menu items and
// tool-bar buttons, the right-click menus, the two add dialogs and address files. Lists that
// are monitored hold loopback entries only; 10.x entries are only ever text.

#include "tests/gui/monitor/guitestbase.h"

#include "monitor/hosttablemodel.h"

#include "monitor/monitorthreads.h"
#include "shell/addmore.h"
#include "shell/addone.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>

namespace {

// Row k of a list cut from this holds 127.0.0.(k+1), which is how the row numbers below map to the
// addresses expected to be left.
const QStringList five{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

// Runs `answer` on the modal dialog as soon as it is open.
void whenModal(std::function<void(QWidget *)> answer) {
    // Call this before the code that opens the dialog: that call returns only once the dialog is
    // closed, so the answer has to come from the dialog's own event loop. The timer repeats
    // because the dialog may not be up at the first tick.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            // Stopped first, so that no further tick answers again while the dialog is closing.
            // The timer is deleted later, not here, because this lambda and its captured `answer`
            // belong to the timer's connection and are still in use.
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

// `field` is the object name of a line edit at any depth inside the dialog. The text replaces what
// the dialog had filled in.
void type(QWidget *dialog, const char *field, const QString &text) {
    auto *edit = dialog->findChild<QLineEdit *>(QString::fromLatin1(field));
    QVERIFY(edit);
    edit->setText(text);
}

// click() runs the connected slots before it returns, so the dialog may already be closing when
// this comes back.
void press(QWidget *dialog, const char *button) {
    auto *b = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
    QVERIFY(b);
    b->click();
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row starts with a new window and an
// empty list, while the engine is started once for the whole class.
class ListEditTest : public GuiTestBase {
    Q_OBJECT

    void command(const QString &name) {
        Tmainform &f = form();
        // The four method names are tried first and call the window directly; other names are
        // looked up as a QAction, then as a QToolButton. One data column can so name either an
        // operation or a control. An unknown name fails the test instead of passing as "nothing
        // happened".
        if (name == "removeone")
            f.removeone();
        else if (name == "removeselected")
            f.removeselected();
        else if (name == "dsClick")
            f.dsClick();
        else if (name == "clearaddresses")
            f.clearaddresses();
        else if (auto *action = f.findChild<QAction *>(name))
            action->trigger();
        else if (auto *button = f.findChild<QToolButton *>(name))
            button->click();
        else
            QFAIL(qPrintable("no command " + name));
    }

private slots:
    void initTestCase() { startEngine(); }
    void init() { makeForm(); }
    void cleanup() { dropForm(); }

    void removals_data() {
        QTest::addColumn<QString>("command");
        // Row numbers as they stand before the command, counted from 0.
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("running"); // afterwards; every case starts a run first

        QTest::newRow("removeone with one selected")
            << "removeone" << QList<int>{1} << 5 << QStringList{"127.0.0.1", "127.0.0.3", "127.0.0.4", "127.0.0.5"}
            << true;
        // removeone acts on exactly one selected row; two or none leave the list alone.
        QTest::newRow("removeone with two selected does nothing")
            << "removeone" << QList<int>{1, 3} << 5 << five << true;
        QTest::newRow("removeone with none selected does nothing") << "removeone" << QList<int>{} << 5 << five << true;
        // Emptying the list this way keeps the run going, unlike removeselected and dsClick below,
        // which halt it when the last row goes.
        QTest::newRow("removeone of the only row leaves an empty run")
            << "removeone" << QList<int>{0} << 1 << QStringList{} << true;
        // The numbers are out of order on purpose. Removed one by one from the shrinking list, 4,
        // 0, 2 would take .5, .1 and then .4, leaving .2 and .3; the right result is .2 and .4.
        QTest::newRow("removeselected removes the selected rows")
            << "removeselected" << QList<int>{4, 0, 2} << 5 << QStringList{"127.0.0.2", "127.0.0.4"} << true;
        QTest::newRow("removeselected with every row selected clears and halts")
            << "removeselected" << QList<int>{0, 1, 2} << 3 << QStringList{} << false;
        QTest::newRow("removeselected with none selected does nothing")
            << "removeselected" << QList<int>{} << 5 << five << true;
        // Row 0 is selected, yet the last row goes: dsClick does not look at the selection.
        QTest::newRow("dsClick on three rows removes the third")
            << "dsClick" << QList<int>{0} << 3 << QStringList{"127.0.0.1", "127.0.0.2"} << true;
        QTest::newRow("dsClick on two rows removes the second")
            << "dsClick" << QList<int>{} << 2 << QStringList{"127.0.0.1"} << true;
        QTest::newRow("dsClick on one row clears and halts")
            << "dsClick" << QList<int>{0} << 1 << QStringList{} << false;
        QTest::newRow("clearaddresses halts") << "clearaddresses" << QList<int>{} << 5 << QStringList{} << false;
    }
    void removals() {
        QFETCH(QString, command);
        QFETCH(QList<int>, selected);
        QFETCH(int, rows);
        QFETCH(QStringList, left);
        QFETCH(bool, running);

        // The rows go in before the run starts, so that the command meets a list already being
        // monitored.
        addRows(five.mid(0, rows));
        form().pingbtnClick();
        QVERIFY(form().running);
        selectRows(selected);
        // `this->` is needed because the fetched QString of the same name hides the method.
        this->command(command);
        QCOMPARE(captions(), left);
        QCOMPARE(form().running, running);
        // `created` stays true after a halt as well; only `running` tells the two states apart.
        QVERIFY(form().created);
        QCOMPARE(form().statusPicture(), running ? QStringLiteral("GREENBMP") : QStringLiteral("REDBMP"));
        // A halt pauses the send thread, and the picture and the thread must agree with `running`.
        QCOMPARE(form().sendThread()->paused(), !running);
    }

    // Which operation each menu item and tool-bar button runs; nothing is monitored here.
    void commandsOfControls_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("left");
        const QStringList three{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
        // Same wording as the tool-bar button below but another operation: this one removes any
        // number of selected rows, while one_outBtn does nothing unless exactly one is selected.
        QTest::newRow("Edit > Delete an address removes the selected rows")
            << "deleteanaddress1" << QList<int>{0, 2} << QStringList{"10.0.0.2"};
        QTest::newRow("Edit > Delete addresses clears") << "deleteaddresses1" << QList<int>{0} << QStringList{};
        QTest::newRow("Edit > Clear all addresses clears") << "clearalladdress1" << QList<int>{} << QStringList{};
        QTest::newRow("tool bar Delete an address removes the one selected")
            << "one_outBtn" << QList<int>{1} << QStringList{"10.0.0.1", "10.0.0.3"};
        QTest::newRow("tool bar Delete an address with two selected does nothing")
            << "one_outBtn" << QList<int>{0, 1} << three;
        QTest::newRow("tool bar Delete all address clears") << "More_outBtn" << QList<int>{1} << QStringList{};
        QTest::newRow("Delete last address removes the last")
            << "ds" << QList<int>{0} << QStringList{"10.0.0.1", "10.0.0.2"};
        QTest::newRow("Delete selected address(es)")
            << "Detele1" << QList<int>{1} << QStringList{"10.0.0.1", "10.0.0.3"};
        QTest::newRow("no-selection menu Delete all address clears")
            << "deletealladdress2" << QList<int>{} << QStringList{};
        // Despite its caption, this entry clears the whole list, just like the one above it.
        QTest::newRow("no-selection menu Delete an address clears")
            << "deleteanaddress2" << QList<int>{} << QStringList{};
    }
    void commandsOfControls() {
        QFETCH(QString, control);
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, left);
        addRows({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
        selectRows(selected);
        command(control);
        QCOMPARE(captions(), left);
        // Editing an idle list must not start a run.
        QVERIFY(!form().created);
    }

    void rightClickMenus_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QString>("menu"); // empty: none opens
        QTest::newRow("rows selected") << QList<int>{1} << Qt::RightButton << "pmselected";
        QTest::newRow("every row selected") << QList<int>{0, 1, 2} << Qt::RightButton << "pmselected";
        QTest::newRow("nothing selected") << QList<int>{} << Qt::RightButton << "pmnone";
        // A row is selected here, so a handler that ignored which button was pressed would open
        // pmselected and fail.
        QTest::newRow("left button opens nothing") << QList<int>{1} << Qt::LeftButton << "";
    }
    void rightClickMenus() {
        QFETCH(QList<int>, selected);
        QFETCH(Qt::MouseButton, button);
        QFETCH(QString, menu);
        form().show();
        // The viewport height used for the press below is dependable only after the window has
        // been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        addRows({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
        selectRows(selected);
        QWidget *viewport = form().ListV1->viewport();
        // Aimed 10 pixels above the bottom edge, away from the rows at the top. Only a press is
        // sent, since the menu is expected to open on the press and not on the release.
        QTest::mousePress(viewport, button, Qt::NoModifier, QPoint(40, viewport->height() - 10));
        if (menu.isEmpty()) {
            // That something does not open cannot be waited for, so a late menu gets 50 ms to show
            // up.
            QTest::qWait(50);
            QVERIFY(!form().pmselected->isVisible());
            QVERIFY(!form().pmnone->isVisible());
            QTest::mouseRelease(viewport, button, Qt::NoModifier, QPoint(40, viewport->height() - 10));
            return;
        }
        auto *shown = form().findChild<QMenu *>(menu);
        // Retried with events running, because the menu may appear after the press has returned.
        QTRY_VERIFY(shown->isVisible());
        QVERIFY(!(shown == form().pmselected ? form().pmnone : form().pmselected)->isVisible());
        shown->hide();
        // The press opened a menu and changed no selection.
        QCOMPARE(static_cast<int>(selectedListRows(form().ListV1).size()), selected.size());
    }

    void addAnAddress() {
        // The same address as the one typed below, to show that duplicates are kept.
        addRows({"10.0.0.1"});
        whenModal([](QWidget *dialog) {
            QVERIFY(qobject_cast<Taddonefm *>(dialog));
            type(dialog, "Edit1", QStringLiteral("10.0.0.1"));
            press(dialog, "Button1");
        });
        form().addaddress();
        // Appended after the rows there, duplicates allowed, with three empty cells.
        QCOMPARE(captions(), (QStringList{"10.0.0.1", "10.0.0.1"}));
        QCOMPARE(cells(1), (QStringList{"", "", ""}));
        // The dialog was released when it closed.
        QTRY_VERIFY(form().findChildren<Taddonefm *>().isEmpty());
    }

    void cancelAddsNothing() {
        // A usable address is typed before cancelling, so the empty list is due to Button2 and not
        // to empty input.
        whenModal([](QWidget *dialog) {
            type(dialog, "Edit1", QStringLiteral("10.0.0.1"));
            press(dialog, "Button2");
        });
        form().addaddress();
        QCOMPARE(rowCount(), 0);
        QTRY_VERIFY(form().findChildren<Taddonefm *>().isEmpty());
    }

    void addAGroup() {
        // The prefix is set on the class, not on a dialog, so it has to be in place before
        // addgroup() creates one.
        Taddmorefm::setIpprefix("10.0.0.");
        whenModal([](QWidget *dialog) {
            QVERIFY(qobject_cast<Taddmorefm *>(dialog));
            type(dialog, "Edit1", QStringLiteral("10.0.0.9"));
            type(dialog, "Edit2", QStringLiteral("10.0.0.3"));
            press(dialog, "Button1");
        });
        form().addgroup();
        QStringList expected;
        for (int k = 3; k <= 9; ++k)
            expected << QStringLiteral("10.0.0.%1").arg(k);
        QCOMPARE(captions(), expected);
        QVERIFY(!form().created);
        QTRY_VERIFY(form().findChildren<Taddmorefm *>().isEmpty());
    }

    // The tool-bar and menu commands open the same dialogs.
    void dialogsFromControls_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("tool bar Add an address") << "One_inBtn"
                                                 << "Taddonefm";
        QTest::newRow("tool bar Add a group") << "more_inBtn"
                                              << "Taddmorefm";
        QTest::newRow("Edit > Add an address") << "add1"
                                               << "Taddonefm";
        QTest::newRow("Edit > Add a group") << "addaddresses1"
                                            << "Taddmorefm";
        QTest::newRow("no-selection menu Add an address") << "addaaddress1"
                                                          << "Taddonefm";
        QTest::newRow("no-selection menu Add a group") << "addmore1"
                                                       << "Taddmorefm";
    }
    void dialogsFromControls() {
        QFETCH(QString, control);
        QFETCH(QString, dialog);
        QString opened;
        // Capturing `opened` by reference works because command() returns only after the dialog
        // has closed.
        whenModal([&opened](QWidget *modal) {
            opened = QString::fromLatin1(modal->metaObject()->className());
            press(modal, "Button2");
        });
        command(control);
        // If no dialog opened, `opened` is still empty and this fails.
        QCOMPARE(opened, dialog);
        QCOMPARE(rowCount(), 0);
    }

    void loadAddressFile() {
        const QString path = settingsFolder() + QStringLiteral("/list.spl");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("10.0.0.1_   TTL 128 Timeout 15  return data length:   32  \r\r\n"
                   "no underscore here\r\n"
                   "_leading underscore\n"
                   "host_name_with_underscores\r"
                   "10.0.0.2_   TTL  Timeout TimeOut    \r\r\n");
        // Closed first, so that the buffered text is on disk when the window reads it.
        file.close();
        addRows({"10.0.0.9"});
        form().loadaddressfile(path);
        QCOMPARE(captions(), (QStringList{"10.0.0.9", "10.0.0.1", "host", "10.0.0.2"}));
        // The TTL and timeout text in the file is not carried over into the cells.
        for (int i = 0; i < rowCount(); ++i)
            QCOMPARE(cells(i), (QStringList{"", "", ""}));
        // A file that does not exist adds nothing and leaves the four rows in place.
        form().loadaddressfile(settingsFolder() + QStringLiteral("/missing.spl"));
        QCOMPARE(rowCount(), 4);
        QVERIFY(!form().created);
    }
};

QTEST_MAIN(ListEditTest)
#include "listedit_test.moc"
