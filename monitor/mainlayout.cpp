/*
 * Builds the main window's menus, tool bar, client area, tray, commands and status bar, and keeps
 * its status displays current. Host rows run from m_rules through HostTableModel and
 * HostOrderModel into ListV1, while state changes come back from the figures' history through
 * AlertCenter to the table and the summary. The build order matters: buildCommands() hands on
 * m_table from buildClient() and Autorun1 from buildMenus(), cutPictures() needs the tool buttons,
 * and explainLamp() needs both Image1 and hostSummary. The display functions read running, the
 * ICMP access and the history afresh at each call.
 */
#include "monitor/mainfm.h"

// The window's layout: its menus, tray, tool bar, client area and status bar, and the command
// units they are wired to. The widgets keep the names the window has always given them.

#include "engine/mailreport.h"
#include "engine/settingsfile.h"
#include "monitor/hosttablemodel.h"
#include "monitor/listkeeper.h"
#include "monitor/mainparts.h"
#include "monitor/monitorthreads.h"
#include "monitor/statcolumns.h"
#include "platform/icmp_socket.h"
#include "shell/auxcommands.h"
#include "shell/bytetext.h"
#include "shell/eventlogwindow.h"
#include "shell/objectnames.h"
#include "shell/traycontrol.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

using mainparts::guarded;
using mainparts::pictureSize;
using mainparts::shadeOf;
using mainparts::toolBarPictures;

namespace {
// Also the label's starting width, so a label with no text yet takes up no more than its margin.
constexpr int summaryMargin = 6; // pixels between the hosts by state and the window's right edge
}

// Creates every action first and wires them at the end, because wire() connects the pointer it is
// given and so needs it assigned. One command may serve several items: OPen1, importfromfile1 and
// importaddressfromfile2 all run importaddresses().
void Tmainform::buildMenus() {
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    File1 = bar->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    OPen1 = addNamed(File1, "OPen1", QStringLiteral("&Import address from file"));
    save1 = addNamed(File1, "save1", QStringLiteral("&Save address log"));
    exportCsv1 = addNamed(File1, "exportcsv1", QStringLiteral("&Export CSV..."));
    events1 = addNamed(File1, "events1", QStringLiteral("E&vents..."));
    exportHistory1 = addNamed(File1, "exporthistory1", QStringLiteral("Export &history CSV..."));

    Edit1 = bar->addMenu(QStringLiteral("&Edit"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    add1 = addNamed(Edit1, "add1", QStringLiteral("&Add an address"));
    addaddresses1 = addNamed(Edit1, "addaddresses1", QStringLiteral("Add a &group"));
    Edit1->addSeparator();
    importfromfile1 = addNamed(Edit1, "importfromfile1", QStringLiteral("&Import from file"));
    Edit1->addSeparator();
    deleteanaddress1 = addNamed(Edit1, "deleteanaddress1", QStringLiteral("&Delete an address"));
    deleteaddresses1 = addNamed(Edit1, "deleteaddresses1", QStringLiteral("De&lete addresses"));
    Edit1->addSeparator();
    clearalladdress1 = addNamed(Edit1, "clearalladdress1", QStringLiteral("&Clear all addresses"));

    Run1 = bar->addMenu(QStringLiteral("&Run"));
    Run1->setObjectName(QStringLiteral("Run1"));
    start1 = addNamed(Run1, "start1", QStringLiteral("&Start "));
    stop1 = addNamed(Run1, "stop1", QStringLiteral("S&top "));
    Run1->addSeparator();
    Autorun1 = addNamed(Run1, "Autorun1", QStringLiteral("&Auto start"));
    Autorun1->setCheckable(true);

    // An action placed straight on the bar, with no menu below it: a click runs help1Click() at
    // once.
    help1 = bar->addAction(QStringLiteral("&Setting"));
    help1->setObjectName(QStringLiteral("help1"));

    Help2 = bar->addMenu(QStringLiteral("&Help"));
    Help2->setObjectName(QStringLiteral("Help2"));
    howtouse1 = addNamed(Help2, "howtouse1", QStringLiteral("&How to use ?"));
    Help2->addSeparator();
    AboutTarnvik1 = addNamed(Help2, "AboutTarnvik1", QStringLiteral("&About Tarnvik"));

    // F10 opens the first menu, from wherever the focus is in the window.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    menuKey->setObjectName(QStringLiteral("menukey"));
    connect(menuKey, &QShortcut::activated, this, [this] {
        // An empty bar has no first action to take, hence the test. Shift+F10 is a different key
        // sequence and is left to the list's branch of eventFilter().
        if (QMenuBar *bar = menuBar(); !bar->actions().isEmpty())
            bar->setActiveAction(bar->actions().constFirst());
    });

    // keyMenuPoint() asks both this menu and pmnone whether they are visible, so both must exist
    // before the list can take a menu key.
    pmselected = new QMenu(this);
    pmselected->setObjectName(QStringLiteral("pmselected"));
    ds = addNamed(pmselected, "ds", QStringLiteral("Delete &last address"));
    Detele1 = addNamed(pmselected, "Detele1", QStringLiteral("Delete &selected address(es)"));
    pmselected->addSeparator();
    savelog1 = addNamed(pmselected, "savelog1", QStringLiteral("Sa&ve address log"));
    pmselected->addSeparator();
    moredetailinfo1 = addNamed(pmselected, "moredetailinfo1", QStringLiteral("&More detail info..."));
    IP1 = addNamed(pmselected, "IP1", QStringLiteral("IP &Tracert "));
    graph1 = addNamed(pmselected, "graph1", QStringLiteral("&Graph"));

    pmnone = new QMenu(this);
    pmnone->setObjectName(QStringLiteral("pmnone"));
    addaaddress1 = addNamed(pmnone, "addaaddress1", QStringLiteral("&Add an address"));
    addmore1 = addNamed(pmnone, "addmore1", QStringLiteral("Add a &group"));
    pmnone->addSeparator();
    deletealladdress2 = addNamed(pmnone, "deletealladdress2", QStringLiteral("&Delete all address"));
    deleteanaddress2 = addNamed(pmnone, "deleteanaddress2", QStringLiteral("Delete a&n address"));
    pmnone->addSeparator();
    importaddressfromfile2 = addNamed(pmnone, "importaddressfromfile2", QStringLiteral("&Import address from file"));

    // Takes a member function without parameters, so the checked flag that triggered() carries is
    // dropped. An item that needs the flag has to be connected by hand, as Autorun1 is.
    const auto wire = [this](QAction *action, void (Tmainform::*command)()) {
        connect(action, &QAction::triggered, this, [this, command] { (this->*command)(); });
    };
    wire(OPen1, &Tmainform::importaddresses);
    wire(save1, &Tmainform::saveaddresslog);
    wire(exportCsv1, &Tmainform::exportCsv);
    wire(exportHistory1, &Tmainform::exportHistory);
    wire(events1, &Tmainform::openEvents);
    wire(add1, &Tmainform::addaddress);
    wire(addaddresses1, &Tmainform::addgroup);
    wire(importfromfile1, &Tmainform::importaddresses);
    wire(deleteanaddress1, &Tmainform::removeselected);
    wire(deleteaddresses1, &Tmainform::clearaddresses);
    wire(clearalladdress1, &Tmainform::clearaddresses);
    wire(start1, &Tmainform::start1Click);
    wire(stop1, &Tmainform::stop1Click);
    // The check item flips itself before it reports; Autorun1Click decides from the state before.
    connect(Autorun1, &QAction::triggered, this, [this](bool checked) {
        // Puts the item back as it was before the click: when it was off, checked arrives as true,
        // the item is set to off again and Autorun1Click() finds it off. setChecked() emits
        // toggled() but not triggered(), so this handler does not call itself.
        Autorun1->setChecked(!checked);
        Autorun1Click();
    });
    wire(help1, &Tmainform::help1Click);
    wire(howtouse1, &Tmainform::openhelpfile);
    wire(AboutTarnvik1, &Tmainform::AboutTarnvik1Click);
    wire(ds, &Tmainform::dsClick);
    wire(Detele1, &Tmainform::removeselected);
    wire(savelog1, &Tmainform::saveaddresslog);
    wire(moredetailinfo1, &Tmainform::ListV1DblClick);
    wire(IP1, &Tmainform::IP1Click);
    wire(graph1, &Tmainform::openGraph);
    wire(addaaddress1, &Tmainform::addaddress);
    wire(addmore1, &Tmainform::addgroup);
    wire(deletealladdress2, &Tmainform::clearaddresses);
    wire(deleteanaddress2, &Tmainform::clearaddresses);
    wire(importaddressfromfile2, &Tmainform::importaddresses);
}

void Tmainform::buildToolBar() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(34);
    ToolBar1->setIconSize(QSize(pictureSize, pictureSize));
    // Keeps a right click on the bar from reaching QMainWindow, whose standard menu would let the
    // user hide the tool bar.
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->setStyleSheet(QStringLiteral("QToolBar::separator { width: 1px; background: palette(mid); }"));
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    const auto button = [this](const char *name, const QString &hint, void (Tmainform::*command)()) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        // A click leaves the focus where it was. By itself it therefore sends no FocusOut to the
        // interval field, and Edit2Exit() is not run by it.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, [this, command] { (this->*command)(); });
        return b;
    };
    ToolButton1 = button("ToolButton1", QStringLiteral("Import address from file"), &Tmainform::importaddresses);
    ToolButton3 = button("ToolButton3", QStringLiteral("Save address log"), &Tmainform::saveaddresslog);
    One_inBtn = button("One_inBtn", QStringLiteral("Add an address"), &Tmainform::addaddress);
    more_inBtn = button("more_inBtn", QStringLiteral("Add a group"), &Tmainform::addgroup);
    one_outBtn = button("one_outBtn", QStringLiteral("Delete an address"), &Tmainform::removeone);
    More_outBtn = button("More_outBtn", QStringLiteral("Delete all address"), &Tmainform::clearaddresses);
    ToolButton13 = button("ToolButton13", QStringLiteral("About help ...."), &Tmainform::openhelpfile);

    bool first = true;
    // This order sets the places on the bar; the pictures are dealt out by the array in
    // cutPictures(). A button added here needs its place there too. Separators go between buttons
    // only, so seven buttons get six.
    for (QToolButton *b : {ToolButton1, ToolButton3, One_inBtn, more_inBtn, one_outBtn, More_outBtn, ToolButton13}) {
        if (!first)
            ToolBar1->addSeparator();
        first = false;
        ToolBar1->addWidget(b);
    }
    auto *gap = new QWidget(ToolBar1);
    gap->setObjectName(QStringLiteral("ToolButton14"));
    gap->setFixedWidth(146);
    ToolBar1->addWidget(gap);

    Image1 = new QLabel(ToolBar1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(33, 22);
    ToolBar1->addWidget(Image1);
}

// Works from the inside out: the ping panel, then the models and the list, then the figures, and
// last the alerts, which follow the history held by the figures. Each stage uses pointers set by
// the one before, so the stages cannot change places.
void Tmainform::buildClient() {
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel1 = new QFrame(client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(55);
    auto *panelRow = new QHBoxLayout(Panel1);
    panelRow->setContentsMargins(8, 2, 8, 4);

    GroupBox1 = new QGroupBox(QStringLiteral("Ping setting"), Panel1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto *row = new QHBoxLayout(GroupBox1);
    row->setContentsMargins(8, 2, 8, 2);
    Label1 = new QLabel(QStringLiteral("Ping interval"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit2 = new QLineEdit(QStringLiteral("3"), GroupBox1);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setFixedWidth(49);
    Label2 = new QLabel(QStringLiteral("T"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setToolTip(QStringLiteral("T=100 ms"));
    pingbtn = new QPushButton(QStringLiteral("Ping"), GroupBox1);
    pingbtn->setObjectName(QStringLiteral("pingbtn"));
    stopbtn = new QPushButton(QStringLiteral("Stop"), GroupBox1);
    stopbtn->setObjectName(QStringLiteral("stopbtn"));
    row->addWidget(Label1);
    row->addWidget(Edit2);
    row->addWidget(Label2);
    row->addSpacing(24);
    row->addWidget(pingbtn);
    row->addWidget(stopbtn);
    row->addStretch(1);
    panelRow->addWidget(GroupBox1);
    // eventFilter() handles Edit2 and returns before it reads ListV1, which is why the filter can
    // be installed here although the list is made further down.
    Edit2->installEventFilter(this);
    connect(pingbtn, &QPushButton::clicked, this, &Tmainform::pingbtnClick);
    connect(stopbtn, &QPushButton::clicked, this, &Tmainform::stopbtnClick);

    Panel2 = new QFrame(client);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::Panel);
    Panel2->setFrameShadow(QFrame::Sunken);
    auto *listbox = new QVBoxLayout(Panel2);
    listbox->setContentsMargins(1, 1, 1, 1);

    // The rules' rows are the list's one state; the view shows them through the order chosen.
    m_table = new HostTableModel(
        *m_rules, [this] { return now(); }, this);
    m_table->setObjectName(QStringLiteral("hosttable"));
    m_order = new HostOrderModel(this);
    m_order->setObjectName(QStringLiteral("hostorder"));
    // From here on a row number taken from ListV1 is a row of m_order, which filtering and sorting
    // can make differ from the row in m_table. Map it back before using it as an index into
    // m_rules.
    m_order->setSourceModel(m_table);
    ListV1 = new QTreeView(Panel2);
    ListV1->setObjectName(QStringLiteral("ListV1"));
    ListV1->setModel(m_order);
    ListV1->setRootIsDecorated(false);
    ListV1->setItemsExpandable(false);
    // Lets the view measure one row and reuse the height for the rest, which holds only while all
    // rows are equally high.
    ListV1->setUniformRowHeights(true);
    ListV1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListV1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListV1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListV1->header()->setStretchLastSection(false);
    // The widths come after setModel(), since the header has no sections to resize until it has a
    // model.
    ListV1->setColumnWidth(0, 150);
    ListV1->setColumnWidth(1, 80);
    ListV1->setColumnWidth(2, 100);
    ListV1->setColumnWidth(3, 200);
    QPalette colours = ListV1->palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::AlternateBase, Qt::black);
    colours.setColor(QPalette::Text, QColor(0, 255, 0));
    ListV1->setPalette(colours);
    // Hot tracking: rows light up under the mouse, which shows a hand.
    ListV1->setMouseTracking(true);
    ListV1->setAttribute(Qt::WA_Hover);
    ListV1->viewport()->setAttribute(Qt::WA_Hover);
    ListV1->viewport()->setCursor(Qt::PointingHandCursor);
    // Two filters are needed because Qt delivers mouse events to the viewport but key presses to
    // the view itself. eventFilter() has a branch for each: right press and double click here,
    // Enter and the menu keys on ListV1.
    ListV1->viewport()->installEventFilter(this);
    ListV1->installEventFilter(this);
    listbox->addWidget(ListV1);
    // Below the list, after everything the window always had: the filter and the order.
    auto *orderRow = new QHBoxLayout;
    orderRow->setContentsMargins(4, 3, 4, 2);
    filterEdit = new QLineEdit(Panel2);
    filterEdit->setObjectName(QStringLiteral("filteredit"));
    filterEdit->setPlaceholderText(QStringLiteral("Filter addresses"));
    filterEdit->setClearButtonEnabled(true);
    filterEdit->setAccessibleName(QStringLiteral("Filter addresses"));
    problemsFirst = new QCheckBox(QStringLiteral("&Problems first"), Panel2);
    problemsFirst->setObjectName(QStringLiteral("problemsfirst"));
    problemsFirst->setToolTip(QStringLiteral("Down, degraded and unresolved hosts at the top"));
    orderRow->addWidget(filterEdit, 1);
    orderRow->addWidget(problemsFirst);
    listbox->addLayout(orderRow);
    connect(filterEdit, &QLineEdit::textChanged, m_order, &HostOrderModel::setEntryFilter);
    // Ctrl+F goes to the filter from anywhere in the window.
    auto *findKey = new QShortcut(QKeySequence::Find, this);
    findKey->setObjectName(QStringLiteral("findkey"));
    connect(findKey, &QShortcut::activated, this, [this] {
        filterEdit->setFocus(Qt::ShortcutFocusReason);
        // With the old filter selected, the next character typed replaces it.
        filterEdit->selectAll();
    });
    connect(problemsFirst, &QCheckBox::toggled, m_order, &HostOrderModel::setProblemsFirst);
    followHeaderClicks(ListV1, m_order);
    m_statColumns = new StatColumns(
        ListV1,
        [this](int row) {
            // The row counts in the rules' order, not the view's. The sign is tested before the
            // cast, because -1 as a size_t would become a huge number. A row out of range, or one
            // whose name is not resolved, yields an empty string.
            if (row < 0 || static_cast<std::size_t>(row) >= m_rules->rowCount())
                return std::string();
            const NameAnswer &answer = m_rules->row(static_cast<std::size_t>(row)).address;
            return answer.state == NameAnswer::State::Resolved ? answer.address : std::string();
        },
        this);
    // The table and the figure columns each hold a link to the other, so both have to exist before
    // they are joined here.
    m_table->setFigures(m_statColumns);
    m_statColumns->setRows(m_table, [this] { m_table->followFigureColumns(); });
    // Changes of state are kept in the user's data folder, beside nothing of the program's.
    m_alerts = new AlertCenter(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                   QStringLiteral("/tarnvik/events.csv"),
                               this);
    statepaint::prepareIcons();
    // One state machine per address decides, in the figures' history; rows of one address agree.
    m_alerts->follow(m_statColumns->history(), [this](const std::string &address) { return nameOf(address); });
    connect(m_alerts, &AlertCenter::stateChanged, this, [this](const QString &host) {
        // A change of state touches two displays: the host's entry in the table and the summary of
        // all hosts. The table takes the host as bytes, the signal carries a QString.
        m_table->hostChanged(bytesOf(host));
        showAlertSummary();
    });
    connect(m_alerts, &AlertCenter::eventAdded, this, [this](const StateEvent &event) {
        // m_events can be null when no event window exists, so this handler and the one for failed
        // alerts test it first.
        if (m_events)
            m_events->append(event);
    });
    connect(m_alerts, &AlertCenter::alertFailed, this, [this](const QString &reason) {
        if (m_events)
            m_events->setNote(reason);
    });

    column->addWidget(Panel1);
    column->addWidget(Panel2, 1);
    setCentralWidget(client);
    // Tab order: Stop, the interval field, Ping (set once the whole client area is in place).
    QWidget::setTabOrder(stopbtn, Edit2);
    // This also decides where Enter in the interval field leads: intervalKeyConsumed() walks the
    // focus chain from Edit2 and stops at the first control that is enabled, visible and takes tab
    // focus. That is pingbtn, or a later control while pingbtn is disabled.
    QWidget::setTabOrder(Edit2, pingbtn);
}

// The hooks capture this and read the members when called, so running is seen as it is then, not
// as it was here. The shade hook dereferences m_alerts, which buildClient() sets, and the filled
// hook needs m_tray already assigned.
void Tmainform::buildTray() {
    TrayControl::Hooks hooks;
    hooks.ping = [this] { pingbtnClick(); };
    hooks.stop = [this] { stopbtnClick(); };
    hooks.terminate = [this] { terminateApplication(); };
    hooks.running = [this] { return running; };
    hooks.shade = [this] { return shadeOf(m_alerts->overall()); };
    hooks.filled = [this] {
        trayicon = m_tray->picture();
        showAlertSummary();
    };
    m_tray = new TrayControl(this, std::move(hooks));
    traydata = m_tray->icon();
    popmu1 = m_tray->menu();
    // Mind the names: stop2 is the tray's ping action, and s1 is its stop action.
    stop2 = m_tray->pingAction();
    s1 = m_tray->stopAction();
    Exit1 = m_tray->exitAction();
}

// Gives the command units their way back into the window as hooks, so they need not know
// Tmainform's members. The hooks look things up when called, but m_table and Autorun1 are passed
// by value here and must already be set.
void Tmainform::buildCommands() {
    ListCommands::Hooks list;
    list.halt = [this] { haltmonitor(); };
    list.terminate = [this] { terminateApplication(); };
    list.openDetail = [this](const QString &entry) { opendetail(entry); };
    // Without a list keeper nobody is asked and the answer is yes, so clearing goes ahead; the
    // cleared hook below then offers no undo either.
    list.confirmClear = [this] { return !m_listKeeper || m_listKeeper->confirmClear(); };
    list.running = [this] { return running; };
    list.cleared = [this](std::vector<std::string> captions, bool wasRunning) {
        if (m_listKeeper)
            m_listKeeper->offerUndo(std::move(captions), wasRunning);
    };
    list.logSaved = [](const std::vector<std::string> &lines) {
        // Saving the log refreshes the mail text only under the setting "all"; under another
        // setting the text stays as it was.
        if (golbal().mailset.sendsetting == "all")
            golbal().mailset.emailtext = commatext(lines);
    };
    list.selected = [this] { return selectedListRows(ListV1); };
    m_list = std::make_unique<ListCommands>(this, m_table, std::move(list));

    KeyCommands::Hooks keys;
    keys.open = [this] { importaddresses(); };
    keys.save = [this] { saveaddresslog(); };
    // The keys go through the tray control, while the tray's own hooks call pingbtnClick() and
    // stopbtnClick().
    keys.ping = [this] { m_tray->pingAndRefresh(); };
    keys.stop = [this] { m_tray->stopAndRefresh(); };
    m_keys = new KeyCommands(this, std::move(keys));

    m_aux = std::make_unique<AuxCommands>(this, Autorun1, textOf(::programFolder()));
}

void Tmainform::buildStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(26);
    StatusBar1->setSizeGripEnabled(false);
    icmpNotice = new QLabel(StatusBar1);
    icmpNotice->setObjectName(QStringLiteral("icmpnotice"));
    // The line is cut at the window's edge rather than widening the window; its tip holds it whole.
    icmpNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar1->addWidget(icmpNotice, 1);
    // The hosts by state, at the right end: how the list stands at a glance.
    hostSummary = new QLabel(StatusBar1);
    hostSummary->setObjectName(QStringLiteral("hostsummary"));
    hostSummary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Of fixed size, so that a new count repaints the label alone rather than laying out the
    // whole window again; fitHostSummary() resizes it when the text outgrows it.
    hostSummary->setFixedSize(summaryMargin, hostSummary->fontMetrics().height());
    // A permanent widget stays in view while the bar shows a temporary message, which hides
    // ordinary widgets such as icmpNotice.
    StatusBar1->addPermanentWidget(hostSummary);
    // Its text stops a few pixels short of the window's right edge (set once it is in the bar:
    // adding it there cleared them).
    hostSummary->setContentsMargins(0, 0, summaryMargin, 0);
    setStatusBar(StatusBar1);
}

// ---------------------------------------------------------------- what the bars show

void Tmainform::showStatus() {
    // Without any ICMP socket nothing is monitored, running or not: the picture says so.
    const bool canPing = platform::icmpAccess().mode != platform::IcmpMode::None;
    const QString name = running && canPing ? QStringLiteral("GREENBMP") : QStringLiteral("REDBMP");
    // The picture is loaded from the resources only when its name changes, so repeated calls cost
    // little. The tip is renewed regardless.
    if (name != m_statusPicture) {
        m_statusPicture = name;
        Image1->setPixmap(QPixmap(QStringLiteral(":/") + name));
    }
    explainLamp();
}

void Tmainform::explainLamp() {
    // The lamp tells whether hosts are being pinged, not whether they answer: its tip says so,
    // and adds how the hosts stand.
    const bool canPing = platform::icmpAccess().mode != platform::IcmpMode::None;
    // Missing permission is tested first and so outranks running, as it does for the picture in
    // showStatus().
    const QString meaning = !canPing  ? QStringLiteral("Monitoring cannot run: no permission for ICMP sockets")
                            : running ? QStringLiteral("Monitoring runs: the hosts are being pinged")
                                      : QStringLiteral("Monitoring stopped: press Ping to start");
    Image1->setAccessibleName(meaning);
    // The counts are taken from the label, not from the history, so the label must be updated
    // before this runs. The tip then reads, for example, "Monitoring stopped: press Ping to start"
    // with "Hosts: 3 up · 1 down" on a second line.
    const QString hosts = hostSummary->text();
    Image1->setToolTip(hosts.isEmpty() ? meaning : meaning + QStringLiteral("\nHosts: ") + hosts);
}

// Empty for a list without rows, which makes explainLamp() leave out its line on hosts. Rows are
// counted in m_table, so the filter in the view has no effect here.
QString Tmainform::hostsByState() const {
    if (m_table->rows() == 0)
        return {};
    const HostHistory &history = m_statColumns->history();
    const auto count = [&history](HostState state) { return history.hostsIn(state); };
    // Up always; the other states only when some host is in them.
    QStringList parts{QStringLiteral("%1 up").arg(count(HostState::Up))};
    const std::pair<HostState, const char *> others[] = {{HostState::Degraded, "degraded"},
                                                         {HostState::Down, "down"},
                                                         {HostState::Unresolvable, "unresolved"},
                                                         {HostState::NotPinged, "not answered yet"}};
    // The array's order is the order shown. With 5 up, 2 down, 1 not answered and none in the
    // other states, the text is "5 up · 2 down · 1 not answered yet"; with nothing up it still
    // starts with "0 up".
    for (const auto &[state, name] : others)
        if (count(state) > 0)
            parts << QStringLiteral("%1 %2").arg(count(state)).arg(QLatin1String(name));
    return parts.join(QStringLiteral(" \u00b7 "));
}

void Tmainform::showHostSummary() {
    const QString text = hostsByState();
    // An unchanged text ends the work here. Otherwise the order counts: fitHostSummary() measures
    // the label's new text and explainLamp() copies it.
    if (text != hostSummary->text()) {
        hostSummary->setText(text);
        fitHostSummary();
        explainLamp();
    }
}

void Tmainform::fitHostSummary() {
    // The counts change width by a digit now and then: the label widens at once and narrows
    // only when much of it would stand empty, so most changes lay nothing out.
    // Each character's advance is known to the font without shaping the whole line; kerning
    // may take a pixel off the sum, so two spare ones keep the text whole.
    const QFontMetrics metrics = hostSummary->fontMetrics();
    int advance = 0;
    for (const QChar c : hostSummary->text())
        advance += metrics.horizontalAdvance(c);
    const QMargins margins = hostSummary->contentsMargins();
    const int wanted = advance + 2 + margins.left() + margins.right();
    // The label has a fixed width, so its maximum is the width last set, whatever the layout has
    // done so far.
    const int width = hostSummary->maximumWidth();
    // Say the width is 108. A text 92 wide wants 92 + 2 + 6 = 100, which lies between 81 (three
    // quarters of 108) and 108, so nothing changes. One 70 wide wants 78, below 81, and the label
    // narrows to 78.
    if (wanted > width || wanted < width * 3 / 4)
        hostSummary->setFixedWidth(wanted);
}

// A refused ICMP access takes the line over from m_argumentNotice, which shows only when pinging
// is possible. The tip is cleared in that case, so no advice on permissions lingers.
void Tmainform::showIcmpAccess() {
    const platform::IcmpAccess &access = platform::icmpAccess();
    const bool refused = access.mode == platform::IcmpMode::None;
    // The line is short enough to be read whole at the window's size; its tip holds the way
    // to allow pinging in full.
    icmpNotice->setText(refused ? QStringLiteral("Cannot ping: no permission for ICMP sockets (point here for the fix)")
                                : m_argumentNotice);
    icmpNotice->setToolTip(refused ? textOf(access.description) : QString());
}

// Cuts one wide image into square pictures, left to right, and gives them to the tool buttons,
// which buildToolBar() must have made. If the image cannot be decoded, it returns with the buttons
// as they were.
void Tmainform::cutPictures() {
    QImage strip;
    const ImageData &data = golbal().toolbarbmp;
    if (!strip.loadFromData(data.data(), static_cast<int>(data.size())))
        return;
    // Picture i starts at x = i * pictureSize, so the third one (i = 2) starts two picture widths
    // in. QImage::copy() accepts an area beyond the strip and fills it with zero pixels, so a
    // short strip raises no error.
    for (int i = 0; i < toolBarPictures; ++i)
        m_imageList.emplace_back(QPixmap::fromImage(strip.copy(i * pictureSize, 0, pictureSize, pictureSize)));
    QToolButton *buttons[] = {ToolButton1, ToolButton3, One_inBtn, more_inBtn, one_outBtn, More_outBtn, ToolButton13};
    // Picture i belongs to buttons[i], so the array has to follow the strip's order, and
    // m_imageList must not hold more pictures than the array has buttons.
    for (std::size_t i = 0; i < m_imageList.size(); ++i)
        buttons[i]->setIcon(m_imageList[i]);
}
