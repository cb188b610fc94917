#include "monitor/startup.h"

#include "engine/global_unit.h"
#include "engine/location6.h"
#include "engine/sendmail.h"
#include "engine/settingsfile.h"
#include "monitor/alertcenter.h"
#include "monitor/historyrecorder.h"
#include "monitor/hosttablemodel.h"
#include "monitor/listkeeper.h"
#include "monitor/mainfm.h"
#include "monitor/mainparts.h"
#include "monitor/statcolumns.h"
#include "monitor/testhook.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/system.h"
#include "platform/text.h"
#include "settings/alertspage.h"
#include "settings/mailsetting.h"
#include "shell/background.h"
#include "shell/bytetext.h"
#include "shell/datafiles.h"
#include "shell/handoff.h"
#include "shell/notice.h"
#include "shell/shellhooks.h"
#include "shell/topfm.h"

#include <QAction>
#include <QLineEdit>
#include <QStatusBar>

using mainparts::guarded;
using mainparts::shadeOf;

void StartUp::run() {
    Tmainform &f = m_form;
    // 1. The ".spl" file type and the auto-start check.
    registerFileType();
    // 3. The location tables beside the program, else the installed ones.
    loadLocationTables();
    // 4. The run flags.
    guarded([&f] {
        f.created = false;
        f.running = false;
        f.detailopen = false;
    });
    // 5. The settings file, or the defaults.
    guarded([this] { loadSettings(); });
    guarded([this] { wireHotKeys(); });
    guarded([this] { wireAlerts(); });
    // Days of history on disk, kept under each entry pinged at an address.
    guarded([this] { openHistory(); });
    guarded([&f] { f.m_statColumns->loadChoice(); });
    // The command line overrides the settings for this run.
    guarded([this] { applyCommandLine(); });
    // The loaded interval goes into its field at once: the first pick reads the field, and it
    // comes before the first paint.
    guarded([&f] { f.Edit2->setText(QString::number(golbal().interval)); });
    // The remembered list, its periodic save and the undo of a clear.
    f.m_listKeeper = new ListKeeper(f.m_table, f.Edit1, {[&f] { f.pingbtnClick(); }}, &f);
    // 6. The address file named on the command line and the hosts given with --host, else the
    // list remembered from the last run.
    guarded([this] { openList(); });
    // 7. The mini window.
    guarded([&f] { f.createMiniWindow(); });
    // Say at once when no ICMP socket can be had, rather than let every row time out unexplained.
    guarded([&f] { f.showIcmpAccess(); });
    // 8. Start monitoring; with an empty list this does nothing.
    guarded([&f] { f.pingbtnClick(); });
    f.explainLamp();
    WindowTestHook::start(&f);
}

void StartUp::followRows() {
    Tmainform &f = m_form;
    // An emptied list shows no counts, running or not.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(f.m_table, signal, &f, [&f] { f.showHostSummary(); });
    QObject::connect(f.m_table, &QAbstractItemModel::modelReset, &f, [&f] { f.showHostSummary(); });
}

void StartUp::registerFileType() {
    // One protected step; a failure checks "Auto start".
    try {
        m_form.registerfiletype();
        m_form.checkAutostart();
    } catch (...) {
        tlog::caught(tlog::Category::monitor, "the file type or the autostart state could not be read");
        m_form.Autorun1->setChecked(true);
    }
}

void StartUp::loadLocationTables() {
    guarded([] {
        loadaddressdb(
            dataFilePath(textOf(::programFolder()), QStringLiteral("address.dat")).toLocal8Bit().toStdString());
    });
    guarded([] {
        useaddress6db(
            dataFilePath(textOf(::programFolder()), QStringLiteral("address6.dat")).toLocal8Bit().toStdString());
    });
}

void StartUp::loadSettings() {
    const platform::FileResult loaded = loadsettings();
    if (!loaded)
        showNotice(&m_form, QStringLiteral("Notice"),
                   QStringLiteral("The settings could not be read from \"%1\": %2")
                       .arg(QString::fromLocal8Bit(loaded.path), QString::fromLocal8Bit(loaded.reason)));
}

void StartUp::wireHotKeys() {
    // The command keys are the window's own; they are grabbed for the whole desktop only
    // when the settings ask for it, and follow the settings dialog from then on.
    Tmainform &f = m_form;
    if (golbal().globalHotKeys)
        f.registerhotkeys();
    setGlobalHotKeysListener([&f](bool on) { on ? f.registerhotkeys() : f.releasehotkeys(); });
}

void StartUp::wireAlerts() {
    Tmainform &f = m_form;
    loadAlertSettings();
    f.m_alerts->setSettings(currentAlertSettings());
    setAlertSettingsListener([&f](const AlertSettings &settings) { f.m_alerts->setSettings(settings); });
    // Alert mails go out in the background with the report's mail settings.
    f.m_alerts->setMailOutlet([&f](const std::string &subject, const std::string &body) {
        Tmailsetting settings = golbal().mailset;
        settings.subject = subject;
        settings.emailtext = body;
        runInBackground(
            &f, [settings] { return deliverMail(settings); },
            [](const std::string &result) {
                if (result != "Successfully delivered")
                    tlog::warning(tlog::Category::monitor, "alert mail not delivered: " + result);
            });
    });
}

void StartUp::openHistory() {
    Tmainform &f = m_form;
    f.m_history = new HistoryRecorder(
        f.m_statColumns, [&f](const std::string &address) { return f.entriesOf(address); }, golbal().historyDays,
        HistoryStore::defaultPath(), &f);
    QObject::connect(f.m_history, &HistoryRecorder::messageChanged, &f, [&f](const QString &text) {
        text.isEmpty() ? f.statusBar()->clearMessage() : f.statusBar()->showMessage(text);
    });
    // The figure columns may cover the last hour or day of a row's entry.
    f.m_history->followColumns(f.m_statColumns, [&f](int row) {
        return row >= 0 && static_cast<std::size_t>(row) < f.m_rules->rowCount()
                   ? f.m_rules->row(static_cast<std::size_t>(row)).caption
                   : std::string();
    });
}

void StartUp::applyCommandLine() {
    const CommandLine &line = m_form.m_commandLine;
    if (line.action != CommandLine::Action::Run)
        return;
    if (line.interval)
        golbal().interval = *line.interval;
    if (line.datalength)
        golbal().datalength = *line.datalength;
    m_form.m_everyInTurn = line.everyInTurn;
}

void StartUp::openList() {
    // Arguments that name no file start an empty list, and the status bar says why; the
    // remembered list is kept for a later run.
    Tmainform &f = m_form;
    const CommandLine &line = f.m_commandLine;
    if (line.action != CommandLine::Action::Run)
        return;
    f.m_argumentNotice = QString::fromStdString(line.ignored);
    if (line.files.empty() && line.hosts.empty() && line.ignored.empty())
        f.m_listKeeper->reopen();
    if (!line.files.empty())
        f.loadaddressfile(QString::fromLocal8Bit(line.files.front()));
    std::vector<std::string> hosts;
    for (const std::string &host : line.hosts)
        hosts.push_back(bytesOf(QString::fromLocal8Bit(host)));
    f.m_table->appendRows(hosts);
}

void StartUp::createMiniWindow() {
    Tmainform &f = m_form;
    // The main window's native window comes first, as the owner of everything after it; tools
    // that look the program's windows up by name then find it before the others.
    f.winId();
    TopformCommands commands;
    commands.ping = [&f] { f.pingbtnClick(); };
    commands.stop = [&f] { f.stopbtnClick(); };
    commands.refreshtrayicon = [&f] { f.refreshtrayicon(); };
    commands.addaddress = [&f] { f.addaddress(); };
    commands.addgroup = [&f] { f.addgroup(); };
    commands.removeone = [&f] { f.removeone(); };
    commands.clearaddresses = [&f] { f.clearaddresses(); };
    commands.importaddresses = [&f] { f.importaddresses(); };
    commands.sendSysCommand = [&f](int command) { f.WMSysCommand(command); };
    commands.postSysCommand = [&f](int command) { postStepFor(&f, [&f, command] { f.WMSysCommand(command); }); };
    f.m_topForm = new Ttopform(std::move(commands));
    f.m_topForm->setShade(shadeOf(f.m_alerts->overall()));
    f.m_topForm->show();
}
