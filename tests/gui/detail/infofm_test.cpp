// The packet-info window: its dump and field lines before and after a reply, its refresh
// thread, saving the dump, the link and closing.

#include "tests/gui/detail/detailtest.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <array>
#include <cstdio>

namespace {

// Forty characters wide. The dump has one above and one below its data lines.
const QString rule(40, QLatin1Char('='));

// Expects one dump row. The bytes are written as two hex digits and a space each, so a full row of
// eight ends in a space and exact comparison depends on it.
QString dumpline(const char *bytes) {
    return QStringLiteral("Ping data:") + QString::fromLatin1(bytes);
}

// What the window shows while there is no datagram: 32 zero bytes in four rows of eight, so six
// lines with the two rules.
const QStringList zerodump{rule,
                           dumpline("00 00 00 00 00 00 00 00 "),
                           dumpline("00 00 00 00 00 00 00 00 "),
                           dumpline("00 00 00 00 00 00 00 00 "),
                           dumpline("00 00 00 00 00 00 00 00 "),
                           rule};

// An echo reply as the receiving thread gets it: a 20-byte IPv4 header and a 32-byte message.
std::array<unsigned char, 52> replyDatagram() {
    // Value-initialised, so the header bytes not set below, the addresses among them, are zero.
    // 0x45 means IPv4 with a header of five 32-bit words, 5 * 4 = 20 bytes, which puts the ICMP
    // message at offset 20. Bytes 8 and 9 are the TTL and the protocol, 1 for ICMP.
    std::array<unsigned char, 52> datagram{};
    datagram[0] = 0x45;
    datagram[8] = 64;
    datagram[9] = 1;
    buildRequest(datagram.data() + 20, 32, 0x1234, 0x0a0b0c0d);
    datagram[20] = 0; // an echo reply: type 0
    // The type has just changed, so the checksum must be computed again, and its own two bytes
    // have to be zero while the sum is taken.
    datagram[22] = datagram[23] = 0;
    const std::uint16_t sum = checksum(datagram.data() + 20, 32);
    // Stored low byte first, the same order in which the dump test expects 0x1234 as 34 12.
    datagram[22] = static_cast<unsigned char>(sum & 0xff);
    datagram[23] = static_cast<unsigned char>(sum >> 8);
    return datagram;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, once per row where a _data()
// function supplies rows. The tests build a form, wait until its thread has finished a first pass,
// and only then read the memo and labels that the pass fills.
class InfoWindowTest : public QObject {
    Q_OBJECT

private:
    MainWindowStandIn m_main;
    // Holds the global data length across one test, because afterARealReply() overwrites it.
    std::int32_t m_saveddatalength = 0;

private slots:
    void init() {
        m_main.interval = QStringLiteral("3");
        m_saveddatalength = golbal().datalength;
    }

    void cleanup() {
        QVERIFY(closeandwait());
        golbal().datalength = m_saveddatalength;
        // The hook installed by linkOpensTheStandard() refers to a local list of that function, so
        // it must not stay in place after the test returns.
        setOpenDocumentHook({});
    }

    void layout() {
        Tinfoform form(nullptr, qtUiThread());
        QCOMPARE(form.windowTitle(), QStringLiteral("Detail Info....."));
        QCOMPARE(form.size(), QSize(432, 315));
        QVERIFY(!(form.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint)));
        QCOMPARE(form.GroupBox1->title(), QStringLiteral("Accept data"));
        QCOMPARE(form.GroupBox1->geometry(), QRect(0, 0, 432, 145));
        QCOMPARE(form.GroupBox2->title(), QStringLiteral("Transfer info"));
        QCOMPARE(form.GroupBox2->geometry(), QRect(0, 145, 432, 115));
        QCOMPARE(form.Memo1->height(), 201);
        QVERIFY(form.Memo1->isReadOnly());
        const QLabel *labels[] = {form.Label1, form.Label2, form.Label3, form.Label4};
        // The labels are 24 pixels apart and 21 high, which leaves 3 pixels between them.
        const int tops[] = {16, 40, 64, 88};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(labels[i]->geometry(), QRect(16, tops[i], 401, 21));
        QCOMPARE(form.Label5->text(), QStringLiteral("Other ICMP info:  https://www.rfc-editor.org/rfc/rfc792.txt"));
        QCOMPARE(form.Label5->geometry(), QRect(0, 264, 425, 23));
        QVERIFY(form.Label5->font().italic());
        QCOMPARE(form.Button1->text(), QStringLiteral("Save log"));
        QCOMPARE(form.Button1->geometry(), QRect(104, 295, 97, 17));
        QCOMPARE(form.closebtn->text(), QStringLiteral("Close"));
        // The save button ends at 104 + 97 = 201, so this one starts 4 pixels to its right.
        QCOMPARE(form.closebtn->geometry(), QRect(205, 295, 97, 17));
        form.closebtnClick();
    }

    void beforeAnyDatagram_data() {
        QTest::addColumn<bool>("withdetailwindow");
        QTest::newRow("detail window without a reply yet") << true;
        QTest::newRow("no detail window at all") << false;
    }

    void beforeAnyDatagram() {
        QFETCH(bool, withdetailwindow);
        if (withdetailwindow)
            QVERIFY(openandwait(m_main, quietentry));
        // The form is not shown here. Its thread starts with construction, so the wait below ends
        // without show().
        Tinfoform form(detailform, qtUiThread());
        QTRY_VERIFY_WITH_TIMEOUT(form.infoThread()->passes() >= 1, patience);
        QCOMPARE(form.memoLines(), zerodump);
        // With no reply the captions stand alone, with their values left out; afterAReply() checks
        // the same four labels filled in.
        QCOMPARE(form.Label1->text(), QStringLiteral("Icmp type:      Icmp code description:   "));
        QCOMPARE(form.Label2->text(), QStringLiteral("Icmp Sourceip:      Icmp DestIP:"));
        QCOMPARE(form.Label3->text(), QStringLiteral("Picket size:        Timeout:ms    TTL:"));
        QCOMPARE(form.Label4->text(), QStringLiteral("Datastr:"));
        form.closebtnClick();
    }

    void afterAReply() {
        QVERIFY(openandwait(m_main, quietentry));
        const auto datagram = replyDatagram();
        Tdecordbuf described = replyfrom("127.0.0.1");
        // 0x55 is the letter U, so this text agrees with the filler bytes of the datagram, and
        // Label4 is expected to repeat it.
        described.data = "UUUU";
        detailform->storePacket(datagram.data(), static_cast<std::int32_t>(datagram.size()), described);

        // Built after the packet is stored, so the first pass already sees it. A later packet
        // would have to wait for the next pass, five seconds on.
        Tinfoform form(detailform, qtUiThread());
        QTRY_VERIFY_WITH_TIMEOUT(form.infoThread()->passes() >= 1, patience);
        char first[32];
        // The checksum bytes are taken from the datagram instead of being written out. The text is
        // eight groups of three characters, 24 and the terminator, which fits the 32 bytes.
        std::snprintf(first, sizeof first, "00 00 %02X %02X 34 12 00 00 ", datagram[22], datagram[23]);
        const QStringList expected{rule,
                                   dumpline(first),
                                   dumpline("0D 0C 0B 0A 55 55 55 55 "),
                                   dumpline("55 55 55 55 55 55 55 55 "),
                                   dumpline("55 55 55 55 55 55 55 55 "),
                                   rule};
        QCOMPARE(form.memoLines(), expected);
        QCOMPARE(form.Label1->text(),
                 QStringLiteral("Icmp type:  Type 0 Code 0    Icmp code description:   Reply message"));
        QCOMPARE(form.Label2->text(), QStringLiteral("Icmp Sourceip:  127.0.0.1    Icmp DestIP:127.0.0.1"));
        QCOMPARE(form.Label3->text(), QStringLiteral("Picket size:    32    Timeout:1ms    TTL:64"));
        QCOMPARE(form.Label4->text(), QStringLiteral("Datastr:UUUU"));
        form.closebtnClick();
    }

    // Over IPv4 and IPv6: the dump starts at the ICMP message whichever header precedes it.
    void afterARealReply_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("type");
        QTest::newRow("IPv4") << "127.0.0.1"
                              << "00 00 ";
        QTest::newRow("IPv6") << "::1"
                              << "81 00 ";
    }
    void afterARealReply() {
        QFETCH(QString, address);
        QFETCH(QString, type);
        if (!canPing())
            QSKIP("this process may open no ICMP socket");
        // A 32-byte message fills exactly four rows of eight, which the line count and the row
        // checks below rely on.
        golbal().datalength = 32;
        // One request only: its echo reply is the last datagram the window accepts.
        m_main.interval = QStringLiteral("6000");
        QVERIFY(openandwait(m_main, address));
        QTRY_VERIFY_WITH_TIMEOUT(rowcount(detailform) == 1, patience);
        QCOMPARE(detailform->lastdecode.icmpcode, std::string("Reply message"));

        Tinfoform form(detailform, qtUiThread());
        QTRY_VERIFY_WITH_TIMEOUT(form.infoThread()->passes() >= 1, patience);
        const QStringList lines = form.memoLines();
        QCOMPARE(lines.size(), 6);
        // Only type and code are known beforehand in this row; the checksum and identifier differ
        // from run to run. 81 hex is 129, the ICMPv6 echo reply.
        QVERIFY2(lines[1].startsWith(dumpline(type.toLatin1().constData())), qPrintable(lines[1]));
        // The first four bytes of this row vary with each request, so only the filler after them
        // is compared.
        QVERIFY2(lines[2].endsWith(QStringLiteral("55 55 55 55 ")), qPrintable(lines[2]));
        QCOMPARE(lines[3], dumpline("55 55 55 55 55 55 55 55 "));
        QCOMPARE(lines[4], dumpline("55 55 55 55 55 55 55 55 "));
        QVERIFY(form.Label1->text().endsWith(QStringLiteral("Reply message")));
        QVERIFY2(form.Label2->text().startsWith(QStringLiteral("Icmp Sourceip:  ") + address),
                 qPrintable(form.Label2->text()));
        form.closebtnClick();
    }

    void save_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("existsbefore");
        QTest::addColumn<bool>("written");
        QTest::newRow("new file under exactly the chosen name") << "dump" << false << true;
        QTest::newRow("existing file is left alone") << "dump.txt" << true << false;
        QTest::newRow("cancelled dialog") << "" << false << false;
    }

    void save() {
        QFETCH(QString, chosen);
        QFETCH(bool, existsbefore);
        QFETCH(bool, written);
        QTemporaryDir folder;
        // An empty choice stays an empty path. Joined to the folder it would name the folder
        // itself.
        const QString path = chosen.isEmpty() ? QString() : folder.filePath(chosen);
        if (existsbefore) {
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("keep");
        }
        Tinfoform form(nullptr, qtUiThread());
        // The memo must hold the zero dump before the click, since the saved file is compared with
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(form.infoThread()->passes() >= 1, patience);
        NoticeLog notices;
        {
            // The prepared answer lives only as long as this block, which covers the one click
            // that asks for a file name.
            SaveAnswer answer(path);
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        }
        if (written) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Every line ends in CR LF, the last included: join() puts five between the six lines
            // and the sixth is appended.
            QCOMPARE(QString::fromLatin1(file.readAll()),
                     zerodump.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
            QCOMPARE(notices.notices(),
                     (Notices{{QStringLiteral("Notice"), QStringLiteral("Log is successfully archived!")}}));
        } else {
            // Neither a cancelled dialog nor an existing file may bring up the success notice.
            QVERIFY(notices.notices().isEmpty());
            if (existsbefore) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("keep"));
            }
        }
        form.closebtnClick();
    }

    void linkOpensTheStandard() {
        QList<QUrl> opened;
        setOpenDocumentHook([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        Tinfoform form(nullptr, qtUiThread());
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        // Comparing whole lists also proves that one click opens the address once.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.rfc-editor.org/rfc/rfc792.txt"))});
        form.closebtnClick();
    }

    void closeStopsTheRefreshThread_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close button") << "button";
        QTest::newRow("Esc") << "escape";
        QTest::newRow("window manager close") << "close";
    }

    void closeStopsTheRefreshThread() {
        QFETCH(QString, how);
        Tinfoform form(nullptr, qtUiThread());
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.infoThread()->passes() >= 1, patience);
        // A shared pointer of the test's own keeps the thread object valid for the checks after
        // the form has closed.
        const std::shared_ptr<Tinfo> thread = form.infoThread();
        if (how == QLatin1String("button"))
            QTest::mouseClick(form.closebtn, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.close();
        QVERIFY(!form.isVisible());
        // The thread sleeps five seconds between passes; the stop ends that sleep.
        QTRY_VERIFY_WITH_TIMEOUT(thread->ended(), patience);
        // Still one pass: the thread left its sleep because of the stop and did not refresh again
        // on the way out.
        QCOMPARE(thread->passes(), 1);
    }

    void detailInfoButtonOpensItModally() {
        QVERIFY(openandwait(m_main, quietentry));
        // Becomes null when the form is destroyed, which is how the release is checked after the
        // call returns.
        QPointer<Tinfoform> seen;
        bool modal = false;
        // Button3Click() does not return until the modal window closes, so the window has to be
        // examined and closed from a timer that its event loop serves.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto *info = qobject_cast<Tinfoform *>(QApplication::activeModalWidget());
            // Until the window is up and has made a first pass, the next tick 20 ms later tries
            // again.
            if (!info || info->infoThread()->passes() < 1)
                return;
            poll.stop();
            seen = info;
            // Read before closing, because the form no longer exists when the checks below run.
            modal = info->isModal();
            info->closebtnClick();
        });
        poll.start();
        detailform->Button3Click();
        QVERIFY(modal);
        QVERIFY(!seen); // released once it closed
        QVERIFY(!infoform);
        // The detail window's threads went on meanwhile.
        QVERIFY(!detailform->sendThread()->stopped());
    }
};

// The result is zero when all tests passed; main() adds it to those of the other test classes to
// form the exit status.
int runInfoWindowTests(int argc, char **argv) {
    InfoWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "infofm_test.moc"
