#include "monitor/mainfm.h"

// What the window's commands open: the graph of the selected rows, the detail window, the
// history export, and the report mailed at the close.

#include "detail/detailfm.h"

#include "engine/mailreport.h"
#include "monitor/graphwindow.h"
#include "monitor/historyrecorder.h"
#include "monitor/hosttablemodel.h"
#include "monitor/mainparts.h"
#include "platform/log.h"
#include "settings/mailsetting.h"
#include "shell/background.h"
#include "shell/bytetext.h"
#include "shell/handoff.h"
#include "shell/historyspan.h"
#include "shell/notice.h"

#include <QFile>
#include <QLineEdit>
#include <QTreeView>

void Tmainform::showGraph() {
    std::vector<GraphWindow::Row> rows;
    for (const int i : selectedListRows(ListV1)) {
        if (static_cast<std::size_t>(i) >= m_rules->rowCount())
            continue;
        const MonitorRow &row = m_rules->row(static_cast<std::size_t>(i));
        rows.push_back({textOf(row.caption),
                        row.address.state == NameAnswer::State::Resolved ? row.address.address : std::string(),
                        row.caption});
    }
    if (rows.empty())
        return;
    auto *window = new GraphWindow(rows, m_statColumns, m_history ? m_history->store() : nullptr, this);
    window->markChanges(&m_alerts->log());
    window->show();
}

void Tmainform::showDetail(const QString &entry) {
    DetailHost host{this,
                    &detailopen,
                    [this] { return Edit2->text(); },
                    qtUiThread(),
                    [this](const std::string &name) { return m_resolver->lookup(name); },
                    {},
                    [this](const std::string &name, std::int64_t fromS, std::int64_t toS) {
                        return stateMarks(m_alerts->log(), name, fromS, toS);
                    }};
    if (const HistoryStore *store = m_history ? m_history->store() : nullptr)
        host.history = [store](const std::string &name, std::int64_t fromS, std::int64_t toS) {
            return store->rows(name, store->spanFor(fromS), fromS, toS);
        };
    ::opendetail(host, entry);
}

void Tmainform::writeHistory() {
    const std::shared_ptr<const HistoryStore> store = m_history ? m_history->sharedStore() : nullptr;
    if (!store) {
        showNotice(this, QStringLiteral("Notice"),
                   QStringLiteral("No history is kept (Setting, Advanced Setting, \"Keep history\")."));
        return;
    }
    std::int64_t from = 0, to = 0;
    const std::int64_t nowS =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!askHistorySpan(this, nowS, from, to))
        return;
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < m_rules->rowCount(); ++i)
        if (std::find(entries.begin(), entries.end(), m_rules->row(i).caption) == entries.end())
            entries.push_back(m_rules->row(i).caption);
    // Written in the background: a day of many hosts is a large file. The store is kept until
    // the export ends, should the window close first; its reads are safe on any thread.
    m_list->exportCsv([this, store, entries, from, to](const QString &name) {
        const std::string path = QFile::encodeName(name).toStdString();
        runInBackground(
            this,
            [store, entries, from, to, path] {
                const platform::FileResult written = platform::replaceFile(path, historyCsv(*store, entries, from, to));
                return written ? std::string() : written.what();
            },
            [this](const std::string &failure) {
                if (!failure.empty())
                    showNotice(this, QStringLiteral("Notice"),
                               QStringLiteral("The CSV file could not be written: ") + QString::fromLocal8Bit(failure));
            });
        return true;
    });
}

void Tmainform::sendCloseReport() {
    hide();
    std::vector<AddressRow> rows;
    for (const ListRow &row : listRows(*m_table))
        rows.push_back(AddressRow{row.caption, {row.ttl, row.time, row.bytes}});
    // The report is composed here and delivered on a thread of its own: the event loop runs on
    // while the server is slow, and the result box follows when it is done.
    std::optional<Tmailsetting> report;
    try {
        runCloseReport(golbal().mailset, rows, [&report](Tmailsetting settings) {
            report = std::move(settings);
            return std::string();
        });
    } catch (...) {
        tlog::caught(tlog::Category::monitor, "the close-time report failed");
        showNotice(this, QStringLiteral("Notice"), QStringLiteral("Other unkown error"));
        terminateApplication();
        return;
    }
    if (!report) {
        terminateApplication();
        return;
    }
    runInBackground(
        this, [settings = std::move(*report)] { return deliverMail(settings); },
        [this](const std::string &result) {
            showNotice(this, QStringLiteral("Notice"), textOf(result));
            terminateApplication();
        });
}
