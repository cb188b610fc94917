#include "monitor/monitorthreads.h"

#include "monitor/handoff.h"
#include "monitor/mainfm.h"
#include "platform/system.h"

// ---- tsendthread_2 ----

std::shared_ptr<tsendthread_2> tsendthread_2::create(std::shared_ptr<MonitorLink> link) {
    return create(std::move(link), qtUiThread());
}

std::shared_ptr<tsendthread_2> tsendthread_2::create(std::shared_ptr<MonitorLink> link, UiThread ui) {
    return std::shared_ptr<tsendthread_2>(new tsendthread_2(std::move(link), std::move(ui)));
}

void tsendthread_2::execute() {
    m_link->senderId.store(platform::currentThreadId());
    while (m_gate.pass()) {
        const std::uint32_t began = platform::tickCount();
        bool sent = false;
        try {
            handOff([this] { m_link->form->pickaddress(address, interval, datalength, inTurn, turn, turnWait); });
            if (!m_gate.pass())
                return;
            if (inTurn) {
                // The requests due now leave together; the pick says how long until the next.
                for (const std::string &to : turn)
                    sendping(to, 0, datalength);
                m_gate.sleepFor(turnWait);
                sent = true;
            } else {
                sendping(address, interval, datalength, &m_gate);
            }
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            // A failed pick (an empty list) or send is given up for this cycle.
        }
        if (sent)
            continue;
        const std::uint32_t spent = platform::tickCount() - began;
        const std::uint32_t least = restAfterFailure(interval);
        if (spent < least)
            m_gate.sleepFor(least - spent);
    }
}

// ---- trecvthread_2 ----

std::shared_ptr<trecvthread_2> trecvthread_2::create(std::shared_ptr<MonitorLink> link) {
    return create(std::move(link), qtUiThread());
}

std::shared_ptr<trecvthread_2> trecvthread_2::create(std::shared_ptr<MonitorLink> link, UiThread ui) {
    return std::shared_ptr<trecvthread_2>(new trecvthread_2(std::move(link), std::move(ui)));
}

void trecvthread_2::show(std::vector<ReceivedDatagram> &batch) {
    // Each reply of the batch is shown by itself, in the order the kernel received them.
    for (const ReceivedDatagram &datagram : batch) {
        try {
            lastreply = describereply(datagram.decoded);
            m_link->form->showreply(lastreply);
        } catch (...) {
            // A reply that cannot be shown is dropped; the rest of the batch is shown.
        }
    }
}

// ---- tcheckthread ----

std::shared_ptr<tcheckthread> tcheckthread::create(std::shared_ptr<MonitorLink> link) {
    return create(std::move(link), qtUiThread());
}

std::shared_ptr<tcheckthread> tcheckthread::create(std::shared_ptr<MonitorLink> link, UiThread ui) {
    return std::shared_ptr<tcheckthread>(new tcheckthread(std::move(link), std::move(ui)));
}

void tcheckthread::execute() {
    while (m_gate.pass()) {
        try {
            handOff([this] { m_link->form->checktimeouts(); });
        } catch (const HandoffRefused &) {
            return;
        } catch (...) {
            // A failed pass is tried again at the next.
        }
        m_gate.sleepFor(2000);
    }
}
