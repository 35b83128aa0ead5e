#include "link/radiolink.h"

#include "link/frames.h"
#include "link/linktrace.h"

#include <QEventLoop>
#include <QMetaObject>

RadioLink::RadioLink(QObject* parent) : QObject(parent) {
    m_window.setObjectName(QStringLiteral("tmrRecvWait"));
    m_window.setSingleShot(true);
    connect(&m_window, &QTimer::timeout, this, &RadioLink::onWindowExpired);
}

RadioLink::~RadioLink() {
    // A procedure still waiting on the stack must get its answer, or its
    // local loop would never end. Asynchronous callers are simply dropped:
    // they may already be gone.
    std::deque<std::unique_ptr<Job>> jobs;
    jobs.swap(m_jobs);
    for (auto& job : jobs)
        if (job->sync && job->done)
            job->done(false, {});
    std::deque<Delivery> deliveries;
    deliveries.swap(m_deliveries);
    for (auto& d : deliveries)
        if (d.sync && d.done)
            d.done(d.ok, d.answer);
    if (m_device)
        m_device->close();
}

void RadioLink::setDevice(LinkDevice* device) {
    if (device == m_device)
        return;
    releaseWaits();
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
    if (m_device->isOpen()) {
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

bool RadioLink::funcSendData(const QString& frame) {
    auto job = makeJob(frame, Expect::None);
    return job && runSync(std::move(job), nullptr);
}

bool RadioLink::funcRecvData(QString& answer, int count) {
    if (count <= 0)
        return false;
    auto job = std::make_unique<Job>();
    job->expect = Expect::Answer;
    job->answerLength = count;
    job->step = 1;
    QByteArray bytes;
    const bool ok = runSync(std::move(job), &bytes);
    if (ok)
        answer = frames::toText(bytes);
    return ok;
}

bool RadioLink::funcSendRecv(const QString& frame) {
    auto job = makeJob(frame, Expect::Echo);
    return job && runSync(std::move(job), nullptr);
}

bool RadioLink::funcSendCommand(const QString& frame) {
    auto job = makeJob(frame, Expect::Ack);
    return job && runSync(std::move(job), nullptr);
}

bool RadioLink::funcReadData(const QString& frame, QString& answerText, QByteArray& answerBytes,
                             int count) {
    auto job = makeJob(frame, Expect::Answer, count);
    QByteArray answer;
    if (!job || !runSync(std::move(job), &answer))
        return false;
    answerText = frames::toText(answer);
    answerBytes = answer;
    return true;
}

void RadioLink::submitCommand(const QString& frame, Done done) {
    submitAsync(makeJob(frame, Expect::Ack), std::move(done));
}

void RadioLink::submitRead(const QString& frame, int count, Done done) {
    submitAsync(makeJob(frame, Expect::Answer, count), std::move(done));
}

void RadioLink::submitAsync(std::unique_ptr<Job> job, Done done) {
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
    m_window.stop();
    m_want = 0;
    std::deque<std::unique_ptr<Job>> jobs;
    jobs.swap(m_jobs);
    for (auto& job : jobs)
        postDelivery({std::move(job->done), false, {}, job->sync});
}

void RadioLink::submit(std::unique_ptr<Job> job) {
    m_jobs.push_back(std::move(job));
    advance();
}

bool RadioLink::runSync(std::unique_ptr<Job> job, QByteArray* answer) {
    // Shared so that a late delivery never writes into a dead stack frame.
    struct Wait {
        bool done = false;
        bool ok = false;
        QByteArray answer;
        QEventLoop loop;
    };
    auto wait = std::make_shared<Wait>();
    job->sync = true;
    job->done = [wait](bool ok, const QByteArray& a) {
        wait->done = true;
        wait->ok = ok;
        wait->answer = a;
        wait->loop.quit();
    };
    submit(std::move(job));
    if (!wait->done)
        wait->loop.exec();
    // The loop also ends when the application quits under us: not done = failed.
    if (!wait->done)
        return false;
    if (answer)
        *answer = wait->answer;
    return wait->ok;
}

void RadioLink::advance() {
    if (m_advancing)
        return;
    m_advancing = true;
    while (!m_jobs.empty() && !m_jobs.front()->started) {
        Job& job = *m_jobs.front();
        job.started = true;
        const Start result = startJob(job);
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
    if (job.send) {
        // Empty both buffers first: bytes that came late for an earlier
        // exchange must not count towards this one's echo.
        const qint64 stale = m_device->bytesAvailable();
        if (stale > 0) {
            const QByteArray dropped = m_device->read(stale);
            if (m_trace)
                m_trace->dropped(dropped);
        }
        m_device->clear();
        if (m_trace)
            m_trace->sent(job.frame);
        if (!m_device->write(job.frame)) {
            if (m_trace)
                m_trace->note(QStringLiteral("WRITE FAILED: %1").arg(m_device->errorString()));
            return Start::Failed;
        }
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
    while (m_want > 0 && !m_jobs.empty() && m_device && m_device->bytesAvailable() >= m_want) {
        Job& job = *m_jobs.front();
        const QByteArray data = m_device->read(m_want);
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

void RadioLink::onWindowExpired() {
    if (m_jobs.empty() || m_want == 0)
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
    postDelivery({std::move(job->done), ok, answer, job->sync});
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
    // Results run from the event loop, never inside the device's readyRead:
    // a caller may well start a nested wait of its own. One result a pass, the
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
