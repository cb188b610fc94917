// The main window opening on a long list: the time from the start of the program to the first
// paint of the list with its rows, as the program starts (the engine, the window, its
// start-up steps, the file's load). Then what a click at the desk costs on that list: a sort by
// the Time(ms) column, "problems first", a filter, each with the list repainted. Prints one
// line of figures and ends.
//
//   QT_QPA_PLATFORM=offscreen build/bin/tarnvik_window_load_bench FILE [SECONDS [OPTION...]]
//
// With SECONDS, the run then goes on that long (the OPTIONs are the program's, such as
// --every-in-turn --interval 1) and the rows' repaints a second are counted: the changes the
// model sent the view, and the rows they covered. Meanwhile a precise 10 ms timer notes how
// late the event loop ran it, and the requests sent are counted on the wire (the network
// namespace's ICMP OutEchos, so run it in a namespace of its own, as window_load.py does).
//
// bench/window_load.py makes the lists and runs it at 1 000, 10 000 and 100 000 entries, each
// in a process and settings folders of its own.

#include "monitor/hosttablemodel.h"
#include "monitor/mainfm.h"
#include "monitor/resourcereader.h"
#include "shell/handoff.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The echo requests this network namespace has sent (IPv4 and IPv6), from /proc/net/snmp and
// /proc/net/snmp6; -1 where they cannot be read.
long long echoRequestsSent() {
    long long total = 0;
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string values;
    bool found = false;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Icmp: ", 0) != 0)
            continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        values = line;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;)
            if (name == "OutEchos") {
                total += std::stoll(value);
                found = true;
            }
        break;
    }
    std::ifstream snmp6("/proc/net/snmp6");
    for (std::string name, value; snmp6 >> name >> value;)
        if (name == "Icmp6OutEchos")
            total += std::stoll(value);
    return found ? total : -1;
}

// Notes the first paint of the list's viewport that shows rows, and ends the loop once that
// paint is done.
class FirstPaint : public QObject {
public:
    FirstPaint(QTreeView *list, Clock::time_point started) : m_list(list), m_started(started) {}
    double beganMs = -1;
    double doneMs = -1;
    int rowsShown = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && beganMs < 0 && m_list->model()->rowCount() > 0) {
            beganMs = msSince(m_started);
            // The paint runs after this filter; a zero timer fires once it is over.
            QTimer::singleShot(0, this, [this] {
                doneMs = msSince(m_started);
                rowsShown = 0;
                for (QModelIndex row = m_list->indexAt(QPoint(4, 4)); row.isValid(); row = m_list->indexBelow(row)) {
                    if (!m_list->viewport()->rect().intersects(m_list->visualRect(row)))
                        break;
                    ++rowsShown;
                }
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QTreeView *m_list;
    Clock::time_point m_started;
};

} // namespace

int main(int argc, char *argv[]) {
    const Clock::time_point started = Clock::now();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SECONDS [OPTION...]]\n", argv[0]);
        return 2;
    }
    const double runSeconds = argc > 2 ? std::atof(argv[2]) : 0;
    std::vector<std::string> arguments{"tarnvik"};
    for (int i = 3; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    arguments.emplace_back(argv[1]);
    engine_startup(readResource);
    QApplication app(argc, argv);
    installHandOff();
    QApplication::setQuitOnLastWindowClosed(false);
    const double appMs = msSince(started);

    const CommandLine line = parseCommandLine(arguments);
    auto *form = new Tmainform(line);
    const double builtMs = msSince(started);
    FirstPaint watch(form->ListV1, started);
    form->ListV1->viewport()->installEventFilter(&watch);
    form->show();
    // Two minutes are the patience of the benchmark, not a goal.
    QTimer::singleShot(std::chrono::seconds(120), &app, [] { QCoreApplication::quit(); });
    app.exec();
    // One step at the desk, with the list repainted after it.
    const auto step = [form](const auto &change) {
        const Clock::time_point began = Clock::now();
        change();
        form->ListV1->viewport()->repaint();
        return msSince(began);
    };
    HostOrderModel *order = form->hostOrder();
    const double sortMs = step([order] { order->orderBy(2, Qt::AscendingOrder); });
    const double problemsMs = step([order] { order->setProblemsFirst(true); });
    const double backMs = step([order] {
        order->setProblemsFirst(false);
        order->orderBy(-1, Qt::AscendingOrder);
    });
    const double filterMs = step([order] { order->setEntryFilter(QStringLiteral("127.1.1.")); });
    const int filtered = order->rowCount();
    order->setEntryFilter({});

    // The run going on: how often the view hears of changed rows.
    long changes = 0;
    long rowsChanged = 0;
    const std::uint64_t flushesBefore = form->hostTable()->flushes();
    double latestMs = 0; // the most the loop ran the 10 ms timer late
    long long sent = 0;
    if (runSeconds > 0) {
        QTimer lateness;
        lateness.setTimerType(Qt::PreciseTimer);
        lateness.setInterval(10);
        Clock::time_point due = Clock::now() + std::chrono::milliseconds(10);
        QObject::connect(&lateness, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            latestMs = std::max(latestMs, std::chrono::duration<double, std::milli>(now - due).count());
            due = now + std::chrono::milliseconds(10);
        });
        lateness.start();
        const long long sentBefore = echoRequestsSent();
        QObject::connect(form->hostTable(), &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex &top, const QModelIndex &bottom) {
                             ++changes;
                             rowsChanged += bottom.row() - top.row() + 1;
                         });
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long>(runSeconds * 1000)), &app,
                           [] { QCoreApplication::quit(); });
        app.exec();
        sent = sentBefore < 0 ? -1 : echoRequestsSent() - sentBefore;
    }
    const double flushesPerS =
        runSeconds > 0 ? static_cast<double>(form->hostTable()->flushes() - flushesBefore) / runSeconds : 0;
    std::printf("rows=%d app_ms=%.1f window_built_ms=%.1f first_rows_paint_began_ms=%.1f "
                "first_rows_painted_ms=%.1f rows_on_screen=%d sort_ms=%.1f problems_first_ms=%.1f "
                "list_order_ms=%.1f filter_ms=%.1f filtered_rows=%d repaints_per_s=%.1f changes_per_s=%.1f "
                "rows_changed_per_s=%.1f loop_late_max_ms=%.1f requests_sent=%lld\n",
                form->hostTable()->rowCount(), appMs, builtMs, watch.beganMs, watch.doneMs, watch.rowsShown, sortMs,
                problemsMs, backMs, filterMs, filtered, flushesPerS, runSeconds > 0 ? changes / runSeconds : 0,
                runSeconds > 0 ? rowsChanged / runSeconds : 0, latestMs, sent);
    std::fflush(nullptr);
    // As the program ends: no destructors while the run's threads may still hand steps over.
    std::_Exit(watch.doneMs < 0 ? 1 : 0);
}
