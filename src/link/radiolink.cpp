#include "link/radiolink.h"

#include "link/frames.h"
#include "link/linktrace.h"

#include <QMetaObject>
#include <algorithm>

/// The awaiter of one exchange: submits the job when the coroutine suspends
/// and resumes it with the result. It lives in the coroutine's frame, which
/// stays alive while the coroutine is suspended.
class RadioLink::Exchange {
public:
    Exchange(RadioLink* link, std::unique_ptr<Job> job) : m_link(link), m_job(std::move(job)) {}

    // A malformed frame, or a link being destroyed, fails without suspending.
    bool await_ready() const noexcept { return !m_job || m_link->m_dying; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_job->awaited = true;
        m_job->done = [this, handle](bool ok, const QByteArray& answer) {
            m_ok = ok;
            m_answer = answer;
            handle.resume();
        };
        m_link->submit(std::move(m_job));
    }
    std::optional<QByteArray> await_resume() {
        if (!m_ok)
            return std::nullopt;
        return m_answer;
    }

private:
    RadioLink* m_link;
    std::unique_ptr<Job> m_job;
    bool m_ok = false;
    QByteArray m_answer;
};

RadioLink::RadioLink(QObject* parent) : QObject(parent), m_timing(LinkTiming::standard()) {
    // A coarse timer may end a window up to 5 % early: a radio answering
    // within its time would be failed.
    m_window.setObjectName(QStringLiteral("tmrRecvWait"));
    m_window.setTimerType(Qt::PreciseTimer);
    m_window.setSingleShot(true);
    connect(&m_window, &QTimer::timeout, this, &RadioLink::onWindowExpired);
    m_settle.setObjectName(QStringLiteral("tmrSettle"));
    m_settle.setTimerType(Qt::PreciseTimer);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        if (m_trace && m_leftover > 0)
            m_trace->note(QStringLiteral("QUIET: %1 byte(s) of a released exchange never came")
                              .arg(m_leftover));
        m_leftover = 0;
        endSettle();
    });
}

RadioLink::~RadioLink() {
    abandonWaits();
    if (m_device)
        m_device->close();
}

void RadioLink::abandonWaits() {
    // A suspended coroutine must be resumed, or its frame would never end:
    // each gets false (or the result already on its way), in order. Callbacks
    // of the asynchronous forms are simply dropped: their owners may be gone.
    m_dying = true;
    m_window.stop();
    m_settle.stop();
    m_leftover = 0;
    std::deque<Delivery> deliveries;
    deliveries.swap(m_deliveries);
    std::deque<std::unique_ptr<Job>> jobs;
    jobs.swap(m_jobs);
    for (auto& d : deliveries)
        if (d.awaited && d.done)
            d.done(d.ok, d.answer);
    for (auto& job : jobs)
        if (job->awaited && job->done)
            job->done(false, {});
}

void RadioLink::setDevice(LinkDevice* device) {
    if (device == m_device)
        return;
    releaseWaits();
    m_settle.stop();
    m_leftover = 0;
    if (m_device) {
        m_device->close();
        m_device->disconnect(this);
        m_device->deleteLater();
    }
    m_device = device;
    if (!device)
        return;
    device->setParent(this);
    connect(device, &LinkDevice::readyRead, this, &RadioLink::process);
    connect(device, &LinkDevice::failed, this, &RadioLink::onDeviceFailed);
    connect(device, &LinkDevice::bytesWritten, this, [this] {
        traceWritten();
        if (!m_jobs.empty() && m_jobs.front()->expect == Expect::Drain && m_jobs.front()->started &&
            m_device->bytesToWrite() == 0)
            finish(true);
    });
}

bool RadioLink::funcPortOpen() {
    if (!m_device)
        return false;
    if (m_device->isOpen())
        return true;
    const bool ok = m_device->open();
    if (m_trace)
        m_trace->note(ok ? QStringLiteral("OPEN %1").arg(m_device->name())
                         : QStringLiteral("OPEN FAILED %1: %2")
                               .arg(m_device->name(), m_device->errorString()));
    return ok;
}

bool RadioLink::funcPortClose() {
    if (!m_device)
        return true;
    m_settle.stop();
    m_leftover = 0;
    if (m_device->isOpen()) {
        traceWritten();
        dropUnwritten();
        m_device->close();
        if (m_trace)
            m_trace->note(QStringLiteral("CLOSE %1").arg(m_device->name()));
    }
    return true;
}

bool RadioLink::isOpen() const {
    return m_device && m_device->isOpen();
}

std::unique_ptr<RadioLink::Job> RadioLink::makeJob(const QString& frame, Expect expect,
                                                   int answerLength) {
    const auto bytes = frames::toBytes(frame);
    if (!bytes || (expect == Expect::Answer && answerLength <= 0))
        return nullptr; // malformed: nothing goes on the wire
    auto job = std::make_unique<Job>();
    job->frame = *bytes;
    job->send = true;
    job->expect = expect;
    job->answerLength = answerLength;
    return job;
}

QCoro::Task<bool> RadioLink::funcSendData(const QString& frame) {
    co_return (co_await Exchange(this, makeJob(frame, Expect::None))).has_value();
}

QCoro::Task<std::optional<QString>> RadioLink::funcRecvData(int count) {
    std::unique_ptr<Job> job;
    if (count > 0) {
        job = std::make_unique<Job>();
        job->expect = Expect::Answer;
        job->answerLength = count;
        job->step = 1;
    }
    const std::optional<QByteArray> bytes = co_await Exchange(this, std::move(job));
    if (!bytes)
        co_return std::nullopt;
    co_return frames::toText(*bytes);
}

QCoro::Task<bool> RadioLink::funcSendRecv(const QString& frame) {
    co_return (co_await Exchange(this, makeJob(frame, Expect::Echo))).has_value();
}

QCoro::Task<bool> RadioLink::funcSendCommand(const QString& frame) {
    co_return (co_await Exchange(this, makeJob(frame, Expect::Ack))).has_value();
}

QCoro::Task<std::optional<QByteArray>> RadioLink::funcReadData(const QString& frame, int count) {
    co_return co_await Exchange(this, makeJob(frame, Expect::Answer, count));
}

QCoro::Task<bool> RadioLink::funcDrain() {
    auto job = std::make_unique<Job>();
    job->expect = Expect::Drain;
    co_return (co_await Exchange(this, std::move(job))).has_value();
}

void RadioLink::submitCommand(const QString& frame, Done done) {
    submitAsync(makeJob(frame, Expect::Ack), std::move(done));
}

void RadioLink::submitRead(const QString& frame, int count, Done done) {
    submitAsync(makeJob(frame, Expect::Answer, count), std::move(done));
}

void RadioLink::submitAsync(std::unique_ptr<Job> job, Done done) {
    if (m_dying)
        return;
    if (!job) {
        postDelivery({std::move(done), false, {}, false});
        return;
    }
    job->done = std::move(done);
    submit(std::move(job));
}

void RadioLink::releaseWaits() {
    if (m_jobs.empty())
        return;
    if (m_trace)
        m_trace->note(QStringLiteral("RELEASE %1 exchange(s)").arg(m_jobs.size()));
    noteLeftover(*m_jobs.front());
    m_window.stop();
    m_want = 0;
    std::deque<std::unique_ptr<Job>> jobs;
    jobs.swap(m_jobs);
    for (auto& job : jobs) {
        postDelivery({std::move(job->done), false, {}, job->awaited});
        // Released from inside its own start (the device failing as its
        // frame is written): the start still uses it, so it is freed once
        // the start has returned.
        if (job.get() == m_starting)
            m_startReleased = std::move(job);
    }
}

void RadioLink::submit(std::unique_ptr<Job> job) {
    m_jobs.push_back(std::move(job));
    advance();
}

void RadioLink::advance() {
    if (m_advancing)
        return;
    m_advancing = true;
    while (!m_jobs.empty() && !m_jobs.front()->started) {
        Job& job = *m_jobs.front();
        job.started = true;
        // The device may fail inside a call made here (a port that finds its
        // adapter gone as the frame is written): the job is failed below,
        // once nothing on the stack refers to it any more.
        m_failedInStart = false;
        m_starting = &job;
        Start result = startJob(job);
        m_starting = nullptr;
        if (m_startReleased) {
            // Its caller has been told already; what was submitted since
            // (an exit frame, say) is started next.
            m_startReleased.reset();
            continue;
        }
        if (result == Start::Waiting && m_failedInStart)
            result = Start::Failed;
        if (result == Start::Failed)
            finish(false);
        else if (result == Start::Waiting)
            break;
    }
    m_advancing = false;
}

RadioLink::Start RadioLink::startJob(Job& job) {
    if (!m_device || !m_device->isOpen())
        return Start::Failed;
    if (job.expect == Expect::Drain) {
        traceWritten();
        if (m_device->bytesToWrite() == 0) {
            finish(true);
            return Start::Finished;
        }
        m_window.start(m_timing.waitWindowMs);
        return Start::Waiting;
    }
    if (m_leftover > 0) {
        // The radio is still answering a released exchange: the rest of that
        // answer comes first, or the line goes quiet.
        dropLeftover();
        if (m_leftover > 0) {
            job.settling = true;
            return Start::Waiting;
        }
        m_settle.stop();
    }
    if (job.send) {
        // Empty both buffers first: bytes that came late for an earlier
        // exchange must not count towards this one's echo.
        traceWritten();
        const qint64 stale = m_device->bytesAvailable();
        if (stale > 0) {
            const QByteArray dropped = m_device->read(stale);
            if (m_trace)
                m_trace->dropped(dropped);
        }
        dropUnwritten();
        m_device->clear();
        if (!m_device->write(job.frame)) {
            if (m_trace)
                m_trace->note(QStringLiteral("WRITE FAILED %1: %2")
                                  .arg(QString::fromLatin1(job.frame.toHex(' ').toUpper()),
                                       m_device->errorString()));
            return Start::Failed;
        }
        m_unconfirmed += job.frame;
        traceWritten();
        emit bytesWritten(job.frame);
        if (job.expect == Expect::None) {
            finish(true);
            return Start::Finished;
        }
        m_want = int(job.frame.size());
    } else {
        m_want = job.answerLength;
    }
    m_window.start(m_timing.waitWindowMs);
    // Bytes may already be waiting; look at them from the event loop, so that
    // a job never completes inside the call that submitted it.
    QMetaObject::invokeMethod(this, &RadioLink::process, Qt::QueuedConnection);
    return Start::Waiting;
}

void RadioLink::beginRead(int count) {
    m_want = count;
    m_window.start(m_timing.waitWindowMs);
    process();
}

void RadioLink::process() {
    if (m_leftover > 0) {
        if (dropLeftover() && m_leftover > 0 && !m_settleLimit.hasExpired())
            m_settle.start(m_timing.releaseSettleMs); // quiet counts from the last byte
        if (m_leftover <= 0)
            endSettle();
        return;
    }
    while (m_want > 0 && !m_jobs.empty() && m_device && m_device->bytesAvailable() >= m_want) {
        Job& job = *m_jobs.front();
        const QByteArray data = m_device->read(m_want);
        // The frame these bytes answer was handed to the driver before they
        // came: the trace says so in that order.
        traceWritten();
        if (m_trace)
            m_trace->received(data);
        if (data.size() != m_want) {
            finish(false);
            continue;
        }
        if (job.send && job.step == 0) {
            // The echo: read, not compared.
            job.step = 1;
            if (job.expect == Expect::Echo) {
                finish(true, data);
                continue;
            }
            m_window.stop();
            beginRead(job.expect == Expect::Ack ? 1 : job.answerLength);
            return;
        }
        if (job.expect == Expect::Ack)
            finish(uint8_t(data.at(0)) == frames::kAck, data);
        else
            finish(true, data);
    }
}

void RadioLink::noteLeftover(const Job& released) {
    if (!released.started || released.settling || m_want <= 0 || !m_device)
        return;
    // The read in progress (what of it is already here is dropped with the
    // rest), and the acknowledgement or answer still to follow an echo.
    int rest = m_want;
    if (released.send && released.step == 0) {
        if (released.expect == Expect::Ack)
            rest += 1;
        else if (released.expect == Expect::Answer)
            rest += released.answerLength;
    }
    m_leftover = rest;
    // However the radio trickles them in, the next frame waits one window at most.
    m_settleLimit.setRemainingTime(m_timing.waitWindowMs);
    m_settle.start(m_timing.releaseSettleMs);
}

bool RadioLink::dropLeftover() {
    if (!m_device)
        return false;
    const qint64 available = m_device->bytesAvailable();
    if (available <= 0)
        return false;
    traceWritten();
    const QByteArray dropped = m_device->read(available);
    if (m_trace)
        m_trace->dropped(dropped);
    m_leftover = std::max<qint64>(0, m_leftover - dropped.size());
    return true;
}

void RadioLink::endSettle() {
    m_settle.stop();
    if (m_jobs.empty() || !m_jobs.front()->settling)
        return;
    // The job starts afresh now.
    m_jobs.front()->settling = false;
    m_jobs.front()->started = false;
    advance();
}

void RadioLink::traceWritten() {
    // The trace claims only what the driver has taken.
    if (m_unconfirmed.isEmpty() || !m_device)
        return;
    const qint64 done = m_unconfirmed.size() - m_device->bytesToWrite();
    if (done <= 0)
        return;
    if (m_trace)
        m_trace->sent(m_unconfirmed.left(done));
    m_unconfirmed.remove(0, done);
}

void RadioLink::dropUnwritten() {
    if (m_unconfirmed.isEmpty())
        return;
    if (m_trace)
        m_trace->note(QStringLiteral("NOT WRITTEN %1")
                          .arg(QString::fromLatin1(m_unconfirmed.toHex(' ').toUpper())));
    m_unconfirmed.clear();
}

void RadioLink::onWindowExpired() {
    if (m_jobs.empty())
        return;
    if (m_jobs.front()->expect == Expect::Drain) {
        if (m_trace)
            m_trace->note(QStringLiteral("TIMEOUT writing %1 byte(s)")
                              .arg(m_device ? m_device->bytesToWrite() : 0));
        finish(false);
        return;
    }
    if (m_want == 0)
        return;
    if (m_trace)
        m_trace->note(QStringLiteral("TIMEOUT waiting for %1 byte(s), %2 present")
                          .arg(m_want)
                          .arg(m_device ? m_device->bytesAvailable() : 0));
    finish(false);
}

void RadioLink::onDeviceFailed(const QString& reason) {
    if (m_trace)
        m_trace->note(QStringLiteral("DEVICE FAILED: %1").arg(reason));
    if (m_starting) {
        m_failedInStart = true;
        return;
    }
    if (!m_jobs.empty() && m_jobs.front()->started)
        finish(false);
}

void RadioLink::finish(bool ok, const QByteArray& answer) {
    m_window.stop();
    m_want = 0;
    if (m_jobs.empty())
        return;
    std::unique_ptr<Job> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    postDelivery({std::move(job->done), ok, answer, job->awaited});
    advance();
}

void RadioLink::postDelivery(Delivery delivery) {
    if (!delivery.done)
        return;
    m_deliveries.push_back(std::move(delivery));
    if (!m_deliveryPosted) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &RadioLink::deliver, Qt::QueuedConnection);
    }
}

void RadioLink::deliver() {
    // Results run from the event loop, never inside the device's readyRead
    // nor inside the call that started the exchange. One result a pass, the
    // next one posted first, so a result whose handler opens a dialog does not
    // hold up the results behind it.
    m_deliveryPosted = false;
    if (m_deliveries.empty())
        return;
    Delivery d = std::move(m_deliveries.front());
    m_deliveries.pop_front();
    if (!m_deliveries.empty()) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &RadioLink::deliver, Qt::QueuedConnection);
    }
    d.done(d.ok, d.answer);
}
