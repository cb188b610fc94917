/*
 * Drives a real main window inside a test process while the desktop around it is replaced by hooks
 * that record calls and give scripted answers. A suite calls startEngine() first, then makeForm()
 * for a fresh window, and dropForm() tears it down together with what was recorded. Between those,
 * tests move m_tick, put requests and answers into the process-wide ledger, and read or change the
 * list through the window's table model. The hooks capture this fixture, so it has to outlive
 * their use.
 */
#include "tests/gui/monitor/guitestbase.h"

#include "monitor/hosttablemodel.h"
#include "shell/bytetext.h"

#include "engine/global_unit.h"
#include "engine/replycheck.h"
#include "engine/sendmail.h"
#include "engine/settingsfile.h"
#include "monitor/logging.h"
#include "monitor/resourcereader.h"
#include "platform/icmp_socket.h"
#include "shell/handoff.h"
#include "shell/notice.h"
#include "shell/question.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>
#include <QUrl>

GuiTestBase::GuiTestBase() {
    // The program's log goes through Qt's categories, as in the program, so that a suite can
    // expect a warning with QTest::ignoreMessage.
    installLogging(false);
    // Nor the user's data folder (the event log and the history); set before a suite's
    // initTestCase, which may choose a folder of its own.
    qputenv("XDG_DATA_HOME", (m_settings.path() + QStringLiteral("/data")).toLocal8Bit());
}

void GuiTestBase::startEngine() {
    // Static, so the flag is shared by the whole process and engine_startup() runs once however
    // many fixtures call this. The steps below are repeated on every call, because the hooks must
    // point at the calling fixture's own members.
    static bool started = false;
    if (!started) {
        engine_startup(readResource);
        started = true;
    }
    installHandOff();
    QVERIFY(m_settings.isValid());
    setSettingsPath((m_settings.path() + QStringLiteral("/tarnvik setting.ini")).toStdString());
    setNoticeHook([this](const QString &title, const QString &text) { m_notices.append({title, text}); });
    setQuestionHook([this](const QString &title, const QString &text) {
        m_questions.append({title, text});
        // The question is recorded before it is answered. With m_answers holding {false}, the
        // first question gets No and the second, finding the queue empty, gets Yes.
        return m_answers.isEmpty() ? true : m_answers.takeFirst();
    });
    // The remembered list never touches the user's own state folder.
    qputenv("XDG_STATE_HOME", stateFolder().toLocal8Bit());
    installDesktopFakes();
}

void GuiTestBase::installDesktopFakes() {
    setFileDialogHook([this](FileDialogKind kind, const QString &filter, const QString &lastName) {
        m_fileDialogs.append({kind, filter, lastName});
        return m_nextFileNames.isEmpty() ? QString() : m_nextFileNames.takeFirst();
    });
    setMailHook([this](const Tmailsetting &settings) {
        m_mails.append(settings);
        return m_mailResult;
    });
    setOpenDocumentHook([this](const QUrl &url) {
        m_openedUrls.append(url.toString());
        return true;
    });
    setTraceHook([this](const std::string &entry) {
        m_traces.append(QString::fromStdString(entry));
        return true;
    });
    // The initialisers are matched by position: register a path, read the autostart state, change
    // the autostart state. Reordering them would bind a fake to the wrong hook.
    desktopHooks() = DesktopHooks{
        [this](const std::string &path) {
            m_registeredPaths.append(QString::fromStdString(path));
            return m_registerSucceeds;
        },
        [this] { return m_autostart; },
        [this](bool on, const std::string &) {
            // Removing an entry that is not there fails, as writing does without the right to.
            if (!m_autostartWritable || (!on && !m_autostart))
                return false;
            m_autostart = on;
            return true;
        },
    };
    // The caller owns the returned fake; m_hotKeys only observes it. The release flag lives in the
    // fixture so that a test can still read it after the window has destroyed the fake, and it
    // starts at false for each new one.
    setHotKeysFactory([this]() -> std::unique_ptr<platform::HotKeys> {
        auto hotKeys = std::make_unique<FakeHotKeys>();
        hotKeys->refusedKeys = m_refusedHotKeys;
        hotKeys->releasedFlag = &m_hotkeysReleased;
        m_hotKeys = hotKeys.get();
        m_hotkeysReleased = false;
        // The comparison with raw matters when a newer fake is made before the older one dies: the
        // older one's destruction must not clear a pointer that already refers to its successor.
        connect(hotKeys.get(), &QObject::destroyed, [this, raw = hotKeys.get()] {
            if (m_hotKeys == raw)
                m_hotKeys = nullptr;
        });
        return hotKeys;
    });
}

bool FakeHotKeys::registerHotKey(int id, int key, Qt::KeyboardModifiers modifiers) {
    const bool granted = !refusedKeys.contains(key);
    // Refused claims are recorded too, with granted false, so a test can see what was attempted.
    claims.append({id, key, modifiers, granted});
    return granted;
}

void FakeHotKeys::releasehotkeys() {
    released = true;
    if (releasedFlag)
        *releasedFlag = true;
}

// Answers for m_answers must be queued after this call, since dropForm() empties them.
// m_nextFileNames, m_mailResult, m_refusedHotKeys and the autostart flags are not reset and carry
// over from one window to the next.
Tmainform &GuiTestBase::makeForm(const QStringList &arguments, bool keepLastList) {
    dropForm();
    if (!keepLastList)
        QFile::remove(lastListFile());
    // Each creation appends the location table beside the program; start from none.
    golbal().locations.clear();
    // The arguments go through the program's own command-line reading.
    std::vector<std::string> line{"tarnvik"};
    for (const QString &argument : arguments)
        line.push_back(argument.toStdString());
    m_form = std::make_unique<Tmainform>(parseCommandLine(line));
    return *m_form;
}

void GuiTestBase::dropForm() {
    // The window goes first, so that anything its destruction reports through the hooks is also
    // wiped by the clears that follow.
    m_form.reset();
    m_notices.clear();
    m_questions.clear();
    m_answers.clear();
    m_fileDialogs.clear();
    m_mails.clear();
    m_openedUrls.clear();
    m_traces.clear();
    m_registeredPaths.clear();
}

void GuiTestBase::useTestClock(std::uint32_t start) {
    m_tick = start;
    // The lambda reads m_tick at each call, so a test advances the window's time just by changing
    // that member. A window must exist, and a new one needs this call again.
    m_form->setClock([this] { return m_tick; });
}

void GuiTestBase::noteRequest(const QString &address) {
    sentRequests().follow(m_form->requestIdentifier());
    sentRequests().note(m_form->requestIdentifier(), m_tick, platform::parseIpv4(address.toStdString()));
}

// The value of sentAt must be the m_tick at which noteRequest() ran, saved before the clock moves.
// Noted at 1000 and answered after m_tick += 3, the ledger is given 1000 as the sending time and
// 1003 as the arrival.
void GuiTestBase::answerRequest(const QString &address, std::uint32_t sentAt) {
    QVERIFY(
        sentRequests().answer(m_form->requestIdentifier(), sentAt, platform::parseIpv4(address.toStdString()), m_tick));
}

void GuiTestBase::addRows(const QStringList &captions) {
    for (const QString &text : captions)
        m_form->appendRow(text);
}

bool GuiTestBase::waitResolved() {
    m_form->lookupNames();
    // qWaitFor keeps processing events while it polls, so work queued for this thread can still
    // run. True means only that no row is Pending any more, not that every name was found; an
    // empty list gives true at once.
    return QTest::qWaitFor(
        [this] {
            const MonitorRules &rules = m_form->rules();
            for (std::size_t i = 0; i < rules.rowCount(); ++i)
                if (rules.row(i).address.state == NameAnswer::State::Pending)
                    return false;
            return true;
        },
        5000);
}

int GuiTestBase::rowCount() const {
    return m_form->hostTable()->rowCount();
}

QString GuiTestBase::caption(int row) const {
    return m_form->hostTable()->index(row, 0).data().toString();
}

QStringList GuiTestBase::captions() const {
    QStringList result;
    for (int i = 0; i < rowCount(); ++i)
        result << caption(i);
    return result;
}

QStringList GuiTestBase::cells(int row) const {
    const HostTableModel *table = m_form->hostTable();
    // Column 0 holds the caption, so the cells start at column 1.
    return {table->index(row, 1).data().toString(), table->index(row, 2).data().toString(),
            table->index(row, 3).data().toString()};
}

void GuiTestBase::setCells(int row, const QStringList &values) {
    // QStringList::value() yields an empty string past the end, so a list shorter than three
    // blanks the remaining cells.
    m_form->hostTable()->setCells(row, {bytesOf(values.value(0)), bytesOf(values.value(1)), bytesOf(values.value(2))});
}

// Takes row numbers of the list, not of the view; viewIndexOf() finds where each is shown. With
// .1, .4, .3 listed and sorted descending, row 0 is the third line shown. The old selection is
// cleared first because the Select flag adds to it.
void GuiTestBase::selectRows(const QList<int> &rows) {
    QItemSelectionModel *selection = m_form->ListV1->selectionModel();
    selection->clearSelection();
    for (const int row : rows)
        selection->select(viewIndexOf(m_form->ListV1, row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

Tdecordbuf describedReply(const QString &source, const QString &ttl, const QString &rtt, const QString &bytes,
                          const QString &code) {
    Tdecordbuf reply;
    reply.icmptype = "Type 0 Code 0";
    reply.icmpcode = code.toStdString();
    reply.source = source.toStdString();
    reply.destination = "127.0.0.1";
    reply.bytes = bytes.toStdString();
    reply.rtt = rtt.toStdString();
    reply.ttl = ttl.toStdString();
    return reply;
}
