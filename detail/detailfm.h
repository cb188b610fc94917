#pragma once

// The detail window: watches one entry of the address list with threads of its own, lists
// the replies from it, shows its statistics, saves its log and opens the packet-info window.

#include "detail/detailrun.h"
#include "detail/detailthreads.h"
#include "detail/latencygraph.h"
#include "detail/replylist.h"
#include "engine/global_unit.h"
#include "engine/historystore.h"
#include "engine/nameresolver.h"
#include "engine/pingstat.h"
#include "engine/u_header.h"
#include "engine/worker.h"
#include "platform/file.h"

#include <QDateTime>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTimer;
class LatencyGraph;
class QTreeView;

// Empties the reply list. Posted as an event of this type (2031), so it runs after the
// events already queued for the window.
inline constexpr QEvent::Type WM_DETAILCLEAR = static_cast<QEvent::Type>(2031);

// What the detail window needs of the main window.
struct DetailHost {
    QWidget *owner = nullptr;              // the main window: owns the detail window, which opens centred over it
    bool *detailopen = nullptr;            // the main window's flag: set while a detail window is open
    std::function<QString()> intervalText; // the text of the main window's interval field, read on the UI thread
    UiThread ui;                           // how the window's threads reach the user-interface thread
    // The main window's name cache: answers at once and looks names up in the background.
    // Without it the entry is resolved where it is needed, as the window did alone.
    std::function<NameAnswer(const std::string &entry)> lookup;
    // The history on disk of an entry in [fromS, toS); without it the graph shows 10 minutes.
    std::function<std::vector<HistorySummary>(const std::string &entry, std::int64_t fromS, std::int64_t toS)> history;
    // The changes of an entry's state in [fromS, toS), marked on the graph's time axis.
    std::function<std::vector<GraphMark>(const std::string &entry, std::int64_t fromS, std::int64_t toS)> changes;
};

class Tdetailform : public QWidget, public DetailSteps {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate. The host's flag and owner must outlive the window.
    explicit Tdetailform(const DetailHost &host);
    ~Tdetailform() override;

    // ---- Fields ----
    std::string pingaddress;                                // the watched entry, exactly as the list shows it
    std::array<unsigned char, receive_buffer> lastpacket{}; // last accepted datagram, zero past its length
    Tdecordbuf lastdecode;                                  // its described fields

    // ---- Controls, by their designer names ----
    QFrame *Panel1;
    QGroupBox *GroupBox1;
    QLabel *dom;
    QLabel *ipaddr;
    QLabel *location;
    QLabel *aspeed;
    QGroupBox *GroupBox2;
    QLabel *psize;
    QLabel *sent;
    QLabel *received;
    QLabel *lost;
    QLabel *Minum;
    QLabel *Maxum;
    QLabel *Average;
    QFrame *Panel2;
    QTreeView *listv1;       // the reply list, a view of `replies`
    ReplyListModel *replies; // its rows
    QFrame *Panel3;
    QPushButton *Button1;  // "Clear"
    QPushButton *Button2;  // "Save log"
    QPushButton *Button3;  // "Detail Info"
    QPushButton *closebtn; // "Close"
    QStatusBar *StatusBar1;
    QScrollArea *scroller; // not of the design: holds everything above the status bar, scrolls on a small screen
    QTimer *Timer1;        // the periodic save
    LatencyGraph *graph;   // round-trip times of the last 10 minutes, below the controls
    QTimer *graphTimer;    // finds losses and moves the graph on
    static constexpr int batchMilliseconds = DetailRun::batchMilliseconds;
    static constexpr int graphHeight = 190;
    static constexpr int listMinimumHeight = 72; // the reply list's header and a few rows
    static constexpr int smallestHeight = 240;   // the least height the window can be made

    // ---- Placing on the screen (detaillayout.cpp) ----
    // The size the window opens with where the screen has room for it.
    static QSize fullSize();
    // Sized to the screen's room and centred over the main window, frame and all on the screen.
    void placeOnScreen();
    // Places the window again when its frame, known once shown, does not fit.
    void keepOnScreen();

    // ---- Creation, paint and close ----
    void FormCreate();
    void FormPaint();
    // Writes the watched address, its IP address and its location into the labels.
    void showAddressLabels();
    // The address the entry stands for now; empty while its name has no answer.
    std::string targetAddress() const;
    void FormClose();

    // ---- Handlers ----
    void Button1Click();
    void Button2Click();
    void Button3Click();
    // The first `rows` rows of the reply list as CSV: ISO 8601 time with offset, TTL, time, bytes.
    platform::FileResult writeCsv(const QString &path, int rows) const;
    void closebtnClick();
    // Returns true when the key is consumed: Esc closes the window.
    bool listv1KeyPress(QKeyEvent *event);
    void Timer1Timer();

    // ---- Steps the threads hand to the user-interface thread ----
    // The sending cycle's order: the resolved address, the interval from the main window's
    // field (stored in golbal() too) and the data length.
    void sendOrder(std::string &target, std::int32_t &interval, std::int32_t &datalength) override;
    void countSent() override;
    // Counts the cycles the sending thread left for the window (see DetailLink::uncounted).
    void countPendingSent();
    void storePacket(const unsigned char *datagram, std::int32_t length, const Tdecordbuf &described);
    // Appends a row when the record is an echo reply from the watched address; empties a full list first.
    void addRow(const Tdecordbuf &described);
    // Shows one batch of the receiving thread, in arrival order: each datagram becomes the
    // packet view's, each echo reply from the watched address a row (one insertion for the
    // batch, the last row made current) and each reply is counted.
    void showReplies(const std::vector<ReceivedDatagram> &batch) override;
    void countDatagram(std::int32_t length, std::int32_t time);
    Tpingstat statisticsSnapshot() override;
    void showStatistics(const StatisticsLabels &labels) override;

    // ---- Log lines ----
    // The log lines of the first `rows` rows of the reply list.
    std::vector<std::string> logLines(int rows) const;

    // ---- For tests: the thread set of this window (empty before the first paint) ----
    std::shared_ptr<tsendthread> sendThread() const { return m_run->sendThread(); }
    std::shared_ptr<trecvthread> recvThread() const { return m_run->recvThread(); }
    std::shared_ptr<tcalculate> calculateThread() const { return m_run->calculateThread(); }
    bool isClosed() const { return m_closed; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow(); // in detaillayout.cpp
    void makeTimers();
    // Makes the last row current and shows it.
    void followLastRow();
    friend void opendetail(const DetailHost &host, const QString &entry);

    DetailHost m_host;
    std::string m_shownAddress; // the address the labels show
    QPointer<QWidget> m_owner;
    DetailRun *m_run = nullptr; // the threads and the batch timer
    bool m_painted = false;
    bool m_closed = false;
};

// The statistics of the detail window in use; touched on the user-interface thread only.
extern Tpingstat pingstat;

// The detail window in use; null before the first open and once it has been released.
extern QPointer<Tdetailform> detailform;

// Opens the detail window on `entry`: points the open one at it (brought to the front, its
// list emptied, its threads, statistics and periodic save going on), or creates and shows a
// new one. Run on the user-interface thread.
void opendetail(const DetailHost &host, const QString &entry);
