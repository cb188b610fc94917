#pragma once

// The main window: the address list, the tool bar, the ping settings and the menus. Its work is
// done by named parts, each in a file of its own: the layout (mainlayout.cpp), the start-up
// (startup.h), the monitoring run with its threads and pacing (runcontroller.h, which reaches
// the window only through MonitorSteps), the steps over the list's rows (mainsteps.cpp), the
// input routing (maininput.cpp), what the commands open (mainwindows.cpp), and the shell's
// command units. The window keeps the names its steps have always had, as thin slots over them.

#include "engine/commandline.h"
#include "engine/hoststate.h"
#include "engine/monitorrules.h"
#include "engine/nameresolver.h"
#include "engine/u_header.h"
#include "monitor/monitorsteps.h"
#include "shell/keycommands.h"

#include <QIcon>
#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QToolBar;
class QToolButton;
class QCheckBox;
class PacedCall;
class QTreeView;
class HostTableModel;
class HostOrderModel;

struct MonitorLink;
class Worker;
using MonitorThread = Worker; // any of the monitoring threads (monitor/monitorthreads.h)
class tsendthread_2;
class QTimer;
class trecvthread_2;
class tcheckthread;
class Ttopform;
class Taboutform;
class QCloseEvent;
class StatColumns;
class HistoryRecorder;
class AlertCenter;
class ListKeeper;
class EventLogWindow;
class ListCommands;
class AuxCommands;
class TrayControl;
namespace platform {
class HotKeys;
}

class RunController;
class StartUp;

class Tmainform : public QMainWindow, public MonitorSteps {
    Q_OBJECT
    friend class StartUp; // the start-up part loads into the window's parts and wires them

    // First, so that `timeouts` can refer into them.
    std::unique_ptr<NameResolver> m_resolver; // the list's names, looked up off this thread
    std::unique_ptr<MonitorRules> m_rules;    // the run's rules over the list's rows
    std::unique_ptr<RunController> m_run;     // the threads, the pacing and the run's state

public:
    // Builds the window and runs FormCreate. `arguments` are the program's command-line
    // arguments without the program itself.
    explicit Tmainform(CommandLine line = {}, QWidget *parent = nullptr);
    ~Tmainform() override;

    // ---- Window state ----
    bool &created;                         // the three monitoring threads exist (the run's own flag)
    bool &running;                         // the threads run, are not paused (the run's own flag)
    bool detailopen = false;               // a detail window is open
    const std::vector<Ttimeout> &timeouts; // per entry text, when its last reply was shown

    // ---- Controls, by their designer names ----
    QToolBar *ToolBar1;
    QToolButton *ToolButton1;  // "Import address from file"
    QToolButton *ToolButton3;  // "Save address log"
    QToolButton *One_inBtn;    // "Add an address"
    QToolButton *more_inBtn;   // "Add a group"
    QToolButton *one_outBtn;   // "Delete an address"
    QToolButton *More_outBtn;  // "Delete all address"
    QToolButton *ToolButton13; // "About help ...."
    QLabel *Image1;            // the run-state picture
    QFrame *Panel1;
    QGroupBox *GroupBox1;
    QLabel *Label1;
    QLineEdit *Edit2; // the ping interval, units of 100 ms
    QLabel *Label2;
    QPushButton *pingbtn;
    QPushButton *stopbtn;
    QFrame *Panel2;
    QTreeView *ListV1;        // the address table, a view of hostTable() in hostOrder()'s order
    QLineEdit *filterEdit;    // below the list: shows only the rows whose entry holds its text
    QCheckBox *problemsFirst; // below the list: down, degraded and unresolvable rows first
    QStatusBar *StatusBar1;
    QLabel *icmpNotice;  // the status bar's one line: why no ICMP socket can be opened
    QLabel *hostSummary; // the status bar's right end: the hosts by state ("3 up · 1 down")

    QMenu *File1;
    QAction *OPen1, *save1, *exportCsv1, *events1, *exportHistory1;
    QMenu *Edit1;
    QAction *add1, *addaddresses1, *importfromfile1, *deleteanaddress1, *deleteaddresses1, *clearalladdress1;
    QMenu *Run1;
    QAction *start1, *stop1, *Autorun1;
    QAction *help1; // "Setting": the menu title is the command
    QMenu *Help2;
    QAction *howtouse1, *AboutTarnvik1;
    QMenu *pmselected; // the list's menu when rows are selected
    QAction *ds, *Detele1, *savelog1, *moredetailinfo1, *IP1, *graph1;
    QMenu *pmnone; // the list's menu when nothing is selected
    QAction *addaaddress1, *addmore1, *deletealladdress2, *deleteanaddress2, *importaddressfromfile2;

    // ==== The window's named steps ====
    // The names the window has always given its steps, kept as they are for the menus, the
    // tool bar, the mini window, the tray and the tests. Each is a thin call into a part.

    // ---- Creation, paint and destruction ----
    void FormCreate();
    void FormPaint();
    void FormDestroy();

    // ---- Run control ----
    void pingbtnClick(); // Start
    void start1Click();
    void stopbtnClick(); // Stop
    void stop1Click();
    void haltmonitor();

    // ---- The steps the monitoring threads hand to the user-interface thread ----
    // Picks a row at random, resolves it and fills the sending thread's order; throws on an
    // empty list.
    void pickaddress(std::string &address, std::int32_t &interval, std::int32_t &datalength);
    // What the pacing timer runs: the same, or with every address in turn (the setting or
    // --every-in-turn) `inTurn` set, `turn` the addresses due now and `turnWait` the
    // milliseconds until the next are due.
    void pickaddress(std::string &address, std::int32_t &interval, std::int32_t &datalength, bool &inTurn,
                     std::vector<std::string> &turn, std::uint32_t &turnWait) override;
    // A random pick for a request that leaves `ahead` ms from now (picked ahead by the pacing).
    void pickAhead(std::string &address, std::int32_t &interval, std::int32_t &datalength,
                   std::uint32_t ahead) override;
    // Writes a described reply into every row whose entry resolves to its source.
    void showreply(const Tdecordbuf &lastreply);
    // The same with the round-trip time measured from the kernel's stamps, in ms with its
    // fraction; negative when only the reply's whole-millisecond text is known.
    void showreply(const Tdecordbuf &lastreply, double rttMs) override;
    void showReplyPass(const Tdecordbuf &lastreply, double rttMs);
    // Marks the rows that have never answered or whose requests went unanswered for 5 s.
    void checktimeouts() override;
    void repliesBegin() override;
    void repliesEnd() override;

    // ---- The interval field ----
    // Returns true when the key is consumed: dropped, or Enter, which moves the focus on.
    bool Edit2KeyPress(QKeyEvent *event);
    void Edit2Exit();

    // ---- Address list editing ----
    void addaddress();
    void addgroup();
    void removeone();
    void removeselected();
    void dsClick();
    void clearaddresses();
    void ListV1MouseDown(Qt::MouseButton button, const QPoint &globalPos);
    void ListV1DblClick();
    // The list's menu from the keyboard (the menu key, Shift+F10), below the current row.
    void ListV1KeyMenu();
    void loadaddressfile(const QString &path);
    // Appends a row with `caption` and three empty cells.
    void appendRow(const QString &caption);
    // Opens the detail window on an entry, or points the open one at it.
    void opendetail(const QString &entry);

    // ---- Address files and the file association ----
    void registerfiletype(); // throws when the association cannot be written
    void importaddresses();
    void saveaddresslog();
    void openGraph(); // "Graph": the selected rows' times in one graph
    void exportCsv(); // File > "Export CSV...": every row with its figures
    // File > "Export history CSV...": the list's entries over a span of the history.
    void exportHistory();
    void openEvents(); // File > "Events...": the changes of state of the hosts

    // ---- Tray icon, system commands and hot keys ----
    QSystemTrayIcon *traydata; // the notification-area icon, shown while the window is in the tray
    QIcon trayicon;            // the picture the tray showed at the last fill
    QMenu *popmu1;             // the tray icon's menu
    QAction *stop2, *s1, *Exit1;
    void hidetotray();
    void restorefromtray();
    void refreshtrayicon();
    void stop2Click(); // "Ping"
    void s1Click();    // "Stop"
    void Exit1Click(); // ends the program without a report
    // The tray icon's mouse: a left press restores the window (the menu is Qt's own).
    void WMTrayIcon(QSystemTrayIcon::ActivationReason reason);
    // A system command by its value (topfm.h): minimize, restore and close; others are ignored.
    void WMSysCommand(int command);
    // A hot key by its identifier.
    void WMHotKey(int id);
    void registerhotkeys();
    void releasehotkeys();
    // Hides the window, mails the report as the send setting says, shows the result, ends.
    void closewithreport();

    // The identifiers of the four hot keys, in the order they are registered.
    static constexpr int hotkey_o_open = KeyCommands::openKey; // Ctrl+O: importaddresses
    static constexpr int hotkey_s_save = KeyCommands::saveKey; // Ctrl+S: saveaddresslog
    static constexpr int hotkey_t_ping = KeyCommands::pingKey; // Ctrl+T: Start
    static constexpr int hotkey_t_stop = KeyCommands::stopKey; // Ctrl+P: Stop

    // ---- Mini window and auxiliary commands ----
    void createMiniWindow();
    void checkAutostart();
    void openhelpfile();
    void Autorun1Click();
    void AboutTarnvik1Click();
    void IP1Click();
    void help1Click();

    // ---- For tests and tools ----
    // The tick count used by the steps; platform::tickCount unless replaced.
    void setClock(std::function<std::uint32_t()> clock);
    // Starts the background lookup of every name in the list (done by Start).
    void lookupNames();
    // The rules as they see the list's rows.
    const MonitorRules &rules() const { return *m_rules; }
    // The address table's model over those rules, and the order the list shows it in.
    HostTableModel *hostTable() const { return m_table; }
    HostOrderModel *hostOrder() const { return m_order; }
    // The hosts of the list by state, as the status bar shows them; empty for an empty list.
    QString hostsByState() const;
    // "GREENBMP" or "REDBMP" as shown by Image1; empty before the first show.
    QString statusPicture() const { return m_statusPicture; }
    // The tool bar's image list, filled at the first paint.
    const std::vector<QIcon> &imageList() const { return m_imageList; }
    // The current thread set, and how many sets were created so far.
    std::shared_ptr<tsendthread_2> sendThread() const;
    std::shared_ptr<trecvthread_2> recvThread() const;
    std::shared_ptr<tcheckthread> checkThread() const;
    int threadSetsCreated() const;
    // How often pickaddress was run, also when it found no row.
    std::uint64_t pickAttempts() const { return m_pickAttempts; }
    // The mini window, the hot keys (nullptr before registration or after release), the About
    // boxes made so far, and the icon the tray shows ("GREENICO" or "REDICO", empty before).
    Ttopform *topForm() const { return m_topForm; }
    platform::HotKeys *hotKeys() const;
    const std::vector<Taboutform *> &aboutBoxes() const;
    QString trayIconName() const;
    // The folder searched first for help.html and About.txt, with a trailing "/"; the program's
    // own folder unless a test sets another. The data folders are searched after it.
    void setProgramFolder(const QString &folder);
    QString programFolder() const;
    // The shell's command units the window's commands are made of.
    ListCommands &listCommands() const { return *m_list; }
    KeyCommands *keyCommands() const { return m_keys; }
    TrayControl *trayControl() const { return m_tray; }
    // The command line asked for every host in turn for this run.
    bool everyInTurn() const { return m_everyInTurn; }
    // Every host in turn, asked for by the setting or the command line.
    bool pingsInTurn() const;
    // The optional columns and the per-address history behind them and the export.
    StatColumns *statColumns() const { return m_statColumns; }
    // The identifier the main monitor's requests carry (the sending thread's id, 0 before it
    // started); the ledger's lost requests of this identifier are the window's.
    std::uint16_t requestIdentifier() const;
    AlertCenter *alertCenter() const { return m_alerts; }
    // Days of history on disk; its store is null when the settings keep none.
    HistoryRecorder *history() const { return m_history; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // ---- The parts behind the slots above, in the files named ----
    void checkPass();                           // checktimeouts (mainsteps.cpp)
    bool intervalKeyConsumed(QKeyEvent *event); // Edit2KeyPress (maininput.cpp)
    std::optional<QPoint> keyMenuPoint() const; // ListV1KeyMenu: none while a list menu is open
    void showGraph();                           // openGraph (mainwindows.cpp)
    void showDetail(const QString &entry);      // opendetail
    void writeHistory();                        // exportHistory
    void sendCloseReport();                     // closewithreport

    // ---- The layout (mainlayout.cpp) ----
    void buildMenus();
    void buildTray();
    void buildCommands();
    void buildToolBar();
    void buildClient();
    void buildStatusBar();
    void cutPictures(); // the tool bar's pictures from their strip, at the first paint
    void showStatus();
    void explainLamp(); // the lamp's tip and accessible name
    void showIcmpAccess();

    void terminateApplication(); // ends the program without a report

    // ---- The row steps (mainsteps.cpp) ----
    void takeAnswers();
    // `ahead`: how many ms from now the picked request leaves (a random pick made ahead).
    void pickOrder(bool wantTurn, std::string &address, std::int32_t &interval, std::int32_t &datalength, bool &inTurn,
                   std::vector<std::string> &turn, std::uint32_t &turnWait, std::uint32_t ahead = 0);
    std::uint32_t now() const;

    CommandLine m_commandLine;         // what this run was started with
    HostTableModel *m_table = nullptr; // the list's rows as the view shows them
    HostOrderModel *m_order = nullptr; // their order and filter
    StatColumns *m_statColumns = nullptr;
    AlertCenter *m_alerts = nullptr;
    HistoryRecorder *m_history = nullptr;
    ListKeeper *m_listKeeper = nullptr; // last.spl, the clear's question and its undo
    EventLogWindow *m_events = nullptr;
    // The entries listed for `address`, as an event names them.
    std::string nameOf(const std::string &address) const;
    // The entry texts listed for `address`, each once, in list order.
    std::vector<std::string> entriesOf(const std::string &address) const;
    void showAlertSummary();
    void showWorstState(); // the tray's icon and tip, the mini window's lamp
    void showHostSummary();
    void fitHostSummary();
    bool m_everyInTurn = false;         // asked for on the command line: every host in turn, not at random
    int m_summaryHeld = 0;              // batches of replies being shown: the summaries wait for their end
    bool m_summaryDue = false;          // a change of state came while they waited
    PacedCall *m_summaryPace = nullptr; // shows them at most once a second while batches come
    QString m_argumentNotice;           // why the command line's arguments loaded nothing; empty when they did
    std::uint32_t m_seed = 0;           // the row picker's generator
    std::uint64_t m_pickAttempts = 0;
    // The hosts whose states were kept at the last check; none before the first.
    std::optional<std::vector<std::string>> m_retainedHosts;
    std::uint64_t m_retainedRevision = 0; // the rows' revision m_retainedHosts was taken at
    std::function<std::uint32_t()> m_clock;
    QString m_statusPicture;
    std::vector<QIcon> m_imageList;
    bool m_painted = false;
    bool m_watchingExpose = false;
    Ttopform *m_topForm = nullptr; // top-level, no parent: deleted with the window
    std::unique_ptr<ListCommands> m_list;
    std::unique_ptr<AuxCommands> m_aux;
    KeyCommands *m_keys = nullptr; // children of the window
    TrayControl *m_tray = nullptr;
    bool m_closing = false;     // the close path has begun; a second close does nothing
    bool m_terminating = false; // the program is ending without a report
};
