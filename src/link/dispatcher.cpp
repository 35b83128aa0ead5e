#include "link/dispatcher.h"

#include <QPointer>

Dispatcher::Dispatcher(RadioLink* link, CommandQueue* queue, QObject* parent)
    : QObject(parent), m_link(link), m_queue(queue) {
    m_mainCall.setObjectName(QStringLiteral("tmrMainCall"));
    m_mainCall.setTimerType(Qt::PreciseTimer);
    m_mainCall.setSingleShot(true);
    connect(&m_mainCall, &QTimer::timeout, this, [this] {
        m_armed = true;
        pump();
    });
    m_retryPause.setObjectName(QStringLiteral("tmrRetryPause"));
    m_retryPause.setTimerType(Qt::PreciseTimer);
    m_retryPause.setSingleShot(true);
    connect(&m_retryPause, &QTimer::timeout, this, &Dispatcher::attempt);
    connect(queue, &CommandQueue::queued, this, &Dispatcher::schedulePump);
}

void Dispatcher::schedulePump() {
    // Not from inside the queueing call: a screen queues a whole step at
    // once (a window's opening, a tab switch, Reset), and a later frame of
    // that step may still replace an earlier one under its key. The first
    // frame is taken on the event loop's next turn, once the step is over.
    if (m_pumpPosted)
        return;
    m_pumpPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpPosted = false;
            pump();
        },
        Qt::QueuedConnection);
}

void Dispatcher::start() {
    ++m_generation;
    m_run = true;
    m_armed = false;
    m_state = State::Idle;
    m_mainCall.start(m_link->timing().dispatcherStartMs);
}

void Dispatcher::stop() {
    ++m_generation; // a result still on its way is ignored
    m_run = false;
    m_armed = false;
    m_mainCall.stop();
    m_retryPause.stop();
    m_state = State::Idle;
    m_frame.clear();
    m_queue->clear();
    // A commit whose writes were dropped is not "Done"; a later session must not say so.
    m_progDone = false;
}

void Dispatcher::subQueueDispatch() {
    if (!m_run) {
        m_queue->clear();
        return;
    }
    pump();
}

void Dispatcher::pump() {
    if (!m_run || !m_armed || m_state != State::Idle || m_queue->isEmpty())
        return;
    m_frame = m_queue->takeFirst();
    m_attempt = 1;
    attempt();
}

void Dispatcher::attempt() {
    m_state = State::Sending;
    const quint64 generation = m_generation;
    QPointer<Dispatcher> self(this);
    m_link->submitCommand(m_frame, [self, generation](bool ok, const QByteArray&) {
        if (self)
            self->onResult(generation, ok);
    });
}

void Dispatcher::onResult(quint64 generation, bool ok) {
    if (generation != m_generation)
        return;
    if (ok) {
        emit frameSent(m_frame);
        if (m_queue->isEmpty() && m_progDone) {
            // Nothing goes out while the message is open.
            m_state = State::Asking;
            QPointer<Dispatcher> self(this);
            if (reportDone)
                reportDone();
            if (!self || generation != m_generation)
                return;
            m_progDone = false;
        }
        m_state = State::Idle;
        pump();
        return;
    }
    if (!m_run) {
        stop();
        return;
    }
    if (m_attempt == 1) {
        m_attempt = 2;
        m_state = State::Pausing;
        m_retryPause.start(m_link->timing().retryPauseMs);
        return;
    }
    if (m_attempt == 2) {
        m_state = State::Asking;
        QPointer<Dispatcher> self(this);
        const bool retry = askRetry ? askRetry() : false;
        if (!self || generation != m_generation)
            return; // the session ended while the question was open
        if (!m_run) {
            stop();
            return;
        }
        if (retry) {
            m_attempt = 3;
            attempt();
            return;
        }
    }
    giveUp();
}

void Dispatcher::giveUp() {
    stop();
    if (interfaceError)
        interfaceError();
}
