#include "detail/detailrun.h"

#include "platform/log.h"

DetailRun::DetailRun(UiThread ui, DetailSteps *steps, std::function<void()> beforeBatch, QObject *parent)
    : QObject(parent), m_ui(std::move(ui)), m_link(std::make_shared<DetailLink>()),
      m_beforeBatch(std::move(beforeBatch)), m_batchTimer(this) {
    m_link->form = steps;
    m_batchTimer.setObjectName(QStringLiteral("batchtimer"));
    m_batchTimer.setInterval(batchMilliseconds);
    connect(&m_batchTimer, &QTimer::timeout, this, [this] {
        if (!m_link->form)
            return;
        if (m_beforeBatch)
            m_beforeBatch();
        if (m_recvThread)
            m_recvThread->drainHeld();
    });
}

DetailRun::~DetailRun() {
    release();
}

void DetailRun::start() {
    if (!m_link->form)
        return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!m_sendThread) {
                auto thread = tsendthread::create(m_link, m_ui);
                thread->start();
                m_sendThread = std::move(thread);
            }
            if (!m_recvThread) {
                auto thread = trecvthread::create(m_link, m_ui);
                thread->start();
                m_recvThread = std::move(thread);
            }
            if (!m_calculateThread) {
                auto thread = tcalculate::create(m_link, m_ui);
                thread->start();
                m_calculateThread = std::move(thread);
            }
            // From now on the receiving thread's replies wait for the timer's next tick.
            m_batchTimer.start();
            m_link->drainsOnTimer.store(true);
            return;
        } catch (...) {
            tlog::caught(tlog::Category::detail, "the detail window's threads could not start");
        }
    }
}

void DetailRun::release() {
    m_link->form = nullptr;
    m_link->drainsOnTimer.store(false);
    m_batchTimer.stop();
    stop();
}

void DetailRun::stop() {
    if (m_sendThread)
        m_sendThread->stop();
    if (m_recvThread)
        m_recvThread->stop();
    if (m_calculateThread)
        m_calculateThread->stop();
}
