/*
 * Drives the Taddmorefm dialog with simulated keys, clicks and clipboard pastes, and checks the
 * control layout, the character filter, the prefix copied from the start field to the end field,
 * and the group of addresses added. Results are read from three places: the entryAdded signal
 * through a QSignalSpy, the notice log, and the dialog's result code and visibility. The prefix is
 * static state of the dialog class, so it is reset before each test row. The tests with a _data
 * twin run once per row of that table. Typing relies on keyboard focus, so those tests first show
 * and activate the dialog.
 */
#include "shell/addmore.h"
#include "tests/gui/shell/dialogtest.h"

#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// addColumn and QFETCH carry values in QVariant, which needs the type known to the meta-type
// system; the two prefix tests have columns of these enum types.
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::FocusReason)

namespace {

QStringList run(const QString &prefix, int first, int last) {
    QStringList rows;
    for (int k = first; k <= last; ++k)
        rows << prefix + QString::number(k);
    return rows;
}

// The spy holds one argument list per emission, in the order they came. Taking the first argument
// of each keeps that order, so comparing with run() also checks that addresses arrive ascending
// and without repeats.
QStringList emitted(const QSignalSpy &spy) {
    QStringList rows;
    for (const auto &arguments : spy)
        rows << arguments.at(0).toString();
    return rows;
}

} // namespace

// The Qt test runner finds the private slots by name: init and cleanup surround each row, and a
// slot named x_data fills the table for x. Because Q_OBJECT stands in a source file, the generated
// moc file has to be included at the end.
class AddmoreTest : public QObject {
    Q_OBJECT

private:
    // Optional, so that init can build a new log for each row and notices from one row can't
    // satisfy or spoil the next.
    std::optional<NoticeLog> m_log;
    // Parent of the dialogs. They are locals of the test functions and are gone before cleanup
    // destroys this widget; an owner destroyed earlier would try to delete children that live on
    // the stack.
    std::optional<QWidget> m_owner;

    // Looks controls up by object name, so a renamed control yields null here and the tests that
    // dereference it crash rather than fail.
    static QLineEdit *field(Taddmorefm &dialog, const QString &name) { return dialog.findChild<QLineEdit *>(name); }
    static QLineEdit *start(Taddmorefm &dialog) { return field(dialog, QStringLiteral("Edit1")); }
    static QLineEdit *end(Taddmorefm &dialog) { return field(dialog, QStringLiteral("Edit2")); }
    static QPushButton *button(Taddmorefm &dialog, const char *name) {
        return dialog.findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Types the start field, tabs to the end field (which takes the prefix) and replaces the
    // end field's text with `endText`.
    static void fillFields(const QString &startText, const QString &endText) {
        // Expects the start field to have focus, as it does in a newly shown dialog. The keys go
        // to whatever widget is focused, not to a named field.
        QTest::keyClicks(QApplication::focusWidget(), startText);
        pressKey(Qt::Key_Tab);
        // Selects the prefix that the Tab just put in, so that the typed text replaces it instead
        // of following it. With an empty endText nothing is typed and the field keeps what it had.
        pressKey(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), endText);
    }

private slots:
    void init() {
        m_log.emplace();
        m_owner.emplace();
        // The prefix outlives the dialogs, so without this reset a row would start with whatever
        // the previous one left behind.
        Taddmorefm::setIpprefix({});
    }
    void cleanup() {
        // Torn down in the reverse order of init, so the log still exists while the owner is
        // destroyed.
        m_owner.reset();
        m_log.reset();
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("group box") << "GroupBox1"
                                   << "Add a group IP between" << QRect(8, 8, 345, 161);
        QTest::newRow("start label") << "Label1"
                                     << "StartIP:" << QRect(4, 36, 49, 13);
        QTest::newRow("start field") << "Edit1" << QString() << QRect(48, 32, 281, 21);
        QTest::newRow("end label") << "Label2"
                                   << "EndIP:" << QRect(8, 88, 49, 13);
        QTest::newRow("end field") << "Edit2" << QString() << QRect(48, 82, 281, 21);
        QTest::newRow("add") << "Button1"
                             << "Add" << QRect(56, 184, 89, 25);
        QTest::newRow("cancel") << "Button2"
                                << "Cancel" << QRect(168, 184, 89, 25);
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        Taddmorefm dialog(&*m_owner);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add a group"));
        QCOMPARE(dialog.size(), QSize(366, 219));
        // Equal minimum and maximum sizes mean the user can't resize the dialog, which the fixed
        // geometries in the table depend on.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        checkControl(dialog, name, caption, geometry);
    }

    void tabOrder() {
        Taddmorefm dialog(&*m_owner);
        QVERIFY(showActive(dialog));
        // The name is compared before Tab is pressed, so the first pass checks the initial focus.
        // Edit1 comes again at the end to prove that the order wraps round from Button2.
        for (const char *next : {"Edit1", "Edit2", "Button1", "Button2", "Edit1"}) {
            QCOMPARE(focusName(), QString::fromLatin1(next));
            pressKey(Qt::Key_Tab);
        }
    }

    void keyFilter_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("selected"); // the field's text before typing, all selected
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("digits and dots pass") << "Edit1" << QString() << "192.168.1.10"
                                              << "192.168.1.10";
        QTest::newRow("letters dropped") << "Edit1" << QString() << "1a2B3z"
                                         << "123";
        QTest::newRow("dash dropped") << "Edit1" << QString() << "1-5"
                                      << "15";
        QTest::newRow("blanks, signs and other marks dropped") << "Edit1" << QString() << " +1,2/_"
                                                               << "12";
        QTest::newRow("letters and dash dropped in the end field") << "Edit2" << QString() << "x-9y"
                                                                   << "9";
        // keyClicks turns \b into a Backspace key press, so this checks that the filter lets an
        // editing key through: 123 loses its last digit and leaves 12.
        QTest::newRow("backspace passes") << "Edit2" << QString() << "123\b"
                                          << "12";
        // A refused key must be stopped before it reaches the field. If it were inserted and then
        // stripped, the selected address would already have been replaced and the field would end
        // up empty.
        QTest::newRow("dropped letter leaves the selection") << "Edit1"
                                                             << "10.0.0.1"
                                                             << "x"
                                                             << "10.0.0.1";
        QTest::newRow("dropped dash leaves the selection") << "Edit2"
                                                           << "10.0.0.1"
                                                           << "-"
                                                           << "10.0.0.1";
        QTest::newRow("digit replaces the selection") << "Edit1"
                                                      << "10.0.0.1"
                                                      << "5"
                                                      << "5";
    }
    void keyFilter() {
        QFETCH(QString, field);
        QFETCH(QString, selected);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Taddmorefm dialog(&*m_owner);
        QVERIFY(showActive(dialog));
        // The fetched local named field hides the static method of the same name, hence the
        // explicit this.
        QLineEdit *edit = this->field(dialog, field);
        edit->setFocus();
        // The text is set before selecting, because setText clears any selection. It also comes
        // after setFocus, so nothing that entering the field may insert is left in the starting
        // text.
        edit->setText(selected);
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), expected);
    }

    void pasteFiltered_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("address kept") << "Edit1"
                                      << "10.0.0.1"
                                      << "10.0.0.1";
        QTest::newRow("letters and dash taken out") << "Edit1"
                                                    << "10.0.0.1-a5"
                                                    << "10.0.0.15";
        QTest::newRow("nothing usable") << "Edit2"
                                        << "host-name"
                                        << "";
        QTest::newRow("line break and blanks taken out") << "Edit2"
                                                         << " 7 \n8"
                                                         << "78";
    }
    void pasteFiltered() {
        QFETCH(QString, field);
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        Taddmorefm dialog(&*m_owner);
        QVERIFY(showActive(dialog));
        QLineEdit *edit = this->field(dialog, field);
        edit->setFocus();
        // The clipboard is shared by the whole application, so the paste test sets it itself in
        // each row instead of relying on earlier content.
        QApplication::clipboard()->setText(pasted);
        pressKey(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), expected);
    }

    void prefixOnEntering_data() {
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("endBefore");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<QString>("endAfter");
        QTest::addColumn<QString>("prefixAfter");
        QTest::newRow("tab into an empty end field") << "192.168.1.10" << QString() << Qt::Key_Tab << "192.168.1."
                                                     << "192.168.1.";
        QTest::newRow("enter into an empty end field") << "10.0.0.1" << QString() << Qt::Key_Return << "10.0.0."
                                                       << "10.0.0.";
        QTest::newRow("old end text replaced") << "10.0.0.1"
                                               << "172.16.5.9" << Qt::Key_Tab << "10.0.0."
                                               << "10.0.0.";
        QTest::newRow("start ending in a dot") << "10.0." << QString() << Qt::Key_Tab << "10.0."
                                               << "10.0.";
        // Without a dot there is no prefix to take, so both the end field's 9 and the stored
        // prefix must stay as they were.
        QTest::newRow("no dot: nothing changes") << "42"
                                                 << "9" << Qt::Key_Tab << "9"
                                                 << "7.7.7.";
    }
    void prefixOnEntering() {
        QFETCH(QString, startText);
        QFETCH(QString, endBefore);
        QFETCH(Qt::Key, key);
        QFETCH(QString, endAfter);
        QFETCH(QString, prefixAfter);
        // A recognisable starting value lets the row without a dot tell "left alone" from
        // "overwritten with an empty prefix".
        Taddmorefm::setIpprefix("7.7.7.");
        Taddmorefm dialog(&*m_owner);
        QVERIFY(showActive(dialog));
        end(dialog)->setText(endBefore);
        QTest::keyClicks(start(dialog), startText);
        pressKey(key);
        QCOMPARE(focusName(), QStringLiteral("Edit2"));
        QCOMPARE(end(dialog)->text(), endAfter);
        QCOMPARE(QString::fromStdString(Taddmorefm::ipprefix()), prefixAfter);
    }

    // Only entering the field takes the prefix: focus that returns with the window or from a
    // menu does not add it a second time.
    void prefixOnlyWhenEntered_data() {
        QTest::addColumn<Qt::FocusReason>("reason");
        QTest::addColumn<QString>("endAfter");
        // QLineEdit selects its whole text when entered by Tab, so the inserted prefix replaces
        // "1.2.". A mouse focus selects nothing and setText left the caret at the end, so the
        // prefix is appended there.
        QTest::newRow("by tab: whole text replaced") << Qt::TabFocusReason << "10.0.0.";
        QTest::newRow("by mouse: inserted at the caret") << Qt::MouseFocusReason << "1.2.10.0.0.";
        QTest::newRow("window activated again") << Qt::ActiveWindowFocusReason << "1.2.";
        QTest::newRow("menu closed") << Qt::PopupFocusReason << "1.2.";
    }
    void prefixOnlyWhenEntered() {
        QFETCH(Qt::FocusReason, reason);
        QFETCH(QString, endAfter);
        Taddmorefm dialog(&*m_owner);
        QVERIFY(showActive(dialog));
        end(dialog)->setText(QStringLiteral("1.2."));
        QTest::keyClicks(start(dialog), QStringLiteral("10.0.0.1"));
        // Passing the reason straight to setFocus imitates a window switch or a closing menu
        // without staging either.
        end(dialog)->setFocus(reason);
        QCOMPARE(end(dialog)->text(), endAfter);
    }

    // Enter in the start field moves on to the end field; Enter in the end field adds.
    void enterMovesOnThenAdds_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void enterMovesOnThenAdds() {
        QFETCH(int, key);
        Taddmorefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddmorefm::entryAdded);
        QVERIFY(showActive(dialog));
        QTest::keyClicks(start(dialog), QStringLiteral("10.0.0.1"));
        pressKey(Qt::Key(key));
        QCOMPARE(focusName(), QStringLiteral("Edit2"));
        QCOMPARE(added.count(), 0);
        QTest::keyClicks(end(dialog), QStringLiteral("3"));
        pressKey(Qt::Key(key));
        QCOMPARE(emitted(added), run(QStringLiteral("10.0.0."), 1, 3));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    void addGroup_data() {
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("endText");
        QTest::addColumn<QStringList>("rows");
        // Both ends belong to the group, so 10 to 20 makes eleven rows and not ten.
        QTest::newRow("eleven rows") << "192.168.1.10"
                                     << "192.168.1.20" << run("192.168.1.", 10, 20);
        // Reversed ends are accepted and still come out ascending, from 3 to 9.
        QTest::newRow("end below start") << "10.0.0.9"
                                         << "10.0.0.3" << run("10.0.0.", 3, 9);
        // Last numbers are held to 1 to 255: here 256 to 260 are left out, and a start of 0 in the
        // next row begins at 1.
        QTest::newRow("end above 255") << "10.0.0.250"
                                       << "10.0.0.260" << run("10.0.0.", 250, 255);
        QTest::newRow("start 0") << "192.168.1.0"
                                 << "192.168.1.3" << run("192.168.1.", 1, 3);
        QTest::newRow("one address") << "10.0.0.7"
                                     << "10.0.0.7" << QStringList{"10.0.0.7"};
        // No number from 300 to 400 is in range, so nothing is emitted, yet this counts as
        // success: no notice, and the dialog is accepted.
        QTest::newRow("start above 255: nothing, still closes") << "10.0.0.300"
                                                                << "10.0.0.400" << QStringList();
    }
    void addGroup() {
        QFETCH(QString, startText);
        QFETCH(QString, endText);
        QFETCH(QStringList, rows);
        Taddmorefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddmorefm::entryAdded);
        QVERIFY(showActive(dialog));
        fillFields(startText, endText);
        QTest::mouseClick(button(dialog, "Button1"), Qt::LeftButton);
        QCOMPARE(m_log->notices(), Notices());
        QCOMPARE(emitted(added), rows);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // An IPv6 address typed or pasted: the colons are refused, and a notice says groups are IPv4
    // only, once however many colons came.
    void ipv6IsToldGroupsAreIpv4Only() {
        for (const bool paste : {false, true}) {
            // init runs once for this slot, which has no table, so the second pass needs its own
            // new log; otherwise the typed pass's notice would be counted with the pasted one.
            m_log.emplace();
            Taddmorefm dialog(&*m_owner);
            QSignalSpy added(&dialog, &Taddmorefm::entryAdded);
            QVERIFY(showActive(dialog));
            if (paste) {
                QApplication::clipboard()->setText(QStringLiteral("2001:db8::1"));
                pressKey(Qt::Key_V, Qt::ControlModifier);
            } else {
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2001:db8::1"));
            }
            // Retries while events are processed, so the notice may arrive after the key handling
            // has returned. Comparing the entire list also fails if a second notice is there.
            QTRY_COMPARE(
                m_log->notices(),
                Notices(
                    {{"Notice", "Groups of addresses are IPv4 only; add an IPv6 address with \"Add an address\"."}}));
            // The letters d and b go along with the colons, so 2001, 8 and 1 run together.
            QCOMPARE(start(dialog)->text(), QStringLiteral("200181"));
            QCOMPARE(added.count(), 0);
        }
    }

    void addGroupRefused_data() {
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("endText");
        // The prefix is "10.0.0.", seven characters long. Taking it off 10.0.0.1.20 leaves 1.20,
        // which is not a whole number.
        QTest::newRow("dot left in the end number") << "10.0.0.1"
                                                    << "10.0.0.1.20";
        // Cutting seven characters here would leave 20, a usable number, so the length of the
        // prefix alone can't refuse this row; the differing network must.
        QTest::newRow("end field in another network") << "10.0.0.1"
                                                      << "10.0.1.20";
        QTest::newRow("no end number") << "10.0.0.1"
                                       << "10.0.0.";
        QTest::newRow("nothing typed") << QString() << QString();
        // A start without a dot leaves the prefix empty from init, so the end number 5 is readable
        // and the missing start number alone must cause the refusal.
        QTest::newRow("no start number, empty prefix") << QString() << "5";
    }
    void addGroupRefused() {
        QFETCH(QString, startText);
        QFETCH(QString, endText);
        Taddmorefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddmorefm::entryAdded);
        QVERIFY(showActive(dialog));
        fillFields(startText, endText);
        QTest::mouseClick(button(dialog, "Button1"), Qt::LeftButton);
        QCOMPARE(m_log->notices(), Notices({{"Notice", "Unknown IP address "}}));
        QCOMPARE(added.count(), 0);
        // A refusal must leave the dialog open with both texts untouched, so the user can correct
        // them instead of typing them again.
        QVERIFY(dialog.isVisible());
        QCOMPARE(start(dialog)->text(), startText);
        QCOMPARE(end(dialog)->text(), endText);
    }

    // The prefix outlives its dialog, and the fields are cut by its length whatever they hold.
    void prefixKeptAcrossDialogs() {
        {
            // The inner block destroys this dialog before the second is built, so the static
            // prefix is all that can pass between them.
            Taddmorefm first(&*m_owner);
            QVERIFY(showActive(first));
            QTest::keyClicks(start(first), QStringLiteral("10.1.2.3"));
            pressKey(Qt::Key_Tab);
            // Cancelling gives up the group but not the prefix, which was already stored when Tab
            // entered the end field.
            QTest::mouseClick(button(first, "Button2"), Qt::LeftButton);
            QCOMPARE(first.result(), int(QDialog::Rejected));
        }
        Taddmorefm second(&*m_owner);
        QSignalSpy added(&second, &Taddmorefm::entryAdded);
        QVERIFY(showActive(second));
        // Read before fillFields, whose Tab takes the prefix anew and would hide a lost one.
        QCOMPARE(QString::fromStdString(Taddmorefm::ipprefix()), QStringLiteral("10.1.2."));
        fillFields(QStringLiteral("10.1.2.4"), QStringLiteral("10.1.2.6"));
        QTest::mouseClick(button(second, "Button1"), Qt::LeftButton);
        QCOMPARE(emitted(added), run(QStringLiteral("10.1.2."), 4, 6));
    }

    void escapeCloses_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("in the start field") << "Edit1";
        QTest::newRow("in the end field") << "Edit2";
        QTest::newRow("on Add") << "Button1";
    }
    void escapeCloses() {
        QFETCH(QString, focus);
        Taddmorefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddmorefm::entryAdded);
        QVERIFY(showActive(dialog));
        // A complete, valid group is filled in, so a dialog that wrongly added on Escape would
        // emit addresses and be caught by the count below.
        fillFields(QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"));
        // Looked up as a plain QWidget because the rows name both line edits and a button.
        dialog.findChild<QWidget *>(focus)->setFocus();
        pressKey(Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(added.count(), 0);
    }

    void cancelAddsNothing() {
        Taddmorefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddmorefm::entryAdded);
        QVERIFY(showActive(dialog));
        fillFields(QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"));
        QTest::mouseClick(button(dialog, "Button2"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(added.count(), 0);
        QCOMPARE(m_log->notices(), Notices());
    }
};

// Needs a running QApplication, since the tests create widgets; the fixture's own widget is not
// built until init. The result is zero when all tests pass and non-zero otherwise, so callers can
// combine it with other suites.
int runAddmoreTests(int argc, char **argv) {
    AddmoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "addmore_test.moc"
