#pragma once

// Helpers shared by the detail window tests: a stand-in for the main window, message boxes
// and save dialogs answered through hooks, and waits for the window's threads.

#include "detail/detailfm.h"
#include "detail/detailio.h"
#include "detail/detailthreads.h"
#include "detail/infofm.h"
#include "engine/global_unit.h"
#include "platform/icmp_socket.h"
#include "shell/handoff.h"
#include "shell/notice.h"
#include "shell/shellhooks.h"
#include "tests/gui/support/guisupport.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include <memory>

int runDetailWindowTests(int argc, char **argv);
int runInfoWindowTests(int argc, char **argv);
int runReplyListTests(int argc, char **argv);

// A deadline for what must happen soon; never a measure of speed.
inline constexpr int patience = 15000;

// Answers every save dialog with `name` while it lives.
class SaveAnswer {
public:
    explicit SaveAnswer(const QString &name) {
        setFileDialogHook([name](FileDialogKind, const QString &, const QString &) { return name; });
    }
    ~SaveAnswer() { setFileDialogHook({}); }
    SaveAnswer(const SaveAnswer &) = delete;
    SaveAnswer &operator=(const SaveAnswer &) = delete;
};

// What the detail window needs of the main window: the owner, the flag and the interval field.
class MainWindowStandIn {
public:
    QWidget owner;
    bool detailopen = false;
    QString interval = QStringLiteral("3");

    DetailHost host() {
        return DetailHost{&owner, &detailopen, [this] { return interval; }, qtUiThread(), {}, {}, {}};
    }
};

// An entry that resolves without a name lookup but to no address a request can go to:
// its window sends nothing, and only injected replies make rows.
inline const QString quietentry = QStringLiteral("999.1.1.1");

inline bool canPing() {
    return platform::icmpAccess().mode != platform::IcmpMode::None;
}

// The threads of one window, kept alive beyond the window.
struct DetailThreads {
    std::shared_ptr<tsendthread> send;
    std::shared_ptr<trecvthread> recv;
    std::shared_ptr<tcalculate> calculate;

    bool started() const { return send && recv && calculate; }
    bool ended() const { return send->ended() && recv->ended() && calculate->ended(); }
};

inline DetailThreads threadsof(const Tdetailform *form) {
    return DetailThreads{form->sendThread(), form->recvThread(), form->calculateThread()};
}

// Opens the detail window on `entry` and waits for its first paint, which starts its threads.
[[nodiscard]] inline bool openandwait(MainWindowStandIn &main, const QString &entry) {
    opendetail(main.host(), entry);
    return QTest::qWaitFor([] { return detailform && threadsof(detailform).started(); }, patience);
}

// Closes the detail window in use, if any, and waits until its threads have ended and the
// window is released.
[[nodiscard]] inline bool closeandwait() {
    if (!detailform)
        return true;
    const DetailThreads threads = threadsof(detailform);
    detailform->close();
    return QTest::qWaitFor([&] { return !detailform && (!threads.started() || threads.ended()); }, patience);
}

// A described echo reply from `source`.
inline Tdecordbuf replyfrom(const std::string &source, const std::string &description = "Reply message") {
    Tdecordbuf record;
    record.icmptype = "Type 0 Code 0";
    record.icmpcode = description;
    record.source = source;
    record.destination = "127.0.0.1";
    record.bytes = "32";
    record.rtt = "1";
    record.ttl = "64";
    record.data = "";
    return record;
}

// What the reply list shows, read through its view.
inline int rowcount(const Tdetailform *form) {
    return form->listv1->model()->rowCount();
}

inline QString cell(const Tdetailform *form, int row, int column) {
    const QAbstractItemModel *model = form->listv1->model();
    return model->data(model->index(row, column)).toString();
}

inline QString bytesText(const std::string &text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
