#include "detail/detailtesthook.h"

#include "detail/detailfm.h"
#include "detail/detailthreads.h"
#include "platform/file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>

namespace {

class DetailTestHook : public QObject {
public:
    explicit DetailTestHook(const QString &folder)
        : QObject(QCoreApplication::instance()), m_path(folder + QStringLiteral("/detail.txt")) {
        connect(&m_timer, &QTimer::timeout, this, [this] { write(); });
        m_timer.start(500);
    }

    void watch(Tdetailform *form) {
        m_form = form;
        m_threads = {};
    }

private:
    void write() {
        QByteArray text;
        if (m_form) {
            // The threads start at the window's first paint; kept here so that their end can
            // still be reported once the window is gone.
            m_threads = {m_form->sendThread(), m_form->recvThread(), m_form->calculateThread()};
            text += "open=1\n";
            for (const QLabel *label :
                 {m_form->dom, m_form->ipaddr, m_form->location, m_form->aspeed, m_form->psize, m_form->sent,
                  m_form->received, m_form->lost, m_form->Minum, m_form->Maxum, m_form->Average})
                text += label->objectName().toUtf8() + '=' + label->text().toUtf8() + '\n';
            // The packet view's datagram: its type, description, source, bytes, TTL and time.
            const Tdecordbuf &packet = m_form->lastdecode;
            for (const std::string *field :
                 {&packet.icmptype, &packet.icmpcode, &packet.source, &packet.bytes, &packet.ttl, &packet.rtt})
                text += (field == &packet.icmptype ? "packet=" : "\t") + QByteArray::fromStdString(*field);
            text += '\n';
        } else {
            text += "open=0\n";
        }
        int running = 0;
        for (const std::shared_ptr<DetailWorker> &thread : m_threads)
            if (thread && thread->started() && !thread->ended())
                ++running;
        text += "threads=" + QByteArray::number(running) + '\n';
        const ReplyListModel *replies = m_form ? m_form->replies : nullptr;
        const int rows = replies ? replies->rowCount() : 0;
        text += "rows=" + QByteArray::number(rows) + '\n';
        for (int i = 0; i < rows; ++i) {
            QStringList cells;
            for (int column = 0; column < ReplyListModel::ColumnCount; ++column)
                cells << replies->text(i, column);
            text += cells.join(QLatin1Char('\t')).toUtf8() + '\n';
        }
        // Whole or absent for the test that reads it; not waited for on the disk.
        platform::ReplaceOptions options;
        options.sync = false;
        platform::replaceFile(QFile::encodeName(m_path).toStdString(), text.toStdString(), options);
    }

    QString m_path;
    QTimer m_timer;
    QPointer<Tdetailform> m_form;
    std::array<std::shared_ptr<DetailWorker>, 3> m_threads;
};

} // namespace

namespace detailtesthook {

void watch(Tdetailform *form) {
    static QPointer<DetailTestHook> hook;
    if (!hook) {
        const QString folder = qEnvironmentVariable("TARNVIK_PROBE_DIR");
        if (folder.isEmpty() || !QDir(folder).exists() || !QCoreApplication::instance())
            return;
        hook = new DetailTestHook(folder);
    }
    hook->watch(form);
}

} // namespace detailtesthook
