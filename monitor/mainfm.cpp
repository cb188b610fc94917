#include "monitor/mainfm.h"

#include "engine/global_unit.h"
#include "monitor/alertcenter.h"
#include "monitor/hosttablemodel.h"
#include "monitor/listkeeper.h"
#include "monitor/mainparts.h"
#include "monitor/monitorthreads.h"
#include "monitor/runcontroller.h"
#include "monitor/startup.h"
#include "monitor/statcolumns.h"
#include "monitor/testhook.h"
#include "platform/hotkeys.h"
#include "platform/log.h"
#include "platform/namedmutex.h"
#include "platform/system.h"
#include "platform/taskbar.h"
#include "settings/mailsetting.h"
#include "shell/auxcommands.h"
#include "shell/handoff.h"
#include "shell/keycommands.h"
#include "shell/listcommands.h"
#include "shell/notice.h"
#include "shell/pacedcall.h"
#include "shell/screenfit.h"
#include "shell/shellhooks.h"
#include "shell/topfm.h"
#include "shell/traycontrol.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <chrono>

using mainparts::guarded;

Tmainform::Tmainform(CommandLine line, QWidget *parent)
    : QMainWindow(parent),
      m_resolver(std::make_unique<NameResolver>([this] { postStepFor(this, [this] { takeAnswers(); }); })),
      m_rules(std::make_unique<MonitorRules>(
          [this](const std::string &entry, bool ask) { return m_resolver->lookup(entry, ask); })),
      m_run(std::make_unique<RunController>(
          this, this, RunController::Hooks{[this] { showStatus(); }, [this] { terminateApplication(); }})),
      created(m_run->created), running(m_run->running), timeouts(m_rules->timeouts()), m_commandLine(std::move(line)),
      m_clock(platform::tickCount) {
    installHandOff();
    // While replies flow a batch comes at least every replyHold: counts that wait for the
    // second to pass are shown with the first batch after it, in that batch's repaint.
    m_summaryPace = new PacedCall(
        std::chrono::seconds(1), [this] { showAlertSummary(); }, this,
        std::chrono::milliseconds(trecvthread_2::replyHold + 100));

    setObjectName(QStringLiteral("mainform"));
    setWindowTitle(QStringLiteral("Tarnvik"));
    // The system menu and a minimise button, no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    buildMenus();
    buildTray();
    buildToolBar();
    buildClient();
    buildCommands();

    buildStatusBar();
    StartUp(*this).followRows();

    // The designed size where the screen has room for it; at large scale factors less.
    fitToScreen(this, QSize(593, 621));

    FormCreate();
}

Tmainform::~Tmainform() {
    m_table->disconnect(this);
    setGlobalHotKeysListener({});
    guarded([this] { FormDestroy(); });
    // The view outlives the rules its model reads (children go after members): it lets go now.
    ListV1->setModel(nullptr);
    // Steps already queued by the threads find the window gone and are refused; the threads end.
    m_run->release();
    delete m_topForm;
}

// ---------------------------------------------------------------- creation, paint, destruction

void Tmainform::FormCreate() {
    StartUp(*this).run();
}

void Tmainform::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // The window is painted by the system when it is exposed. A widget's own paint events are
    // no guide: Qt also repaints the window behind every child that updates (a blinking caret
    // in the interval field, say), and writing the interval back then would undo typing.
    if (!m_watchingExpose && windowHandle()) {
        windowHandle()->installEventFilter(this);
        m_watchingExpose = true;
    }
}

void Tmainform::FormPaint() {
    // 1. No task-bar button: the window asks the window manager to leave it out.
    platform::hideTaskbarButton(static_cast<unsigned long>(winId()));

    // 2. The interval, written back into its field.
    try {
        const QString text = QString::number(golbal().interval);
        if (Edit2->text() != text)
            Edit2->setText(text);
    } catch (...) {
        tlog::caught(tlog::Category::monitor, "the interval could not be shown");
        Edit2->setText(QStringLiteral("3"));
    }

    const bool firstPaint = !m_painted;
    m_painted = true;

    // 3. On the first paint: the seven 16 x 16 tool-bar pictures, cut from the strip.
    if (firstPaint) {
        guarded([this] { cutPictures(); });
    }

    // 4. The run-state picture.
    showStatus();

    // 5. On the first paint: the named mutex "h", kept open and never examined.
    if (firstPaint) {
        try {
            platform::createNamedMutex("h");
        } catch (...) {
            tlog::caught(tlog::Category::monitor, "the named mutex could not be made");
            bool handle = false;
            try {
                handle = platform::createNamedMutex("h");
            } catch (...) {
                tlog::caught(tlog::Category::monitor, "the named mutex could not be made again");
            }
            if (!handle) {
                showNotice(nullptr, QStringLiteral("Notice"),
                           QStringLiteral("Can not createmutex\nPlease restart application"));
                terminateApplication();
            }
        }
    }
}

void Tmainform::FormDestroy() {
    guarded([this] { releasehotkeys(); });
    // Changes of the last pass of the event loop are still waiting to be written.
    guarded([this] {
        if (m_alerts)
            m_alerts->flush();
    });
    guarded([this] {
        if (m_listKeeper)
            m_listKeeper->saveNow();
    });
}

// ---------------------------------------------------------------- run control

void Tmainform::pingbtnClick() {
    if (m_table->rows() == 0)
        return;
    // The list's names are looked up in the background from now on.
    guarded([this] { lookupNames(); });
    m_run->start();
    showStatus();
    guarded([this] { showIcmpAccess(); });
}

void Tmainform::start1Click() {
    pingbtnClick();
}

void Tmainform::stopbtnClick() {
    m_run->stop();
    showStatus();
}

void Tmainform::stop1Click() {
    stopbtnClick();
}

void Tmainform::haltmonitor() {
    if (!created)
        return;
    m_run->halt();
    showStatus();
}

void Tmainform::terminateApplication() {
    // Ending the loop closes every window; that close must not run the report path.
    m_terminating = true;
    QCoreApplication::quit();
}

// ---------------------------------------------------------------- the threads' steps

std::uint32_t Tmainform::now() const {
    return m_clock();
}

void Tmainform::setClock(std::function<std::uint32_t()> clock) {
    m_clock = clock ? std::move(clock) : std::function<std::uint32_t()>(platform::tickCount);
}

bool Tmainform::pingsInTurn() const {
    return m_everyInTurn || golbal().everyInTurn;
}

void Tmainform::pickaddress(std::string &address, std::int32_t &interval, std::int32_t &datalength) {
    bool inTurn = false;
    std::vector<std::string> turn;
    std::uint32_t turnWait = 0;
    pickOrder(false, address, interval, datalength, inTurn, turn, turnWait);
}

void Tmainform::pickaddress(std::string &address, std::int32_t &interval, std::int32_t &datalength, bool &inTurn,
                            std::vector<std::string> &turn, std::uint32_t &turnWait) {
    pickOrder(pingsInTurn(), address, interval, datalength, inTurn, turn, turnWait);
}

void Tmainform::pickAhead(std::string &address, std::int32_t &interval, std::int32_t &datalength, std::uint32_t ahead) {
    bool inTurn = false;
    std::vector<std::string> turn;
    std::uint32_t wait = 0;
    pickOrder(false, address, interval, datalength, inTurn, turn, wait, ahead);
}

void Tmainform::checktimeouts() {
    checkPass();
}

void Tmainform::showreply(const Tdecordbuf &lastreply) {
    showreply(lastreply, -1);
}

void Tmainform::showreply(const Tdecordbuf &lastreply, double rttMs) {
    const auto started = std::chrono::steady_clock::now();
    showReplyPass(lastreply, rttMs);
    if (WindowTestHook *hook = WindowTestHook::active())
        hook->showReplyTook(std::chrono::steady_clock::now() - started);
}

std::shared_ptr<tsendthread_2> Tmainform::sendThread() const {
    return m_run->sendThread();
}

std::shared_ptr<trecvthread_2> Tmainform::recvThread() const {
    return m_run->recvThread();
}

std::shared_ptr<tcheckthread> Tmainform::checkThread() const {
    return m_run->checkThread();
}

int Tmainform::threadSetsCreated() const {
    return m_run->setsCreated();
}

std::uint16_t Tmainform::requestIdentifier() const {
    return m_run->requestIdentifier();
}

// ---------------------------------------------------------------- the interval field

bool Tmainform::Edit2KeyPress(QKeyEvent *event) {
    return intervalKeyConsumed(event);
}

void Tmainform::Edit2Exit() {
    bool ok = false;
    const int value = Edit2->text().toInt(&ok);
    golbal().interval = ok ? value : 3;
}

// ---------------------------------------------------------------- address list editing
// The commands live in shell/listcommands; these are the window's names for them.

void Tmainform::appendRow(const QString &caption) {
    m_list->appendRow(caption);
}

void Tmainform::addaddress() {
    m_list->addAddress();
}

void Tmainform::addgroup() {
    m_list->addGroup();
}

void Tmainform::removeone() {
    m_list->removeOne();
}

void Tmainform::removeselected() {
    m_list->removeSelected();
}

void Tmainform::dsClick() {
    m_list->removeLast();
}

void Tmainform::clearaddresses() {
    m_list->clear();
}

void Tmainform::ListV1MouseDown(Qt::MouseButton button, const QPoint &globalPos) {
    if (button == Qt::RightButton)
        m_list->popupMenu(globalPos, pmselected, pmnone);
}

void Tmainform::ListV1KeyMenu() {
    if (const std::optional<QPoint> at = keyMenuPoint())
        ListV1MouseDown(Qt::RightButton, *at);
}

void Tmainform::openGraph() {
    showGraph();
}

void Tmainform::opendetail(const QString &entry) {
    showDetail(entry);
}

void Tmainform::ListV1DblClick() {
    m_list->openSelected();
}

void Tmainform::loadaddressfile(const QString &path) {
    m_list->loadAddressFile(path);
}

// ---------------------------------------------------------------- address files

void Tmainform::registerfiletype() {
    m_aux->registerFileType();
}

void Tmainform::saveaddresslog() {
    m_list->saveAddressLog();
}

void Tmainform::exportCsv() {
    m_list->exportCsv([this](const QString &name) { return m_statColumns->exportCsv(name); });
}

void Tmainform::exportHistory() {
    writeHistory();
}

void Tmainform::importaddresses() {
    m_list->importAddresses();
}

// ---------------------------------------------------------------- tray icon, system commands, hot keys
// The tray lives in shell/traycontrol, the keys in shell/keycommands.

void Tmainform::hidetotray() {
    m_tray->hideToTray();
}

void Tmainform::restorefromtray() {
    m_tray->restoreFromTray();
}

void Tmainform::refreshtrayicon() {
    m_tray->refresh();
}

void Tmainform::stop2Click() {
    m_tray->pingAndRefresh();
}

void Tmainform::s1Click() {
    m_tray->stopAndRefresh();
}

void Tmainform::Exit1Click() {
    terminateApplication();
}

void Tmainform::WMTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    m_tray->activated(reason);
}

void Tmainform::WMSysCommand(int command) {
    m_tray->sysCommand(command);
}

void Tmainform::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    // The window does not minimize: it goes into the tray. Done from the event loop, since the
    // window system is still busy with the state change here.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized)
                WMSysCommand(syscommand::minimize);
        });
}

void Tmainform::closeEvent(QCloseEvent *event) {
    event->accept();
    // Ending without a report (the tray's Exit), or a close while the report is under way.
    if (m_terminating || m_closing)
        return;
    m_closing = true;
    closewithreport();
}

void Tmainform::closewithreport() {
    sendCloseReport();
}

void Tmainform::registerhotkeys() {
    m_keys->grab();
}

void Tmainform::releasehotkeys() {
    m_keys->release();
}

void Tmainform::WMHotKey(int id) {
    m_keys->dispatch(id);
}

platform::HotKeys *Tmainform::hotKeys() const {
    return m_keys->hotKeys();
}

// ---------------------------------------------------------------- mini window

void Tmainform::createMiniWindow() {
    StartUp(*this).createMiniWindow();
}

// ---------------------------------------------------------------- auxiliary commands
// These live in shell/auxcommands.

void Tmainform::checkAutostart() {
    m_aux->checkAutostart();
}

void Tmainform::Autorun1Click() {
    m_aux->toggleAutostart();
}

void Tmainform::openhelpfile() {
    m_aux->openHelp();
}

void Tmainform::AboutTarnvik1Click() {
    m_aux->showAbout();
}

void Tmainform::IP1Click() {
    if (const int row = m_list->firstSelected(); row >= 0)
        m_aux->trace(m_rules->row(static_cast<std::size_t>(row)).caption);
}

void Tmainform::help1Click() {
    // A new modeless dialog each time; a failure to make or show it passes without a word.
    guarded([this] { showSettingsDialog(this); });
}

const std::vector<Taboutform *> &Tmainform::aboutBoxes() const {
    return m_aux->aboutBoxes();
}

QString Tmainform::trayIconName() const {
    return m_tray->pictureName();
}

void Tmainform::setProgramFolder(const QString &folder) {
    m_aux->setProgramFolder(folder);
}

QString Tmainform::programFolder() const {
    return m_aux->programFolder();
}
