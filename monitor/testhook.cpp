/*
 * A probe inside the running window: when TARNVIK_PROBE_DIR names an existing folder, it writes
 * what the window shows to files there twice a second. One timer runs write(), which gathers the
 * text on the event loop and hands it to a writer thread. A second timer beats every 10 ms and
 * measures how late the loop gets round to it. showReplyTook() and markedTimeout() add to counters
 * that the next write() puts out, and start() keeps a single instance in `running`.
 */
#include "monitor/testhook.h"

#include "engine/addressfile.h"
#include "engine/hostcsv.h"
#include "engine/worker.h"
#include "monitor/hosttablemodel.h"
#include "monitor/mainfm.h"
#include "monitor/statcolumns.h"
#include "monitor/statepaint.h"
#include "platform/appendfile.h"
#include "platform/file.h"
#include "shell/handoff.h"
#include "shell/listcommands.h"
#include "shell/topfm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <algorithm>

namespace {
WindowTestHook *running = nullptr;

// One writer thread: the files are written in order, and their syncs never hold up the event
// loop whose answer time the heartbeat measures. Kept to the end of the process.
JobQueue &writer() {
    static JobQueue *const jobs = new JobQueue("tvk-hook-files");
    return *jobs;
}

void saveFile(const QString &path, const QByteArray &data) {
    // The job owns its copies of the path and the bytes, so the caller's buffers may be gone by
    // the time the writer thread reaches it.
    writer().queue([path = QFile::encodeName(path).toStdString(), data = data.toStdString()] {
        // Whole or absent for the test that reads it; not waited for on the disk.
        platform::ReplaceOptions options;
        options.sync = false;
        platform::replaceFile(path, data, options);
    });
}
} // namespace

// Gives the hook that already runs, whatever form is passed, or null when the variable is unset or
// its folder is absent; the folder is not created here.
WindowTestHook *WindowTestHook::start(Tmainform *form) {
    const QString folder = qEnvironmentVariable("TARNVIK_PROBE_DIR");
    if (running || folder.isEmpty() || !QDir(folder).exists())
        return running;
    running = new WindowTestHook(form, folder);
    return running;
}

WindowTestHook *WindowTestHook::active() {
    return running;
}

// Rows are written unless TARNVIK_PROBE_ROWS is exactly "0"; unset or any other text leaves them
// on. The form is the parent, so the hook is deleted along with it.
WindowTestHook::WindowTestHook(Tmainform *form, const QString &folder)
    : QObject(form), m_form(form), m_folder(folder),
      m_withRows(qEnvironmentVariable("TARNVIK_PROBE_ROWS") != QStringLiteral("0")) {
    connect(&m_timer, &QTimer::timeout, this, [this] { write(); });
    m_timer.start(500);
    // Qt's default coarse timer may drift by some 5% of its interval, which would be counted here
    // as lateness of the loop.
    m_heartbeat.setTimerType(Qt::PreciseTimer);
    connect(&m_heartbeat, &QTimer::timeout, this, [this] {
        const auto now = std::chrono::steady_clock::now();
        const platform::ThreadUsage usage = platform::threadUsage();
        // The gap between two beats less the 10 ms it should be: beats 37 ms apart make 27 ms
        // late.
        const double late = std::chrono::duration<double, std::milli>(now - m_lastBeat).count() - 10.0;
        // Start-up is left out: what counts is the answer time while running.
        const bool known = usage.readyNanoseconds >= 0 && m_lastUsage.readyNanoseconds >= 0;
        // A negative count means the ready time is not known, and -1 then stands for it in the
        // figures; otherwise 4,000,000 ns more than at the last beat gives 4.0 ms.
        const double ready =
            known ? static_cast<double>(usage.readyNanoseconds - m_lastUsage.readyNanoseconds) / 1e6 : -1.0;
        if (now - m_started > std::chrono::seconds(2)) {
            // A new worst beat replaces all of its details together, so the loop_stall figures,
            // apart from none, describe one and the same beat.
            if (late > m_stallMaxMs) {
                m_stallMaxMs = late;
                m_stallCpuMs = static_cast<double>(usage.cpuNanoseconds - m_lastUsage.cpuNanoseconds) / 1e6;
                m_stallPreempted = usage.preempted - m_lastUsage.preempted;
                m_stallWaited = usage.waited - m_lastUsage.waited;
                m_stallReadyMs = ready;
                m_stallAt = std::chrono::duration<double>(now - m_started).count();
            }
            // Kept apart from the worst stall, as it may come from another beat. With 30 ms late
            // of which 25 ready, then 12 late with none ready, the stall maximum is 30 and this
            // one 12. Without a known ready time the whole lateness counts.
            m_heldMaxMs = std::max(m_heldMaxMs, known ? late - ready : late);
        }
        // Moved on at every beat, also during the first two seconds, so that the first beat that
        // counts is measured from the one just before it.
        m_lastBeat = now;
        m_lastUsage = usage;
    });
    // The first beat subtracts these, so both are taken before the heartbeat starts.
    m_lastBeat = std::chrono::steady_clock::now();
    m_lastUsage = platform::threadUsage();
    m_heartbeat.start(10);
    // The signal comes from QObject's own destructor, after the wait in ~WindowTestHook(); with
    // the pointer cleared, start() can make a new hook.
    connect(this, &QObject::destroyed, [] { running = nullptr; });
}

// Holds up the form's teardown until the queued files have been dealt with, so a test that sees
// the window gone does not meet a write still under way.
WindowTestHook::~WindowTestHook() {
    writer().waitForDone();
}

void WindowTestHook::showReplyTook(std::chrono::steady_clock::duration took) {
    ++m_repliesShown;
    m_showReplyMaxMs = std::max(m_showReplyMaxMs, std::chrono::duration<double, std::milli>(took).count());
}

// Adds a line such as "2350 name never": whole milliseconds since the hook's start, the caption,
// and whether it had answered before. It is appended at once on the calling thread, not through
// writer(), because the log grows while the other files are replaced whole.
void WindowTestHook::markedTimeout(const std::string &caption, bool answeredBefore) {
    ++m_timeoutMarks;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
    const std::string line =
        std::to_string(elapsed.count()) + ' ' + caption + ' ' + (answeredBefore ? "answered" : "never") + '\n';
    std::string reason;
    platform::appendToFile(QFile::encodeName(m_folder + QStringLiteral("/timeouts.log")).toStdString(), line, {},
                           &reason, false);
}

namespace {

// Without a mini window the name is empty, and stats.txt then has "mini_shade=" with nothing after
// it.
QByteArray shadeName(const Ttopform *mini) {
    if (!mini)
        return {};
    switch (mini->shade()) {
    case StateShade::amber:
        return "amber";
    case StateShade::red:
        return "red";
    case StateShade::green:
    default:
        return "green";
    }
}

// The object name of the menu or other popup open now; empty when none is.
QByteArray popupName() {
    const QWidget *popup = QApplication::activePopupWidget();
    return popup ? popup->objectName().toLatin1() : QByteArray();
}

// The titles of the columns after the four fixed ones, comma-separated.
QByteArray extraColumns(const QAbstractItemModel &list) {
    QStringList titles;
    // With six columns this reads 4 and 5; with the fixed four alone it reads none and the result
    // is empty.
    for (int c = StatColumns::fixedColumns; c < list.columnCount(); ++c)
        titles << list.headerData(c, Qt::Horizontal).toString();
    return titles.join(QLatin1Char(',')).toUtf8();
}

} // namespace

// Runs on the event loop, since it reads widgets and the model; only the disk work goes to the
// writer thread. Each file is replaced by itself, so a reader can find new rows beside older
// stats; stats.txt is queued last.
void WindowTestHook::write() {
    const auto began = std::chrono::steady_clock::now();
    // The rows in the list's own order, as the model gives them to the view.
    const HostTableModel &table = *m_form->hostTable();
    QByteArray rows;
    if (m_withRows)
        for (const ListRow &row : listRows(table))
            rows += QByteArray::fromStdString(addressLogLine(row.caption, row.ttl, row.time, row.bytes)) + "\r\n";
    // Each row's state as the list shows it: the colour of its text and the icon it carries.
    QByteArray states;
    for (int i = 0; m_withRows && i < table.rowCount(); ++i) {
        const QModelIndex row = table.index(i, 0);
        const QVariant state = row.data(HostTableModel::StateRole);
        // Copies of a QIcon share their cache key, and icon() hands out the same stored icon each
        // time, so an equal key tells which state's icon the cell carries. An icon from elsewhere
        // stays "none". The icon is matched without looking at StateRole, so the two columns can
        // be compared.
        const qint64 shown = row.data(Qt::DecorationRole).value<QIcon>().cacheKey();
        QString icon = QStringLiteral("none");
        for (const HostState s :
             {HostState::NotPinged, HostState::Up, HostState::Degraded, HostState::Down, HostState::Unresolvable})
            if (shown == statepaint::icon(s).cacheKey())
                icon = statepaint::iconName(s);
        // Four fields parted by tabs: the entry's text, the state's name or "none", the text
        // colour as #rrggbb (lime reads #00ff00), and the icon's name.
        states += row.data().toString().toUtf8() + '\t' +
                  (state.isValid() ? hostStateName(static_cast<HostState>(state.toInt())) : "none") + '\t' +
                  row.data(Qt::ForegroundRole).value<QBrush>().color().name().toLatin1() + '\t' + icon.toLatin1() +
                  '\n';
    }
    if (m_withRows) {
        saveFile(m_folder + QStringLiteral("/rows.spl"), rows);
        saveFile(m_folder + QStringLiteral("/states.txt"), states);
        // Every row's figures as File > Export CSV writes them, for comparing with the console modes.
        std::string figures = hostCsvHeader();
        for (const HostRecord &record : m_form->statColumns()->records())
            figures += hostCsvLine(record);
        saveFile(m_folder + QStringLiteral("/figures.csv"), QByteArray::fromStdString(figures));
    }
    // The status line as shown, then its tip, which holds the whole text.
    saveFile(m_folder + QStringLiteral("/status.txt"),
             m_form->icmpNotice->text().toUtf8() + '\n' + m_form->icmpNotice->toolTip().toUtf8() + '\n');
    // One key=value pair per line, which is why line breaks in the lamp's tip become " | ". The
    // probe_pass_max_ms figure covers earlier passes only, as this pass is not timed until its
    // text is built and queued.
    const QByteArray stats = "handoff_max_wait_ms=" + QByteArray::number(handOffMaxWait().count() / 1000.0, 'f', 3) +
                             "\nshowreply_max_ms=" + QByteArray::number(m_showReplyMaxMs, 'f', 3) +
                             "\nreplies_shown=" + QByteArray::number(m_repliesShown) +
                             "\nloop_stall_max_ms=" + QByteArray::number(m_stallMaxMs, 'f', 3) +
                             "\nloop_stall_cpu_ms=" + QByteArray::number(m_stallCpuMs, 'f', 3) +
                             "\nloop_stall_preempted=" + QByteArray::number(static_cast<qlonglong>(m_stallPreempted)) +
                             "\nloop_stall_waited=" + QByteArray::number(static_cast<qlonglong>(m_stallWaited)) +
                             "\nloop_stall_ready_ms=" + QByteArray::number(m_stallReadyMs, 'f', 3) +
                             "\nloop_held_max_ms=" + QByteArray::number(m_heldMaxMs, 'f', 3) +
                             "\nloop_stall_at_s=" + QByteArray::number(m_stallAt, 'f', 1) +
                             "\nprobe_pass_max_ms=" + QByteArray::number(m_passMaxMs, 'f', 3) +
                             "\npicks=" + QByteArray::number(static_cast<qulonglong>(m_form->pickAttempts())) +
                             "\ntimeout_marks=" + QByteArray::number(m_timeoutMarks) +
                             "\nrunning=" + QByteArray::number(m_form->running ? 1 : 0) +
                             "\ntray_icon=" + m_form->trayIconName().toLatin1() +
                             "\nmini_shade=" + shadeName(m_form->topForm()) +
                             "\nhost_summary=" + m_form->hostSummary->text().toUtf8() +
                             "\nlamp_tip=" + m_form->Image1->toolTip().toUtf8().replace('\n', " | ") +
                             "\npopup=" + popupName() + "\ncolumns=" + extraColumns(table) + '\n';
    saveFile(m_folder + QStringLiteral("/stats.txt"), stats);
    // What this pass held the event loop, for telling the hook's own share of a stall.
    m_passMaxMs = std::max(m_passMaxMs,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
}
