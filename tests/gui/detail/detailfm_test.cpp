// The detail window: its layout, opening and retargeting, the reply list and its bound,
// the statistics labels, the sending cycle's order, saving, and closing with its threads.

#include "tests/gui/detail/detailtest.h"

#include "engine/settingsfile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

// Opened without text mode, so the CR LF pairs stay visible to comparisons. A file that cannot be
// opened gives "<unreadable>", which differs from the empty string of an empty file;
// saveOnDemandOfAnEmptyList relies on that difference to notice a file that was never written.
QString readAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromLocal8Bit(file.readAll());
}

// The file text that a list of lines gives: each line followed by CR LF.
QString crlfjoined(const QStringList &lines) {
    // The last line gets its CR LF too: "a" and "b" give "a\r\nb\r\n", and an empty list gives an
    // empty text, not a lone line end.
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// The saved-log tests take their expected text from the form's own logLines, for as many rows as
// the list holds at that moment. Call it after the last addRow and before the event loop runs
// again, or the rows may no longer match what is saved.
QStringList rowlines(const Tdetailform &form) {
    QStringList lines;
    for (const std::string &line : form.logLines(rowcount(&form)))
        lines.append(bytesText(line));
    return lines;
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
public:
    // The counter installs itself as an event filter on the watched object and is not owned by it.
    // Qt drops the filter when either object is destroyed, so a counter on the stack may end
    // before the window does.
    EventCounter(QObject *watched, QEvent::Type type) : m_type(type) { watched->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    // Returning false passes the event on, so the watched widget behaves as if nobody were
    // counting.
    bool eventFilter(QObject *, QEvent *event) override {
        m_count += event->type() == m_type ? 1 : 0;
        return false;
    }

private:
    QEvent::Type m_type;
    int m_count = 0;
};

} // namespace

class DetailWindowTest : public QObject {
    Q_OBJECT

private:
    // Supplies what the window needs from the main window: the owner widget, the interval field as
    // text, and the flag that tells whether a detail window is open.
    MainWindowStandIn m_main;
    // Copies of the global settings that the tests overwrite, taken in init and put back in
    // cleanup.
    Tmailsetting m_savedmail;
    std::int32_t m_saveddatalength = 0;

private slots:
    // Runs before each data row as well as each plain test, so a row never sees the interval field
    // or the open flag left by the row before it.
    void init() {
        m_main.detailopen = false;
        m_main.interval = QStringLiteral("3");
        m_savedmail = golbal().mailset;
        m_saveddatalength = golbal().datalength;
    }

    // Runs after a failed test too. The window is closed before the settings go back, so that its
    // threads do not work with settings changing under them. The empty folder name at the end
    // returns periodic logs to their default place.
    void cleanup() {
        QVERIFY(closeandwait());
        golbal().mailset = m_savedmail;
        golbal().datalength = m_saveddatalength;
        setDetailLogFolder(QString());
    }

    // ---- layout ----

    void designtimeLayout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");
        // One string serves as both the row's tag in the test output and the object name to look
        // up, so a failure names the control at fault.
        const auto row = [](const char *name, const char *text, QRect geometry) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(text) << geometry;
        };
        row("GroupBox1", "General Information", QRect(0, 8, 476, 113));
        row("dom", "Domain name:", QRect(6, 21, 465, 18));
        row("ipaddr", "IP address:", QRect(6, 47, 203, 17));
        row("location", "Location:", QRect(230, 47, 203, 20));
        row("aspeed", "Approximate speed:", QRect(7, 71, 462, 18));
        row("GroupBox2", "Ping Statistics", QRect(0, 128, 476, 121));
        row("psize", "Packet size:", QRect(5, 24, 465, 21));
        row("sent", "Sent:", QRect(6, 47, 131, 17));
        row("received", "Received:", QRect(134, 47, 155, 17));
        row("lost", "Lost:", QRect(294, 47, 163, 17));
        row("Minum", "Minum:", QRect(6, 71, 123, 17));
        row("Maxum", "Maxum:", QRect(134, 71, 147, 17));
        row("Average", "Average:", QRect(294, 71, 171, 17));
        row("Button1", "Clear", QRect(32, 4, 89, 25));
        row("Button2", "Save log", QRect(120, 4, 89, 25));
        row("Button3", "Detail Info", QRect(208, 4, 89, 25));
        row("closebtn", "Close", QRect(296, 4, 89, 25));
    }

    void designtimeLayout() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        // The form is built directly and never shown. Its controls already have their texts and
        // geometry, and without a paint no thread is started, so nothing can change the labels
        // before they are compared.
        Tdetailform form(m_main.host());
        auto *widget = form.findChild<QWidget *>(name);
        QVERIFY(widget);
        // The control's text is read through a different property for each kind: text for labels
        // and buttons, title for group boxes. A row naming some other kind of control ends in
        // QFAIL, so it cannot pass with its text unchecked.
        if (auto *label = qobject_cast<QLabel *>(widget))
            QCOMPARE(label->text(), text);
        else if (auto *button = qobject_cast<QPushButton *>(widget))
            QCOMPARE(button->text(), text);
        else if (auto *box = qobject_cast<QGroupBox *>(widget))
            QCOMPARE(box->title(), text);
        else
            QFAIL("unexpected kind of control");
        QCOMPARE(widget->geometry(), geometry);
    }

    void windowAndList() {
        Tdetailform form(m_main.host());
        QCOMPARE(form.windowTitle(), QStringLiteral("Details"));
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(form.Panel1->height(), 257);
        QCOMPARE(form.Panel3->height(), 29);
        QCOMPARE(form.StatusBar1->height(), 19);
        const QStringList titles{QStringLiteral("Addresses"), QStringLiteral("TTL"), QStringLiteral("Time(ms)"),
                                 QStringLiteral("Bytes")};
        // Widths in column order, matched by index to the titles above; a new column needs an
        // entry in both lists and in the counts of 4 below.
        const int widths[] = {150, 80, 100, 100};
        QCOMPARE(form.listv1->model()->columnCount(), 4);
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(form.listv1->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
            QCOMPARE(form.listv1->columnWidth(column), widths[column]);
        }
        QCOMPARE(form.listv1->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(form.listv1->selectionBehavior(), QAbstractItemView::SelectRows);
        // Nothing has painted it, so no thread runs.
        QVERIFY(!form.sendThread());
    }

    void firstPaintShowsTheEntry() {
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        // The expected location is computed the same way at run time, so the test holds whichever
        // location table is loaded.
        const std::string location = findlocation(ipkey("999.1.1.1"));
        // repaint() paints before it returns, and the event loop gets no turn before the
        // comparisons. The speed line therefore still shows the -1 that a paint writes, not a
        // value from a later statistics pass.
        form->repaint();
        QCOMPARE(form->dom->text(), QStringLiteral("Domain name:   999.1.1.1"));
        QCOMPARE(form->ipaddr->text(), QStringLiteral("IP address:    999.1.1.1"));
        QCOMPARE(form->location->text(), QStringLiteral("Location:    ") + bytesText(location));
        QCOMPARE(form->aspeed->text(), QStringLiteral("Approximate speed:     -1 ms"));
    }

    // ---- opening and retargeting ----

    void openingSetsTheFlagAndClosingClearsIt() {
        QVERIFY(openandwait(m_main, quietentry));
        QVERIFY(m_main.detailopen);
        QVERIFY(detailform->isVisible());
        // The window belongs to the main window's widget, yet it is a window of its own and not a
        // child control inside it.
        QCOMPARE(detailform->parentWidget(), &m_main.owner);
        QCOMPARE(detailform->pingaddress, std::string("999.1.1.1"));
        QVERIFY(closeandwait());
        QVERIFY(!m_main.detailopen);
    }

    void retargetKeepsWindowEmptiesListAndKeepsCounting() {
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        // Listing and counting are separate calls: addRow looks at the sender's address, while
        // countDatagram receives just a size and a time. The test uses this to show that a new
        // target affects the list and leaves the counters running.
        form->addRow(replyfrom("999.1.1.1"));
        form->addRow(replyfrom("999.1.1.1"));
        form->countDatagram(32, 5);
        form->countDatagram(32, 7);
        QCOMPARE(rowcount(form), 2);
        const Tpingstat before = pingstat;

        // A second opendetail while the window is open gives the same form a new address; it
        // neither creates another window nor resets pingstat.
        opendetail(m_main.host(), QStringLiteral("999.1.1.2"));
        QCOMPARE(detailform.data(), form);
        QCOMPARE(form->pingaddress, std::string("999.1.1.2"));
        // The General Information labels name the new address at once, before any paint.
        QCOMPARE(form->ipaddr->text(), QStringLiteral("IP address:    999.1.1.2"));
        QCOMPARE(form->dom->text(), QStringLiteral("Domain name:   999.1.1.2"));
        // Emptying the list is a posted event. Delivering just this event type to this form
        // empties the list at once, without letting the rest of the event loop run.
        QCoreApplication::sendPostedEvents(form, WM_DETAILCLEAR);
        QCOMPARE(rowcount(form), 0);
        // The threads keep working during the switch, so these two counters may have grown; a
        // reset to zero is what would fail here.
        QVERIFY(pingstat.recvcount >= before.recvcount);
        QVERIFY(pingstat.sentcount >= before.sentcount);
        QCOMPARE(pingstat.totaltime, before.totaltime);

        // Replies now match the new address only; every accepted datagram is still counted.
        form->addRow(replyfrom("999.1.1.1"));
        QCOMPARE(rowcount(form), 0);
        form->addRow(replyfrom("999.1.1.2"));
        QCOMPARE(rowcount(form), 1);
        form->countDatagram(32, 3);
        QCOMPARE(pingstat.recvcount, before.recvcount + 1);

        // The labels follow at the next paint; still one detail window.
        form->repaint();
        QCOMPARE(form->ipaddr->text(), QStringLiteral("IP address:    999.1.1.2"));
        int windows = 0;
        // The form is looked for among the top-level widgets because it is a window despite having
        // a parent. For widgets of other classes the cast gives null and they add 0.
        for (QWidget *widget : QApplication::topLevelWidgets())
            windows += qobject_cast<Tdetailform *>(widget) && widget->isVisible() ? 1 : 0;
        QCOMPARE(windows, 1);
    }

    void retargetWithRealReplies() {
        if (!canPing())
            QSKIP("this process may open no ICMP socket");
        QVERIFY(openandwait(m_main, QStringLiteral("127.0.0.1")));
        Tdetailform *form = detailform;
        QTRY_VERIFY_WITH_TIMEOUT(rowcount(form) > 0 && pingstat.sentcount > 0, patience);
        const Tpingstat before = pingstat;

        opendetail(m_main.host(), QStringLiteral("127.0.0.2"));
        QCoreApplication::sendPostedEvents(form, WM_DETAILCLEAR);
        QCOMPARE(detailform.data(), form);
        QCOMPARE(rowcount(form), 0);
        // The row comes one hand-off before its count.
        QTRY_VERIFY_WITH_TIMEOUT(rowcount(form) > 0 && pingstat.recvcount > before.recvcount, patience);
        // The requests to the new address are counted too.
        QTRY_VERIFY_WITH_TIMEOUT(pingstat.sentcount > before.sentcount, patience);
        QCOMPARE(form->lastdecode.source.substr(0, 4), std::string("127."));
    }

    // At interval 0 replies come far faster than the eye follows: the list takes them in
    // batches, no faster than its timer, and every request and reply is still counted, the
    // request always before its reply.
    void intervalZeroCountsEverythingInBatches() {
        if (!canPing())
            QSKIP("this process may open no ICMP socket");
        m_main.interval = QStringLiteral("0");
        QVERIFY(openandwait(m_main, QStringLiteral("127.0.0.1")));
        Tdetailform *form = detailform;
        // The threads keep counts of their own, which are compared below with what the window has
        // put into pingstat.
        const DetailThreads threads = threadsof(form);

        int batches = 0;
        int largest = 0;
        bool receivedAheadOfSent = false;
        // Both row numbers are inclusive, so an insertion of rows 5 to 9 is one batch of 5
        // replies.
        connect(form->replies, &QAbstractItemModel::rowsInserted, form, [&](const QModelIndex &, int first, int last) {
            ++batches;
            largest = std::max(largest, last - first + 1);
        });
        // A batch may also reach the view as a model reset, for which rowsInserted is not emitted,
        // so it has to be counted separately.
        connect(form->replies, &QAbstractItemModel::modelReset, form, [&] { ++batches; });
        // An item view paints its rows on the viewport, so paint events are counted there and not
        // on the view itself.
        EventCounter paints(form->listv1->viewport(), QEvent::Paint);
        QTimer watch;
        // The timer samples the counters every 2 ms between other events. The |= keeps the flag
        // set once a sample was wrong, even if the counters are right again a moment later.
        connect(&watch, &QTimer::timeout, form,
                [&] { receivedAheadOfSent |= pingstat.recvcount > pingstat.sentcount; });
        watch.start(2);

        QElapsedTimer running;
        running.start();
        QTest::qWait(1500);
        // The time that really passed is used for the limit below, because qWait can take longer
        // than asked on a busy machine and more batches are then legitimate.
        const qint64 elapsed = running.elapsed();
        // The next order stops the sending for 10 s; what is on its way settles.
        m_main.interval = QStringLiteral("100");
        QTest::qWait(2 * static_cast<int>(orderAge) + 2 * Tdetailform::batchMilliseconds);
        // Sent and received counts reach pingstat by a hand-off from the threads, so they may lag
        // behind for a moment. In the end they must be equal: a request or reply lost in batching
        // would leave a lasting gap. The casts are needed because QCOMPARE wants the same type on
        // both sides.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<std::uint64_t>(pingstat.sentcount), threads.send->requests(), patience);
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<std::uint64_t>(pingstat.recvcount), threads.recv->accepted(), patience);
        watch.stop();

        QVERIFY2(!receivedAheadOfSent, "a reply was counted before its request");
        QVERIFY(pingstat.recvcount > 0);
        QVERIFY(pingstat.recvcount <= pingstat.sentcount);
        // The list may stand one row above maximumRows, because the bound is applied when the next
        // reply arrives; rowBound shows the same with 2001 rows.
        QVERIFY(rowcount(form) > 0 && rowcount(form) <= ReplyListModel::maximumRows + 1);
        QCOMPARE(form->listv1->currentIndex().row(), rowcount(form) - 1);
        QCOMPARE(cell(form, rowcount(form) - 1, 3), QStringLiteral("%1").arg(pingstat.packetsize));
        // One insertion per tick of the batch timer at most (a coarse timer may run 5 % early),
        // and the batches hold more than one reply.
        const qint64 ticks = elapsed / (Tdetailform::batchMilliseconds * 95 / 100) + 2;
        QVERIFY2(batches <= ticks, qPrintable(QStringLiteral("%1 batches in %2 ms").arg(batches).arg(elapsed)));
        QVERIFY2(largest > 1,
                 qPrintable(QStringLiteral("%1 replies in %2 batches").arg(pingstat.recvcount).arg(batches)));
        QVERIFY2(paints.count() <= ticks + 5,
                 qPrintable(QStringLiteral("%1 paints of the list in %2 ms").arg(paints.count()).arg(elapsed)));
    }

    void ownRequestsToThisHostAreNotCountedAsReplies() {
        // On loopback a raw socket sees each request as well as its answer.
        if (!canPing())
            QSKIP("this process may open no ICMP socket");
        QVERIFY(openandwait(m_main, QStringLiteral("127.0.0.1")));
        // Waiting for four of each makes sure that several full cycles have gone through before
        // the watching starts.
        QTRY_VERIFY_WITH_TIMEOUT(pingstat.sentcount >= 4 && pingstat.recvcount >= 4, patience);
        // A reply is never counted ahead of the request it answers, at any moment of a cycle:
        // the window shows no more received than sent, whenever it is looked at.
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 1500) {
            QVERIFY2(
                pingstat.recvcount <= pingstat.sentcount,
                qPrintable(QStringLiteral("sent %1, received %2").arg(pingstat.sentcount).arg(pingstat.recvcount)));
            // qWait runs the event loop, so counters handed over by the threads arrive between
            // samples. Without it the loop would look at the same numbers for 1.5 s.
            QTest::qWait(7);
        }
        QCOMPARE(detailform->lastdecode.icmpcode, std::string("Reply message"));
    }

    void reopenAfterCloseMakesANewWindowWithEmptyStatistics() {
        QVERIFY(openandwait(m_main, quietentry));
        // The QPointer becomes null when the form is destroyed, which proves that closing deletes
        // the window and does not merely hide it.
        QPointer<Tdetailform> first = detailform.data();
        first->countDatagram(40, 9);
        first->addRow(replyfrom("999.1.1.1"));
        QVERIFY(closeandwait());
        QVERIFY(!first);

        opendetail(m_main.host(), quietentry);
        QVERIFY(detailform);
        // These are read right after opendetail, before the event loop runs again, so they show
        // the reset made by opening and not the work of the new threads.
        QCOMPARE(pingstat.recvcount, 0);
        QCOMPARE(pingstat.totaltime, 0);
        QCOMPARE(pingstat.packetsize, 0);
        QCOMPARE(rowcount(detailform), 0);
        QVERIFY(m_main.detailopen);
    }

    // ---- the reply list ----

    void rowFromReply() {
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        Tdecordbuf reply = replyfrom("999.1.1.1");
        reply.ttl = "57";
        reply.rtt = "31";
        reply.bytes = "32";
        form->addRow(reply);
        QCOMPARE(rowcount(form), 1);
        // The first column is checked just for being filled; the other three repeat the reply's
        // own strings unchanged.
        QVERIFY(!cell(form, 0, 0).isEmpty());
        QCOMPARE(cell(form, 0, 1), QStringLiteral("57"));
        QCOMPARE(cell(form, 0, 2), QStringLiteral("31"));
        QCOMPARE(cell(form, 0, 3), QStringLiteral("32"));
        // A new row becomes the current and selected one without any click, which keeps the newest
        // reply in view.
        QCOMPARE(form->listv1->currentIndex().row(), 0);
        QVERIFY(form->listv1->selectionModel()->isRowSelected(0));
    }

    // In each row the list is already full when the last reply comes. That reply always empties
    // the list; rowsafter tells whether it is then added itself.
    void rowBound_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("rowsafter");
        QTest::newRow("matching reply becomes the only row") << "999.1.1.1"
                                                             << "Reply message" << 1;
        QTest::newRow("reply from another address empties the list") << "999.1.1.9"
                                                                     << "Reply message" << 0;
        QTest::newRow("datagram that is no reply empties the list") << "999.1.1.1"
                                                                    << "Echo message" << 0;
    }

    void rowBound() {
        QFETCH(QString, source);
        QFETCH(QString, description);
        QFETCH(int, rowsafter);
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        const Tdecordbuf matching = replyfrom("999.1.1.1");
        // No event is processed in between, so the threads add nothing here.
        form->Button1Click();
        for (int i = 0; i < 2001; ++i)
            form->addRow(matching);
        QCOMPARE(rowcount(form), 2001);
        form->addRow(replyfrom(source.toStdString(), description.toStdString()));
        QCOMPARE(rowcount(form), rowsafter);
    }

    void realRepliesMakeRows() {
        if (!canPing())
            QSKIP("this process may open no ICMP socket");
        // Set before opening, because the sending thread takes the message length from the global
        // settings with its order; a later change could leave the first row with another size.
        golbal().datalength = 32;
        QVERIFY(openandwait(m_main, QStringLiteral("127.0.0.1")));
        Tdetailform *form = detailform;
        QTRY_VERIFY_WITH_TIMEOUT(rowcount(form) > 0 && pingstat.recvcount > 0, patience);
        QCOMPARE(cell(form, 0, 3), QStringLiteral("52")); // 20-byte IPv4 header and the 32-byte message
        bool ok = false;
        // The && guarantees that toInt has set ok before ok is read.
        QVERIFY(cell(form, 0, 1).toInt(&ok) > 0 && ok);
        // Only the conversion is checked, since a loopback reply may well take 0 ms.
        cell(form, 0, 2).toInt(&ok);
        QVERIFY(ok);
        QCOMPARE(pingstat.packetsize, 52);
    }

    void clearEmptiesListButKeepsStatistics() {
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        form->addRow(replyfrom("999.1.1.1"));
        form->countDatagram(32, 4);
        const std::int32_t received = pingstat.recvcount;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(rowcount(form), 0);
        QCOMPARE(pingstat.recvcount, received);
    }

    // ---- the sending cycle's order ----

    void sendOrderReadsTheIntervalField_data() {
        // Zero is a valid interval and must not be confused with an empty field. The last row is
        // above 2147483647, so it must fall back to 3 and not wrap round to some other number.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("interval");
        QTest::newRow("empty gives 3") << "" << 3;
        QTest::newRow("zero is kept") << "0" << 0;
        QTest::newRow("negative gives 3") << "-4" << 3;
        QTest::newRow("not a number gives 3") << "3x" << 3;
        QTest::newRow("number is kept") << "7" << 7;
        QTest::newRow("beyond 32 bits gives 3") << "99999999999" << 3;
    }

    void sendOrderReadsTheIntervalField() {
        QFETCH(QString, field);
        QFETCH(int, interval);
        m_main.interval = field;
        // A value that no row expects, so the comparison below fails if sendOrder does not store
        // the interval in the global settings.
        golbal().interval = 12345;
        golbal().datalength = 40;
        Tdetailform form(m_main.host());
        form.pingaddress = "999.1.1.1";
        std::string target;
        // The outputs start at -1, which no row expects either, so an output left untouched is
        // noticed.
        std::int32_t ordered = -1;
        std::int32_t datalength = -1;
        form.sendOrder(target, ordered, datalength);
        QCOMPARE(target, std::string("999.1.1.1"));
        QCOMPARE(ordered, interval);
        QCOMPARE(golbal().interval, interval);
        QCOMPARE(datalength, 40);
    }

    // With the main window's name cache the target comes from the cache: nothing is looked up on
    // this thread, nothing is sent while the name has no answer, and the labels follow the answer.
    void sendOrderTakesTheTargetFromTheNameCache() {
        NameAnswer answer; // pending
        int asked = 0;
        DetailHost host = m_main.host();
        // The lambda refers to the local answer, so assigning to answer later changes what the
        // form is told at its next question. Other names get a default NameAnswer and stay
        // pending.
        host.lookup = [&](const std::string &entry) {
            ++asked;
            return entry == "answer.tarnvik.test" ? answer : NameAnswer{};
        };
        Tdetailform form(host);
        form.pingaddress = "answer.tarnvik.test";
        // Starts non-empty, to show that a pending name clears the target and does not just leave
        // it alone.
        std::string target = "x";
        std::int32_t interval = -1;
        std::int32_t datalength = -1;
        form.sendOrder(target, interval, datalength);
        QCOMPARE(target, std::string());
        QVERIFY(asked > 0);
        // The same call now finds an address in the cache: the target becomes that address, not
        // the name, and the label is updated in the same call without a paint.
        answer = NameAnswer{NameAnswer::State::Resolved, "198.18.1.2"};
        form.sendOrder(target, interval, datalength);
        QCOMPARE(target, std::string("198.18.1.2"));
        QCOMPARE(form.ipaddr->text(), QStringLiteral("IP address:    198.18.1.2"));
        // A name that fails after it was resolved must not keep its old address, neither as the
        // target nor in the label.
        answer = NameAnswer{NameAnswer::State::Failed, {}};
        form.sendOrder(target, interval, datalength);
        QCOMPARE(target, std::string());
        QCOMPARE(form.ipaddr->text(), QStringLiteral("IP address:    "));
    }

    // ---- statistics ----

    void statisticsPassWritesEveryLabel() {
        // A long interval: the one cycle that sends nothing is counted, then the thread rests.
        m_main.interval = QStringLiteral("6000");
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        // The single cycle must be counted before pingstat is replaced; a count arriving later
        // would turn the 10 below into 11.
        QTRY_COMPARE_WITH_TIMEOUT(pingstat.sentcount, 1, patience);
        // The labels follow from these numbers: 10 sent and 8 received give (10 - 8) / 10 = 20 %
        // lost, and a total time of 240 ms over 8 replies gives an average of 30 ms. The 20 and 45
        // are shown unchanged as shortest and longest time.
        pingstat = Tpingstat{32, 10, 8, 20, 45, 240};
        QTRY_COMPARE_WITH_TIMEOUT(form->sent->text(), QStringLiteral("Sent:       10"), patience);
        QTRY_COMPARE_WITH_TIMEOUT(form->psize->text(), QStringLiteral("Packet size: 32  Byte"), patience);
        QCOMPARE(form->received->text(), QStringLiteral("Received:        8"));
        QCOMPARE(form->lost->text(), QStringLiteral("Lost:        20% (lost)"));
        QCOMPARE(form->Minum->text(), QStringLiteral("Minum:       20  ms"));
        QCOMPARE(form->Maxum->text(), QStringLiteral("Maxum:        45  ms"));
        QCOMPARE(form->Average->text(), QStringLiteral("Average:         30   ms"));
        QCOMPARE(form->aspeed->text(), QStringLiteral("Approximate speed:     34 Kbps"));

        // A paint resets the speed line; the next pass brings it back.
        form->repaint();
        QCOMPARE(form->aspeed->text(), QStringLiteral("Approximate speed:     -1 ms"));
        QTRY_COMPARE_WITH_TIMEOUT(form->aspeed->text(), QStringLiteral("Approximate speed:     34 Kbps"), patience);
    }

    void unresolvedTargetIsPacedNotSpun() {
        // The target never resolves to an address a request can go to; each cycle is counted,
        // and the thread rests the interval (here 60 s) instead of starting the next at once.
        m_main.interval = QStringLiteral("600");
        QVERIFY(openandwait(m_main, quietentry));
        QTRY_COMPARE_WITH_TIMEOUT(pingstat.sentcount, 1, patience);
        // A thread that started the next cycle at once would raise the count many times over in
        // this half second.
        QTest::qWait(500);
        QCOMPARE(pingstat.sentcount, 1);
        // requests() counts cycles, including this one, in which no request could be sent.
        QCOMPARE(detailform->sendThread()->requests(), 1u);
    }

    // ---- closing ----

    void closeStopsEveryThread_data() {
        // Each row is a different way for the user to close the window; all three must lead to the
        // same shutdown.
        QTest::addColumn<QString>("how");
        QTest::newRow("Close button") << "button";
        QTest::newRow("Esc in the reply list") << "escape";
        QTest::newRow("title bar close box") << "close";
    }

    void closeStopsEveryThread() {
        QFETCH(QString, how);
        QVERIFY(openandwait(m_main, QStringLiteral("127.0.0.1")));
        Tdetailform *form = detailform;
        // The window must be at work before it is closed, or the test would prove nothing about
        // stopping. Where ICMP is permitted, that includes a listed reply and an open socket.
        QTRY_VERIFY_WITH_TIMEOUT(pingstat.sentcount > 0, patience);
        if (canPing())
            QTRY_VERIFY_WITH_TIMEOUT(rowcount(form) > 0 && form->recvThread()->holdsSocket(), patience);
        // Taken before closing, because the form is deleted below while the threads are still
        // being asked for their state.
        const DetailThreads threads = threadsof(form);

        if (how == QLatin1String("button"))
            QTest::mouseClick(form->closebtn, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(form->listv1, Qt::Key_Escape);
        else
            form->close();

        // The flag and the stop requests are checked without an event loop turn, so closing itself
        // must set them. The threads end a little later, which is why ended() is waited for.
        QVERIFY(!m_main.detailopen);
        QVERIFY(threads.send->stopped() && threads.recv->stopped() && threads.calculate->stopped());
        QTRY_VERIFY_WITH_TIMEOUT(threads.ended(), patience);
        QVERIFY(!threads.recv->holdsSocket());
        QTRY_VERIFY_WITH_TIMEOUT(!detailform, patience);

        // Nothing more is sent, listed or counted.
        const Tpingstat after = pingstat;
        const std::uint64_t requests = threads.send->requests();
        QTest::qWait(1000);
        QCOMPARE(threads.send->requests(), requests);
        QCOMPARE(pingstat.sentcount, after.sentcount);
        QCOMPARE(pingstat.recvcount, after.recvcount);
    }

    void closeDoesNotWaitForThePause() {
        // Ten minutes between requests: closing must end the sending thread inside its pause.
        m_main.interval = QStringLiteral("6000");
        QVERIFY(openandwait(m_main, QStringLiteral("127.0.0.1")));
        Tdetailform *form = detailform;
        const DetailThreads threads = threadsof(form);
        // Once the first request is counted, the thread is about to rest or already resting, so
        // the click has to cut the pause short.
        QTRY_COMPARE_WITH_TIMEOUT(threads.send->requests(), 1u, patience);
        QTest::mouseClick(form->closebtn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(threads.ended(), patience);
        // Waking the thread for closing must not be taken as the end of the pause, which would
        // send a second request.
        QCOMPARE(threads.send->requests(), 1u);
    }

    // The event loop gets no turn between opening and closing, so the window must also go away
    // cleanly when it has no thread to stop.
    void closeBeforeFirstPaintStartsNoThread() {
        opendetail(m_main.host(), quietentry);
        QPointer<Tdetailform> form = detailform.data();
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!form, patience);
        QVERIFY(!m_main.detailopen);
    }

    // ---- saving on demand ----

    void saveOnDemand_data() {
        // The extension is added even to a name that has it, so "log.txt" becomes "log.txt.txt".
        // The check for an existing file is made on the name as chosen: with "log.txt" present
        // nothing is written, although "log.txt.txt" would be free.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("existsbefore");
        QTest::addColumn<QString>("written"); // empty: nothing is written
        QTest::newRow("name without extension gets .txt") << "log" << false << "log.txt";
        QTest::newRow("name with .txt gets another") << "log.txt" << false << "log.txt.txt";
        QTest::newRow("existing file is left alone") << "log.txt" << true << "";
        QTest::newRow("cancelled dialog") << "" << false << "";
    }

    void saveOnDemand() {
        QFETCH(QString, chosen);
        QFETCH(bool, existsbefore);
        QFETCH(QString, written);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // With a setting other than "select log", saving must leave the mail text alone; "before"
        // makes a change visible.
        golbal().mailset.sendsetting = "nothing";
        golbal().mailset.emailtext = "before";
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        form->Button1Click();
        Tdecordbuf first = replyfrom("999.1.1.1");
        first.ttl = "57";
        form->addRow(first);
        form->addRow(replyfrom("999.1.1.1"));
        const QStringList lines = rowlines(*form);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("  TTL 57 Timeout 1 Return bytes 32")));

        // An empty path stands for a cancelled dialog.
        const QString path = chosen.isEmpty() ? QString() : folder.filePath(chosen);
        if (existsbefore) {
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("keep");
        }
        NoticeLog notices;
        {
            // The inner block limits the prepared answer to this one click, so it is gone before
            // the results are checked.
            SaveAnswer answer(path);
            form->Button2Click();
        }
        if (written.isEmpty()) {
            QVERIFY(notices.notices().isEmpty());
            // Counting the files shows that no second file was created beside the existing one,
            // under whatever name.
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), existsbefore ? 1 : 0);
            if (existsbefore)
                QCOMPARE(readAll(path), QStringLiteral("keep"));
        } else {
            QCOMPARE(readAll(folder.filePath(written)), crlfjoined(lines));
            // Comparing the whole folder listing also catches a leftover working file, not just a
            // missing log.
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{written});
            QCOMPARE(notices.notices(),
                     (Notices{{QStringLiteral("Notice"), QStringLiteral("Log is successfully saved!")}}));
        }
        QCOMPARE(golbal().mailset.emailtext, std::string("before"));
    }

    // A name ending in ".csv" saves the reply list as CSV: arrival time in ISO 8601 with the offset.
    void saveOnDemandAsCsv() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The setting that would feed the mail from a text log is chosen on purpose, so the last
        // check shows that the CSV format makes the difference.
        golbal().mailset.sendsetting = "select log";
        golbal().mailset.emailtext = "before";
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        form->Button1Click();
        Tdecordbuf first = replyfrom("999.1.1.1");
        first.ttl = "57";
        form->addRow(first);
        form->addRow(replyfrom("999.1.1.1"));
        NoticeLog notices;
        {
            SaveAnswer answer(folder.filePath(QStringLiteral("log.csv")));
            form->Button2Click();
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.csv")});
        // Splitting at CR LF leaves an empty piece after the last line end: three written lines
        // give four parts, and the fourth being empty proves that the last row is terminated.
        const QStringList lines = readAll(folder.filePath(QStringLiteral("log.csv"))).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 4); // header, two rows, and the empty rest after the last CR LF
        QCOMPARE(lines[0], QStringLiteral("time,ttl,time_ms,bytes"));
        // Matches date, time with milliseconds, and an offset such as +02:00, followed by the
        // reply's 57, 1 and 32. The time is checked by its form alone because it depends on when
        // the test runs.
        const QRegularExpression row(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d,57,1,32$"));
        QVERIFY2(row.match(lines[1]).hasMatch(), qPrintable(lines[1]));
        QVERIFY(lines[2].endsWith(QStringLiteral(",1,32")));
        QCOMPARE(lines[3], QString());
        QCOMPARE(notices.notices(),
                 (Notices{{QStringLiteral("Notice"), QStringLiteral("Log is successfully saved!")}}));
        // The mail is fed by the text log only.
        QCOMPARE(golbal().mailset.emailtext, std::string("before"));
    }

    // A CSV save that cannot be written says so and why, like the text log; nothing is left.
    void failedCsvSaveIsReported() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        form->addRow(replyfrom("999.1.1.1"));
        NoticeLog notices;
        {
            // The folder "missing" does not exist, so creating the file fails. Directories are
            // included in the listing below, to show that the save does not create the folder
            // either.
            SaveAnswer answer(folder.filePath(QStringLiteral("missing/log.csv")));
            form->Button2Click();
        }
        // The size is checked first because the next statement reads the first notice.
        QCOMPARE(notices.notices().size(), 1);
        QVERIFY2(notices.notices()[0].second.startsWith(QStringLiteral("Cannot create file")) &&
                     notices.notices()[0].second.contains(QStringLiteral("No such file or directory")),
                 qPrintable(notices.notices()[0].second));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    void saveOnDemandFeedsTheMail_data() {
        // The setting is compared with its exact letter case, so "Select Log" does not feed the
        // mail, and "all" does not either.
        QTest::addColumn<QString>("sendsetting");
        QTest::addColumn<bool>("fed");
        QTest::newRow("select log") << "select log" << true;
        QTest::newRow("other letter case") << "Select Log" << false;
        QTest::newRow("all") << "all" << false;
    }

    void saveOnDemandFeedsTheMail() {
        QFETCH(QString, sendsetting);
        QFETCH(bool, fed);
        QTemporaryDir folder;
        golbal().mailset.sendsetting = sendsetting.toStdString();
        golbal().mailset.emailtext = "before";
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        form->Button1Click();
        form->addRow(replyfrom("999.1.1.1"));
        form->addRow(replyfrom("999.1.1.1"));
        const QStringList lines = rowlines(*form);
        NoticeLog notices;
        SaveAnswer answer(folder.filePath(QStringLiteral("mail")));
        form->Button2Click();
        // The mail text holds each log line in double quotes, separated by commas and without line
        // ends, so lines a and b become "a","b".
        const QString expected = QLatin1Char('"') + lines[0] + QStringLiteral("\",\"") + lines[1] + QLatin1Char('"');
        QCOMPARE(bytesText(golbal().mailset.emailtext), fed ? expected : QStringLiteral("before"));
    }

    void saveOnDemandOfAnEmptyList() {
        QTemporaryDir folder;
        QVERIFY(openandwait(m_main, quietentry));
        // An empty list is still saved: the file is created with no content and the user gets one
        // notice, as with a filled list.
        detailform->Button1Click();
        NoticeLog notices;
        SaveAnswer answer(folder.filePath(QStringLiteral("empty")));
        detailform->Button2Click();
        QCOMPARE(readAll(folder.filePath(QStringLiteral("empty.txt"))), QString());
        QCOMPARE(notices.notices().size(), 1);
    }

    void saveOnDemandToAnUnwritablePlaceSaysSoByName() {
        QTemporaryDir folder;
        golbal().mailset.sendsetting = "select log";
        golbal().mailset.emailtext = "before";
        QVERIFY(openandwait(m_main, quietentry));
        NoticeLog notices;
        SaveAnswer answer(folder.filePath(QStringLiteral("no/such/folder/log")));
        detailform->Button2Click();
        QCOMPARE(notices.notices().size(), 1);
        const QString text = notices.notices()[0].second;
        // The notice must name the file with the extension added, since that is the path that
        // could not be written, not the one typed.
        QVERIFY2(text.contains(folder.filePath(QStringLiteral("no/such/folder/log.txt"))), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("successfully")));
        // An on-demand save that fails leaves the mail text as it was. A periodic save differs
        // here: it feeds the mail even when its file cannot be written.
        QCOMPARE(golbal().mailset.emailtext, std::string("before"));
    }

    // ---- periodic saving ----

    void periodicTimerArming_data() {
        // savetime is in minutes and the timer in milliseconds, so 5 becomes 5 * 60000 = 300000.
        // Zero and negative values leave the timer off.
        QTest::addColumn<int>("savetime");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("interval");
        QTest::newRow("off") << 0 << false << 0;
        QTest::newRow("every minute") << 1 << true << 60000;
        QTest::newRow("every 5 minutes") << 5 << true << 300000;
        QTest::newRow("negative is off") << -2 << false << 0;
    }

    void periodicTimerArming() {
        QFETCH(int, savetime);
        QFETCH(bool, active);
        QFETCH(int, interval);
        // Set before the form is built, because the constructor reads it to arm the timer.
        golbal().mailset.savetime = savetime;
        Tdetailform form(m_main.host());
        QCOMPARE(form.Timer1->isActive(), active);
        if (active)
            QCOMPARE(form.Timer1->interval(), interval);
    }

    void periodicSaveWritesIpLineAndRowsUnderDistinctNames() {
        QTemporaryDir folder;
        setDetailLogFolder(folder.path());
        // The timer is armed when the window is created, so the settings must be in place before
        // it opens.
        golbal().mailset.savetime = 1;
        golbal().mailset.sendsetting = "select log";
        QVERIFY(openandwait(m_main, quietentry));
        Tdetailform *form = detailform;
        QVERIFY(form->Timer1->isActive());
        // The first line of a periodic log is the text of the address label, and the paint makes
        // sure that the label holds the address.
        form->repaint();
        form->Button1Click();
        form->addRow(replyfrom("999.1.1.1"));
        const QStringList rows = rowlines(*form);
        const QStringList lines = QStringList{QStringLiteral("IP address:    999.1.1.1")} + rows;

        NoticeLog notices;
        // Calling the handler directly avoids waiting a minute. Two calls in direct succession are
        // the hard case for file names: the second log must get a name of its own and not
        // overwrite the first.
        form->Timer1Timer();
        form->Timer1Timer();
        const QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 2);
        for (const QString &file : files) {
            QVERIFY(file.endsWith(QStringLiteral(".txt")));
            QCOMPARE(readAll(folder.filePath(file)), crlfjoined(lines));
        }
        QVERIFY(notices.notices().isEmpty());
        const QString expected = QStringLiteral("\"IP address:    999.1.1.1\",\"") + rows[0] + QLatin1Char('"');
        // Two saves were made, yet the text holds the lines once: each periodic save replaces the
        // mail text and does not append to it.
        QCOMPARE(bytesText(golbal().mailset.emailtext), expected);
    }

    void periodicSaveOfAnEmptyListHoldsTheIpLine() {
        QTemporaryDir folder;
        setDetailLogFolder(folder.path());
        golbal().mailset.savetime = 1;
        QVERIFY(openandwait(m_main, quietentry));
        detailform->repaint();
        detailform->Button1Click();
        detailform->Timer1Timer();
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(readAll(folder.filePath(files[0])), QStringLiteral("IP address:    999.1.1.1\r\n"));
    }

    // Without a chosen folder, periodic logs go beside the program only for a portable copy
    // (settings beside it); otherwise into the user's data folder, never beside the program.
    void periodicLogFolderFollowsTheSettings_data() {
        QTest::addColumn<bool>("portable");
        QTest::newRow("portable copy: beside the program") << true;
        QTest::newRow("settings in the configuration folder: the user's data folder") << false;
    }
    void periodicLogFolderFollowsTheSettings() {
        QFETCH(bool, portable);
        QTemporaryDir home;
        // The environment belongs to the whole process, so the old value is kept and put back
        // before the checks.
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
        const QString program = QCoreApplication::applicationDirPath();
        // Settings in the program's own folder mark a portable copy; settings elsewhere mean an
        // ordinary installation.
        const QString settings = (portable ? program : home.path() + QStringLiteral("/config/tarnvik")) +
                                 QStringLiteral("/tarnvik setting.ini");
        setSettingsPath(settings.toLocal8Bit().toStdString());
        setDetailLogFolder(QString());
        const QString folder = detailLogFolder();
        // Undone before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave later tests with a changed path and environment.
        setSettingsPath({});
        qputenv("XDG_DATA_HOME", oldData);
        if (portable) {
            QCOMPARE(folder, program);
        } else {
            QCOMPARE(folder, home.path() + QStringLiteral("/data/tarnvik/logs"));
            // The temporary folder was empty at the start, so finding the folder here shows that
            // asking for it also creates it.
            QVERIFY(QFileInfo(folder).isDir());
        }
    }

    void periodicSaveDoesNothingOnceTurnedOff() {
        QTemporaryDir folder;
        setDetailLogFolder(folder.path());
        golbal().mailset.savetime = 1;
        golbal().mailset.sendsetting = "select log";
        golbal().mailset.emailtext = "before";
        QVERIFY(openandwait(m_main, quietentry));
        // The window opened with its timer armed. The handler must read the setting again at each
        // tick, because saving can be turned off while a tick is still to come.
        golbal().mailset.savetime = 0;
        detailform->Timer1Timer();
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());
        QCOMPARE(golbal().mailset.emailtext, std::string("before"));
    }

    // A periodic save into a full file system leaves no partial file and says why.
    void periodicSaveOnAFullDiskLeavesNoPartialFile() {
        if (::geteuid() != 0)
            QSKIP("mounting a full file system needs root");
        QTemporaryDir mountpoint;
        const QByteArray where = QFile::encodeName(mountpoint.path());
        // A small file system in memory can be filled quickly and does not touch the machine's
        // real disks.
        QVERIFY(::mount("tarnvik-full", where.constData(), "tmpfs", 0, "size=64k") == 0);
        // Declared after the temporary folder, so it runs before that folder is removed, and also
        // when a check fails halfway. The detached unmount works even if a file in it is still
        // open.
        const auto unmount = qScopeGuard([&] {
            setDetailLogFolder(QString());
            ::umount2(where.constData(), MNT_DETACH);
        });
        QFile filler(mountpoint.filePath(QStringLiteral("filler")));
        // Unbuffered, so each write goes straight to the file system and its failure is seen by
        // the loop; with a buffer the error could appear only at close.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // Writes 4096-byte blocks until one is refused or cut short. 64 KB hold at most 16 of
        // them, so the loop ends quickly.
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        setDetailLogFolder(mountpoint.path());
        golbal().mailset.savetime = 1;
        QVERIFY(openandwait(m_main, quietentry));
        detailform->repaint();
        NoticeLog notices;
        detailform->Timer1Timer();
        // Hidden files are listed too, so a leftover working file with a leading dot would also be
        // found.
        QCOMPARE(QDir(mountpoint.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("filler")});
        QCOMPARE(notices.notices().size(), 1);
        QVERIFY2(notices.notices()[0].second.contains(QStringLiteral("No space left on device")),
                 qPrintable(notices.notices()[0].second));
    }

    void failedPeriodicSaveIsReportedAndStillFeedsTheMail() {
        QTemporaryDir folder;
        // The log folder itself does not exist, so creating the file fails while the lines for it
        // are already gathered.
        setDetailLogFolder(folder.filePath(QStringLiteral("missing")));
        golbal().mailset.savetime = 1;
        golbal().mailset.sendsetting = "select log";
        golbal().mailset.emailtext = "before";
        QVERIFY(openandwait(m_main, quietentry));
        detailform->repaint();
        detailform->Button1Click();
        NoticeLog notices;
        detailform->Timer1Timer();
        QCOMPARE(notices.notices().size(), 1);
        QVERIFY(notices.notices()[0].second.startsWith(QStringLiteral("Cannot create file")));
        // The list is empty, so the address line is the single item: one pair of quotes and no
        // comma. It reaches the mail although no file was written.
        QCOMPARE(golbal().mailset.emailtext, std::string("\"IP address:    999.1.1.1\""));
    }
};

// Stands in for a main function of its own, so that a caller can run this class along with others
// in one program. The result is qExec's: 0 when no test failed.
int runDetailWindowTests(int argc, char **argv) {
    DetailWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "detailfm_test.moc"
