#include "detail/detailfm.h"

#include "detail/detailio.h"
#include "detail/detailtesthook.h"
#include "detail/detailthreads.h"
#include "detail/infofm.h"
#include "detail/latencygraph.h"
#include "engine/csv.h"
#include "engine/detaillog.h"
#include "engine/location6.h"
#include "engine/mailreport.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/system.h"
#include "platform/text.h"
#include "shell/notice.h"
#include "shell/objectnames.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

Tpingstat pingstat;
QPointer<Tdetailform> detailform;

namespace {

// Successive periodic saves of every detail window take their names from one sequence.
PeriodicLogNames &periodicNames() {
    static PeriodicLogNames names;
    return names;
}

// Writes `lines` to `path`, each line followed by CR LF, through the atomic writer: the file
// is complete or not there (or as it was) at all.
platform::FileResult writeLines(const QString &path, const std::vector<std::string> &lines) {
    return platform::replaceFile(QFile::encodeName(path).toStdString(), platform::crlfLines(lines));
}

// The mail's text follows every save while the send setting asks for the selected log.
void keepForMail(const std::vector<std::string> &lines) {
    Tmailsetting &mail = golbal().mailset;
    if (mail.sendsetting == "select log")
        mail.emailtext = commatext(lines);
}

} // namespace

// ---------------------------------------------------------------- creation

Tdetailform::Tdetailform(const DetailHost &host)
    : QWidget(host.owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_host(host), m_owner(host.owner) {
    setObjectName(QStringLiteral("detailform"));
    setAttribute(Qt::WA_DeleteOnClose); // a closed window is not used again
    setWindowTitle(QStringLiteral("Details"));
    QFont small = QApplication::font();
    small.setPixelSize(11);
    setFont(small);
    buildWindow();
    makeTimers();
    m_run = new DetailRun(
        m_host.ui, this, [this] { countPendingSent(); }, this);
    FormCreate();
    detailtesthook::watch(this);
}

Tdetailform::~Tdetailform() {
    m_run->release();
}

void Tdetailform::makeTimers() {
    // Losses are found and the graph moves on twice a second, whatever arrives.
    graphTimer = new QTimer(this);
    graphTimer->setObjectName(QStringLiteral("graphtimer"));
    connect(graphTimer, &QTimer::timeout, this, [this] {
        graph->series(0).expire(graph->now());
        graph->update();
    });
    graphTimer->start(500);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, &Tdetailform::Timer1Timer);
}

void Tdetailform::FormCreate() {
    resetStatistics(pingstat);
    // The periodic save: armed once, every `savetime` minutes; off for 0 and, as no interval
    // can be negative, for a negative value too.
    try {
        const std::int64_t minutes = golbal().mailset.savetime;
        if (minutes > 0) {
            Timer1->setInterval(
                static_cast<int>(std::min<std::int64_t>(minutes * 60000, std::numeric_limits<int>::max())));
            Timer1->start();
        }
    } catch (...) {
        tlog::caught(tlog::Category::detail, "the detail log's save timer could not be set");
        Timer1->stop();
    }
}

// ---------------------------------------------------------------- paint, threads, close

void Tdetailform::paintEvent(QPaintEvent *) {
    FormPaint();
}

void Tdetailform::FormPaint() {
    if (!m_painted && !m_closed) {
        m_painted = true;
        // The window manager's frame is known by now; not resized within a paint.
        QTimer::singleShot(0, this, &Tdetailform::keepOnScreen);
        m_run->start();
    }
    showAddressLabels();
}

std::string Tdetailform::targetAddress() const {
    if (m_host.lookup) {
        const NameAnswer answer = m_host.lookup(pingaddress);
        return answer.state == NameAnswer::State::Resolved ? answer.address : std::string();
    }
    tipdata resolved;
    resolveip(pingaddress, resolved);
    return resolved.ip;
}

void Tdetailform::showAddressLabels() {
    try {
        const std::string address = targetAddress();
        m_shownAddress = address;
        dom->setText(QStringLiteral("Domain name:   ") + textOf(pingaddress));
        ipaddr->setText(QStringLiteral("IP address:    ") + textOf(address));
        const bool v6 = address.find(':') != std::string::npos;
        location->setText(QStringLiteral("Location:    ") +
                          textOf(v6 ? findlocation6(address) : findlocation(ipkey(address))));
        aspeed->setText(QStringLiteral("Approximate speed:     -1 ms"));
    } catch (...) {
        tlog::caught(tlog::Category::detail, "the target's address and location could not be shown");
        // The labels keep what they showed.
    }
}

void Tdetailform::closeEvent(QCloseEvent *event) {
    FormClose();
    event->accept();
}

void Tdetailform::FormClose() {
    if (m_closed)
        return;
    m_closed = true;
    m_run->release();
    Timer1->stop();
    if (m_owner && m_host.detailopen && (!detailform || detailform == this))
        *m_host.detailopen = false;
}

bool Tdetailform::event(QEvent *event) {
    if (event->type() == WM_DETAILCLEAR) {
        replies->clear();
        graph->forgetRows();
        return true;
    }
    return QWidget::event(event);
}

bool Tdetailform::eventFilter(QObject *watched, QEvent *event) {
    if (watched == listv1 && event->type() == QEvent::KeyPress)
        return listv1KeyPress(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- handlers

void Tdetailform::Button1Click() {
    replies->clear();
}

void Tdetailform::Button2Click() {
    // Rows that arrive while the dialog is open are not part of this save.
    const int rows = replies->rowCount();
    const QString name = askSaveFileName(this);
    if (name.isEmpty() || QFileInfo::exists(name))
        return;
    if (name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        if (const platform::FileResult written = writeCsv(name, rows); !written) {
            reportWriteFailure(this, name, QString::fromLocal8Bit(written.reason));
            return;
        }
        showNotice(this, QStringLiteral("Notice"), QStringLiteral("Log is successfully saved!"));
        return;
    }
    const std::vector<std::string> lines = logLines(rows);
    const QString path = name + QStringLiteral(".txt");
    if (const platform::FileResult written = writeLines(path, lines); !written) {
        reportWriteFailure(this, path, QString::fromLocal8Bit(written.reason));
        return;
    }
    keepForMail(lines);
    showNotice(this, QStringLiteral("Notice"), QStringLiteral("Log is successfully saved!"));
}

platform::FileResult Tdetailform::writeCsv(const QString &path, int rows) const {
    std::string text = csvLine({"time", "ttl", "time_ms", "bytes"});
    for (int i = 0; i < rows && i < replies->rowCount(); ++i) {
        const QDateTime at = replies->arrived(i);
        const std::string when = at.isValid()
                                     ? platform::iso8601(platform::localTime(std::chrono::system_clock::time_point(
                                           std::chrono::milliseconds(at.toMSecsSinceEpoch()))))
                                     : replies->text(i, ReplyListModel::Caption).toStdString();
        text += csvLine({when, replies->text(i, ReplyListModel::Ttl).toStdString(),
                         replies->text(i, ReplyListModel::Time).toStdString(),
                         replies->text(i, ReplyListModel::Bytes).toStdString()});
    }
    // Through the atomic writer, so a failed save leaves nothing half-written and says why.
    return platform::replaceFile(QFile::encodeName(path).toStdString(), text);
}

void Tdetailform::Button3Click() {
    QPointer<Tinfoform> info = new Tinfoform(this, m_host.ui, m_owner);
    info->exec();
    delete info; // null when it went with this window
}

void Tdetailform::closebtnClick() {
    m_run->stop();
    close();
}

bool Tdetailform::listv1KeyPress(QKeyEvent *event) {
    if (event->key() != Qt::Key_Escape)
        return false;
    closebtnClick();
    return true;
}

void Tdetailform::Timer1Timer() {
    Tmailsetting &mail = golbal().mailset;
    if (mail.savetime == 0)
        return;
    std::vector<std::string> lines{bytesOf(ipaddr->text())};
    const std::vector<std::string> rows = logLines(replies->rowCount());
    lines.insert(lines.end(), rows.begin(), rows.end());
    keepForMail(lines); // also when the write below fails

    const QDir folder(detailLogFolder());
    const std::string name =
        periodicNames().next(localStamp(std::chrono::system_clock::now()), [&folder](const std::string &candidate) {
            return QFileInfo::exists(folder.filePath(textOf(candidate)));
        });
    const QString path = folder.filePath(textOf(name));
    if (const platform::FileResult written = writeLines(path, lines); !written)
        reportWriteFailure(this, path, QString::fromLocal8Bit(written.reason));
}

std::vector<std::string> Tdetailform::logLines(int rows) const {
    // The list may have been emptied since the rows were counted.
    const int count = std::min(rows, replies->rowCount());
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        lines.push_back(detailLogLine(
            bytesOf(replies->text(i, ReplyListModel::Caption)), bytesOf(replies->text(i, ReplyListModel::Ttl)),
            bytesOf(replies->text(i, ReplyListModel::Time)), bytesOf(replies->text(i, ReplyListModel::Bytes))));
    return lines;
}

// ---------------------------------------------------------------- steps of the threads

void Tdetailform::sendOrder(std::string &target, std::int32_t &interval, std::int32_t &datalength) {
    // From the name cache: no lookup on this thread; while the name has no answer nothing is sent.
    target = targetAddress();
    if (target != m_shownAddress)
        showAddressLabels();

    // Empty, not a number or negative: 3. Any other value is used, 0 included.
    const QString text = m_host.intervalText ? m_host.intervalText() : QString();
    bool ok = false;
    int value = text.toInt(&ok);
    if (!ok || value < 0)
        value = 3;
    Tgolbal &state = golbal();
    state.interval = value;
    interval = value;
    datalength = state.datalength;
}

void Tdetailform::countSent() {
    countPendingSent();
    countSentCycle(pingstat);
    graph->series(0).sent(graph->now());
}

void Tdetailform::countPendingSent() {
    const std::uint64_t cycles = m_run->takeUncounted();
    if (cycles == 0)
        return;
    const std::int64_t now = graph->now();
    for (std::uint64_t i = 0; i < cycles; ++i) {
        countSentCycle(pingstat);
        graph->series(0).sent(now);
    }
}

void Tdetailform::storePacket(const unsigned char *datagram, std::int32_t length, const Tdecordbuf &described) {
    lastpacket.fill(0);
    const std::size_t size = static_cast<std::size_t>(std::clamp<std::int32_t>(length, 0, receive_buffer));
    if (datagram && size > 0)
        std::memcpy(lastpacket.data(), datagram, size);
    lastdecode = described;
}

namespace {

// The row of a described reply when it is an echo reply from `target`.
std::optional<ReplyRow> listedRow(const Tdecordbuf &described, const std::string &target, const QDateTime &arrived) {
    if (described.icmpcode != "Reply message" || described.source != target)
        return std::nullopt;
    return ReplyRow{arrived, textOf(described.ttl), textOf(described.rtt), textOf(described.bytes)};
}

} // namespace

void Tdetailform::followLastRow() {
    const QModelIndex last = replies->index(replies->rowCount() - 1, 0);
    listv1->setCurrentIndex(last);
    listv1->scrollTo(last);
}

void Tdetailform::addRow(const Tdecordbuf &described) {
    const std::optional<ReplyRow> row = listedRow(described, targetAddress(), QDateTime::currentDateTime());
    if (!replies->append({row}))
        return;
    followLastRow();
    bool ok = false;
    const double rtt = row->time.toDouble(&ok);
    if (ok)
        graph->series(0).replied(graph->now(), rtt);
}

void Tdetailform::showReplies(const std::vector<ReceivedDatagram> &batch) {
    // Every request sent before these replies is counted before them.
    countPendingSent();
    const std::string target = targetAddress();
    // A reply is listed at the local time the kernel received it.
    const QDateTime now = QDateTime::currentDateTime();
    const std::uint32_t tick = platform::tickCount();
    const std::int64_t graphNow = graph->now();
    std::vector<std::optional<ReplyRow>> rows;
    rows.reserve(batch.size());
    for (const ReceivedDatagram &datagram : batch) {
        try {
            if (datagram.quotedError) {
                // Why a request went unanswered, for the packet view; not a reply.
                storePacket(datagram.bytes.data(), datagram.length, describereply(datagram.decoded));
                continue;
            }
            const std::int32_t time = roundTripOf(datagram.decoded.rtt);
            const Tdecordbuf described = describereply(datagram.decoded);
            storePacket(datagram.bytes.data(), datagram.length, described);
            const auto age = static_cast<std::int32_t>(tick - datagram.arrival);
            std::optional<ReplyRow> row = listedRow(described, target, now.addMSecs(-std::max(age, 0)));
            if (row) {
                bool ok = false;
                const double rtt = row->time.toDouble(&ok);
                if (ok)
                    graph->series(0).replied(graphNow, rtt);
            }
            rows.push_back(std::move(row));
            countDatagram(datagram.length, time);
        } catch (...) {
            tlog::caught(tlog::Category::detail, "a reply could not be shown");
            // A datagram that cannot be shown is dropped; the rest of the batch is shown.
        }
    }
    if (replies->append(rows))
        followLastRow();
}

void Tdetailform::countDatagram(std::int32_t length, std::int32_t time) {
    countAcceptedDatagram(pingstat, length, time);
}

Tpingstat Tdetailform::statisticsSnapshot() {
    countPendingSent();
    return pingstat;
}

void Tdetailform::showStatistics(const StatisticsLabels &labels) {
    sent->setText(textOf(labels.sent));
    received->setText(textOf(labels.received));
    aspeed->setText(textOf(labels.aspeed));
    lost->setText(textOf(labels.lost));
    Minum->setText(textOf(labels.Minum));
    Maxum->setText(textOf(labels.Maxum));
    Average->setText(textOf(labels.Average));
    psize->setText(textOf(labels.psize));
}

// ---------------------------------------------------------------- opening

void opendetail(const DetailHost &host, const QString &entry) {
    // The window in use is pointed at the new entry; its threads, statistics and periodic
    // save go on.
    if (detailform && !detailform->isClosed()) {
        Tdetailform *form = detailform;
        if (form->isMinimized())
            form->showNormal();
        form->raise();
        form->activateWindow();
        form->pingaddress = bytesOf(entry);
        // The labels follow at once, so logs written from now on name the new address.
        form->showAddressLabels();
        if (host.detailopen)
            *host.detailopen = true;
        QCoreApplication::postEvent(form, new QEvent(WM_DETAILCLEAR));
        return;
    }

    // Shown before it has its address; the address is set before its first paint, which
    // runs from the event loop only.
    Tdetailform *form = nullptr;
    try {
        form = new Tdetailform(host);
        detailform = form;
        form->placeOnScreen();
        form->show();
        form->pingaddress = bytesOf(entry);
        if (host.detailopen)
            *host.detailopen = true;
        QCoreApplication::postEvent(form, new QEvent(WM_DETAILCLEAR));
    } catch (...) {
        tlog::caught(tlog::Category::detail, "the detail window could not be opened");
        if (form) {
            form->close(); // released through its delete-on-close
            if (host.detailopen)
                *host.detailopen = false;
        }
    }
}
