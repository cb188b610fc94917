/*
 * Drives the Taddonefm dialog with key and mouse events and checks its layout, the entryAdded
 * signals it emits and how it closes. Around a test function, or one row of its data, init() makes
 * a new notice log and owner widget and cleanup() drops them; the test itself builds the dialog on
 * the stack with that owner. Tests that press keys wait for showActive() first, because pressKey()
 * goes to whichever widget has the focus. An accepted entry shows as one signal and an Accepted
 * result, a refused one as a logged notice with the dialog still open.
 */
#include "shell/addone.h"
#include "tests/gui/shell/dialogtest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// No test here may make the resolver ask a name server: entries are dotted, come from the hosts
// file ("localhost"), or are refused by the resolver without a query.
class AddoneTest : public QObject {
    Q_OBJECT

private:
    // Optional so that init() and cleanup() decide the lifetime: the log takes over the notice
    // hook when constructed and gives it up when destroyed.
    std::optional<NoticeLog> m_log;
    std::optional<QWidget> m_owner;

    QLineEdit *edit(Taddonefm &dialog) { return dialog.findChild<QLineEdit *>(QStringLiteral("Edit1")); }
    // Looks the button up by object name; findChild gives null when no push button has that name,
    // and the callers use the result unchecked.
    QPushButton *button(Taddonefm &dialog, const char *name) {
        return dialog.findChild<QPushButton *>(QString::fromLatin1(name));
    }

private slots:
    void init() {
        m_log.emplace();
        m_owner.emplace();
    }
    void cleanup() {
        // The owner goes first, so a message raised while it is destroyed would still reach the
        // log and not open a box.
        m_owner.reset();
        m_log.reset();
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("panel") << "Panel1" << QString() << QRect(0, 0, 288, 89);
        QTest::newRow("label") << "Label1"
                               << "Add IP address, domain or URL" << QRect(16, 16, 177, 13);
        // checkControl() compares captions of labels, push buttons and group boxes only, so for
        // this line edit just the geometry counts.
        QTest::newRow("entry field") << "Edit1" << QString() << QRect(8, 48, 269, 21);
        QTest::newRow("add") << "Button1"
                             << "Add" << QRect(32, 96, 81, 25);
        QTest::newRow("cancel") << "Button2"
                                << "Cancel" << QRect(152, 96, 81, 25);
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        Taddonefm dialog(&*m_owner);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add an address"));
        QCOMPARE(dialog.size(), QSize(288, 136));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowCloseButtonHint));
        // A failure inside checkControl() returns from that helper only; as the last call here it
        // needs no currentTestFailed() check after it.
        checkControl(dialog, name, caption, geometry);
    }

    void tabOrder() {
        Taddonefm dialog(&*m_owner);
        QVERIFY(showActive(dialog));
        QCOMPARE(focusName(), QStringLiteral("Edit1"));
        pressKey(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("Button1"));
        pressKey(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("Button2"));
        // From the last button the focus wraps round to the entry field.
        pressKey(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("Edit1"));
    }

    void anyCharacterCanBeTyped() {
        Taddonefm dialog(&*m_owner);
        QVERIFY(showActive(dialog));
        // Letters, punctuation, a space and a percent sign: the field must not filter characters
        // that no address would contain.
        QTest::keyClicks(edit(dialog), QStringLiteral("Ab-_ %x.9"));
        QCOMPARE(edit(dialog)->text(), QStringLiteral("Ab-_ %x.9"));
    }

    void addsEntry_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("key"); // 0: "Add" clicked
        QTest::newRow("dotted address, clicked") << "10.0.0.1" << 0;
        QTest::newRow("dotted address, Return") << "10.0.0.1" << int(Qt::Key_Return);
        QTest::newRow("name, keypad Enter") << "localhost" << int(Qt::Key_Enter);
        // 300 does not fit in an address byte, yet the dialog is expected to take the entry
        // without a notice.
        QTest::newRow("dotted but no valid address") << "10.0.0.300" << 0;
        QTest::newRow("name from the hosts file") << "localhost" << 0;
        // The mixed case shows that the signal carries the text unchanged, not a host name cut out
        // of it or lowered.
        QTest::newRow("web address, kept as typed") << "http://LocalHost/status" << 0;
    }
    void addsEntry() {
        QFETCH(QString, entry);
        QFETCH(int, key);
        Taddonefm dialog(&*m_owner);
        // The spy records emissions from its construction on, so it has to exist before the entry
        // is submitted.
        QSignalSpy added(&dialog, &Taddonefm::entryAdded);
        QVERIFY(showActive(dialog));
        QTest::keyClicks(edit(dialog), entry);
        if (key != 0) {
            // Enter in the field adds at once, as "Add" does.
            pressKey(Qt::Key(key));
        } else {
            QTest::mouseClick(button(dialog, "Button1"), Qt::LeftButton);
        }
        QCOMPARE(m_log->notices(), Notices());
        QCOMPARE(added.count(), 1);
        // First emission, first argument.
        QCOMPARE(added.at(0).at(0).toString(), entry);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void refusesUnknownEntry_data() {
        QTest::addColumn<QString>("entry");
        QTest::newRow("empty entry") << QString();
        QTest::newRow("control character in a name") << "x\ty";
        // A DNS name holds at most 253 characters, so 300 are too many.
        QTest::newRow("name longer than any host name") << QString(300, QLatin1Char('a'));
    }
    void refusesUnknownEntry() {
        QFETCH(QString, entry);
        Taddonefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddonefm::entryAdded);
        QVERIFY(showActive(dialog));
        // Inserted as text, not typed: a typed tab would move the focus instead of landing in the
        // field.
        edit(dialog)->insert(entry);
        QTest::mouseClick(button(dialog, "Button1"), Qt::LeftButton);
        QCOMPARE(m_log->notices(), Notices({{"Notice", "Nonexistent address"}}));
        QCOMPARE(added.count(), 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(edit(dialog)->text(), entry);
        // Enter checks the entry as "Add" does: refused again, the dialog stays.
        edit(dialog)->setFocus();
        // The click may have left the focus elsewhere, hence the setFocus() before this key.
        pressKey(Qt::Key_Return);
        QCOMPARE(m_log->notices().size(), 2);
        QCOMPARE(added.count(), 0);
        QVERIFY(dialog.isVisible());

        // The user corrects the entry in the same dialog.
        edit(dialog)->selectAll();
        // Typing replaces the selected text, so the refused entry is gone and only the new one is
        // submitted.
        QTest::keyClicks(edit(dialog), QStringLiteral("10.0.0.2"));
        QTest::mouseClick(button(dialog, "Button1"), Qt::LeftButton);
        // Still the two notices from the refusals: the corrected entry adds none.
        QCOMPARE(m_log->notices().size(), 2);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("10.0.0.2"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void escapeCloses_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("in the entry field") << "Edit1";
        QTest::newRow("on Add") << "Button1";
        QTest::newRow("on Cancel") << "Button2";
    }
    void escapeCloses() {
        QFETCH(QString, focus);
        Taddonefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddonefm::entryAdded);
        QVERIFY(showActive(dialog));
        // A valid entry is typed first, so an Escape that wrongly submitted it would show up in
        // the spy.
        QTest::keyClicks(edit(dialog), QStringLiteral("10.0.0.1"));
        // Looked up as a plain QWidget because the rows name both a line edit and buttons.
        dialog.findChild<QWidget *>(focus)->setFocus();
        pressKey(Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(added.count(), 0);
    }

    void cancelAddsNothing() {
        Taddonefm dialog(&*m_owner);
        QSignalSpy added(&dialog, &Taddonefm::entryAdded);
        QVERIFY(showActive(dialog));
        QTest::keyClicks(edit(dialog), QStringLiteral("10.0.0.1"));
        QTest::mouseClick(button(dialog, "Button2"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(added.count(), 0);
        QCOMPARE(m_log->notices(), Notices());
    }
};

// The test class is visible in this source file only, so main() reaches it through this function.
// The result is zero when all its tests passed.
int runAddoneTests(int argc, char **argv) {
    AddoneTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "addone_test.moc"
