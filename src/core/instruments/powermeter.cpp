#include "core/instruments/powermeter.h"

#include "core/instruments/metertransport.h"
#include "core/instruments/scpi.h"
#include "core/instruments/serialtransport.h"
#include "core/instruments/tcptransport.h"
#include "core/instruments/usbtmctransport.h"
#include "link/linktrace.h"

#include <QMetaObject>
#include <cmath>

/// The awaiter of one wait: registers itself when the coroutine suspends
/// and is resumed by wake() through the event loop. It lives in the
/// coroutine's frame, which stays alive while the coroutine is suspended.
class PowerMeter::Waiter {
public:
    Waiter(PowerMeter* meter, Expect expect, int ms) : m_meter(meter), m_expect(expect), m_ms(ms) {}

    bool await_ready() noexcept {
        if (m_meter->m_dying) {
            m_wake = Wake::Stopped;
            return true;
        }
        // The answer may be here already.
        if (m_expect == Expect::Line && m_meter->lineReady()) {
            m_wake = Wake::Done;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        m_handle = handle;
        m_meter->m_waiter = this;
        m_meter->m_expect = m_expect;
        m_meter->m_window.start(m_ms);
    }
    Wake await_resume() const noexcept { return m_wake; }

private:
    friend class PowerMeter;
    PowerMeter* m_meter;
    Expect m_expect;
    int m_ms;
    Wake m_wake = Wake::Stopped;
    std::coroutine_handle<> m_handle;
};

namespace {

MeterResult result(MeterStatus status, const QString& message) {
    return {status, message};
}

MeterReading readingOf(const MeterResult& r) {
    MeterReading reading;
    reading.status = r.status;
    reading.message = r.message;
    return reading;
}

/// `text` as a sentence: with a full stop at its end, once.
QString sentence(const QString& text) {
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

MeterResult stopped() {
    return result(MeterStatus::Stopped, QStringLiteral("The power meter was disconnected."));
}

/// Clears the busy mark when a request ends, whichever way it ends.
struct BusyMark {
    explicit BusyMark(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyMark() { m_flag = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    bool& m_flag;
};

} // namespace

PowerMeter::PowerMeter(QObject* parent)
    : QObject(parent), m_profile(meterprofiles::builtInDefault()) {
    qRegisterMetaType<MeterReading>();
    m_window.setSingleShot(true);
    connect(&m_window, &QTimer::timeout, this, [this] { wake(Wake::TimedOut); });
}

PowerMeter::~PowerMeter() {
    // A suspended coroutine must be resumed, or its frame would never end.
    // It resumes here, as Stopped, and runs to its end at once: every later
    // wait is Stopped without suspending.
    m_dying = true;
    m_window.stop();
    for (Waiter* w : {m_waiter, m_resuming}) {
        if (!w)
            continue;
        m_waiter = m_resuming = nullptr;
        w->m_wake = Wake::Stopped;
        w->m_handle.resume();
    }
    closeTransport();
}

void PowerMeter::setAddress(const std::optional<MeterAddress>& address) {
    if (address == m_address)
        return;
    disconnectMeter();
    m_address = address;
}

void PowerMeter::setProfile(const MeterProfile& profile) {
    disconnectMeter();
    m_profile = profile;
}

bool PowerMeter::setLossDb(double lossDb) {
    if (!std::isfinite(lossDb) || lossDb < 0 || lossDb > MeterReading::kMaxLossDb)
        return false;
    m_lossDb = lossDb;
    return true;
}

QString PowerMeter::addressText() const {
    return m_address ? m_address->toString() : QStringLiteral("no meter");
}

// ---- requests ---------------------------------------------------------------

QCoro::Task<MeterResult> PowerMeter::connectMeter() {
    if (m_busy)
        co_return result(MeterStatus::Busy,
                         QStringLiteral("The power meter is still busy with the last request."));
    BusyMark mark(m_busy);
    co_return co_await connectSteps();
}

QCoro::Task<MeterReading> PowerMeter::measure(qint64 frequencyHz) {
    if (m_busy)
        co_return readingOf(
            result(MeterStatus::Busy,
                   QStringLiteral("The power meter is still busy with the last reading.")));
    BusyMark mark(m_busy);
    co_return co_await measureSteps(frequencyHz);
}

bool PowerMeter::requestReading(qint64 frequencyHz) {
    if (m_busy)
        return false;
    QCoro::connect(measure(frequencyHz), this, [this](const MeterReading& reading) {
        if (!m_dying)
            emit readingDone(reading);
    });
    return true;
}

void PowerMeter::disconnectMeter() {
    wake(Wake::Stopped);
    closeTransport();
}

QCoro::Task<MeterResult> PowerMeter::connectSteps() {
    if (!m_address)
        co_return result(MeterStatus::NoMeter, QStringLiteral("No power meter is set up."));
    const QString where = m_address->toString();
    closeTransport();
    QString error;
    MeterTransport* transport = createTransport(&error);
    if (!transport)
        co_return result(MeterStatus::NoMeter,
                         sentence(QStringLiteral("No power meter at %1: %2").arg(where, error)));
    m_transport = transport;
    m_failure.clear();
    connect(transport, &MeterTransport::opened, this, [this] {
        if (m_expect == Expect::Open)
            wake(Wake::Done);
    });
    connect(transport, &MeterTransport::readyRead, this, [this] {
        if (!m_transport)
            return;
        m_in += m_transport->readAll();
        if (m_expect != Expect::Line)
            return;
        if (lineReady())
            wake(Wake::Done);
        else if (m_in.size() > kMaxAnswer)
            wake(Wake::Overflow); // a meter gone wild must not fill the memory
    });
    connect(transport, &MeterTransport::failed, this, &PowerMeter::onTransportFailed);
    trace(QStringLiteral("OPEN %1 (profile %2)").arg(where, m_profile.id));
    transport->open();

    const Wake opened = co_await wait(Expect::Open, m_timing.connectMs);
    if (opened == Wake::Stopped)
        co_return stopped();
    if (opened != Wake::Done) {
        const QString reason =
            opened == Wake::Failed
                ? m_failure
                : QStringLiteral("no connection within %1 ms").arg(m_timing.connectMs);
        trace(QStringLiteral("OPEN FAILED %1").arg(reason));
        closeTransport();
        co_return result(MeterStatus::NoMeter,
                         sentence(QStringLiteral("No power meter at %1: %2").arg(where, reason)));
    }

    const Answer idn = co_await query(QStringLiteral("*IDN?"));
    if (!idn.result.ok())
        co_return idn.result;
    const QString identity = QString::fromLatin1(idn.line).trimmed();
    if (identity.isEmpty()) {
        closeTransport();
        co_return result(
            MeterStatus::BadAnswer,
            QStringLiteral("The power meter at %1 answered *IDN? with an empty line.").arg(where));
    }

    QStringList setup{QStringLiteral("*CLS")};
    setup << m_profile.configure;
    for (const QString& command : setup) {
        const MeterResult sent = send(command);
        if (!sent.ok())
            co_return sent;
    }
    const MeterResult errors =
        co_await checkErrors(QStringLiteral("its set-up (profile %1)").arg(m_profile.id));
    if (errors.status == MeterStatus::Stopped)
        co_return errors;
    if (!errors.ok()) {
        closeTransport();
        co_return errors;
    }
    m_identity = identity;
    m_connected = true;
    m_frequencyHz = -1;
    emit connectedChanged(true);
    co_return MeterResult{};
}

QCoro::Task<MeterReading> PowerMeter::measureSteps(qint64 frequencyHz) {
    if (!m_connected) {
        const MeterResult connected = co_await connectSteps();
        if (!connected.ok())
            co_return readingOf(connected);
    }
    const QString where = addressText();
    const QString correction = m_profile.frequencyCommand(frequencyHz);
    if (frequencyHz > 0 && frequencyHz != m_frequencyHz && !correction.isEmpty()) {
        const MeterResult sent = send(correction);
        if (!sent.ok())
            co_return readingOf(sent);
        // Taken as held only once the meter has accepted it.
        const MeterResult errors = co_await checkErrors(correction);
        if (!errors.ok())
            co_return readingOf(errors);
        m_frequencyHz = frequencyHz;
    }

    const Answer answer = co_await query(m_profile.measure);
    if (!answer.result.ok())
        co_return readingOf(answer.result);
    MeterReading reading;
    reading.frequencyHz = frequencyHz > 0 && !correction.isEmpty() ? frequencyHz : 0;
    reading.lossDb = m_lossDb;
    const auto number = scpi::parseNumber(answer.line);
    if (!number) {
        reading.status = MeterStatus::BadAnswer;
        reading.message =
            QStringLiteral("The power meter at %1 answered %2 with \"%3\", which is no number.")
                .arg(where, m_profile.measure, scpi::printable(answer.line));
        co_return reading;
    }
    switch (number->kind) {
    case scpi::Number::Kind::OverRange:
        reading.status = MeterStatus::Overload;
        reading.message =
            QStringLiteral("The power meter at %1 is overloaded (over range): lower the "
                           "power or add attenuation before the meter.")
                .arg(where);
        co_return reading;
    case scpi::Number::Kind::UnderRange:
        reading.status = MeterStatus::NoReading;
        reading.message =
            QStringLiteral("The power meter at %1 has no reading (under range).").arg(where);
        co_return reading;
    case scpi::Number::Kind::NotANumber:
        reading.status = MeterStatus::NoReading;
        reading.message = QStringLiteral("The power meter at %1 has no reading (it answered %2, "
                                         "not a number).")
                              .arg(where, scpi::printable(answer.line.trimmed()));
        co_return reading;
    case scpi::Number::Kind::Value:
        break;
    }
    reading.measuredWatts = m_profile.dbm ? MeterReading::dbmToWatts(number->value) : number->value;
    reading.watts = MeterReading::addLoss(reading.measuredWatts, m_lossDb);
    co_return reading;
}

QCoro::Task<PowerMeter::Answer> PowerMeter::query(const QString& text) {
    Answer answer;
    answer.result = send(text);
    if (!answer.result.ok())
        co_return answer;
    const int ms = answerMs();
    m_transport->expectAnswer(ms);
    const Wake got = co_await wait(Expect::Line, ms);
    const QString where = addressText();
    switch (got) {
    case Wake::Stopped:
        answer.result = stopped();
        co_return answer;
    case Wake::Failed:
        answer.result = lost(QStringLiteral("waiting for the answer to %1").arg(text));
        closeTransport();
        co_return answer;
    case Wake::TimedOut: {
        const QByteArray partial = m_in;
        trace(QStringLiteral("TIMEOUT waiting for the answer to %1, %2 byte(s) present")
                  .arg(text)
                  .arg(partial.size()));
        closeTransport();
        answer.result.status = MeterStatus::NotAnswering;
        answer.result.message =
            partial.isEmpty()
                ? QStringLiteral("The power meter at %1 gave no answer to %2 within %3 ms.")
                      .arg(where, text)
                      .arg(ms)
                : QStringLiteral("The power meter at %1 sent an incomplete answer to %2: \"%3\" "
                                 "without an end of line within %4 ms.")
                      .arg(where, text, scpi::printable(partial))
                      .arg(ms);
        co_return answer;
    }
    case Wake::Overflow:
        trace(QStringLiteral("OVERFLOW %1 byte(s) without an end of line").arg(m_in.size()));
        closeTransport();
        answer.result = result(MeterStatus::BadAnswer,
                               QStringLiteral("The power meter at %1 sent more than %2 bytes "
                                              "without an end of line in answer to %3.")
                                   .arg(where)
                                   .arg(kMaxAnswer)
                                   .arg(text));
        co_return answer;
    case Wake::Done:
        break;
    }
    answer.line = takeLine();
    co_return answer;
}

QCoro::Task<MeterResult> PowerMeter::checkErrors(const QString& after) {
    // The queue holds the errors oldest first; read it empty, so that the
    // next check sees only new ones.
    QStringList errors;
    for (int i = 0; i < 20; ++i) {
        const Answer answer = co_await query(QStringLiteral("SYST:ERR?"));
        if (!answer.result.ok())
            co_return answer.result;
        const auto error = scpi::parseError(answer.line);
        if (!error)
            co_return result(MeterStatus::BadAnswer,
                             QStringLiteral("The power meter at %1 answered SYST:ERR? with \"%2\", "
                                            "which is no error queue entry.")
                                 .arg(addressText(), scpi::printable(answer.line)));
        if (error->code == 0)
            break;
        errors << QStringLiteral("%1,\"%2\"").arg(error->code).arg(error->text);
    }
    if (errors.isEmpty())
        co_return MeterResult{};
    co_return result(MeterStatus::MeterError,
                     QStringLiteral("The power meter at %1 reports an error after %2: %3.")
                         .arg(addressText(), after, errors.join(QStringLiteral("; "))));
}

MeterResult PowerMeter::send(const QString& command) {
    if (!m_transport || !m_transport->isOpen()) {
        MeterResult r = lost(QStringLiteral("sending %1").arg(command));
        closeTransport();
        return r;
    }
    // Late bytes for an earlier query must not be taken for this one's answer.
    dropStale();
    trace(QStringLiteral("TX ") + command);
    if (!m_transport->send(command.toLatin1() + '\n')) {
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("the message could not be sent");
        MeterResult r = lost(QStringLiteral("sending %1").arg(command));
        closeTransport();
        return r;
    }
    return {};
}

// ---- waits ------------------------------------------------------------------

PowerMeter::Waiter PowerMeter::wait(Expect expect, int ms) {
    return Waiter(this, expect, ms);
}

void PowerMeter::wake(Wake how) {
    Waiter* waiter = m_waiter;
    if (!waiter)
        return;
    m_waiter = nullptr;
    m_expect = Expect::Nothing;
    m_window.stop();
    waiter->m_wake = how;
    // Resumed from the event loop, never inside a transport's signal: the
    // coroutine may close the transport that is emitting.
    m_resuming = waiter;
    QMetaObject::invokeMethod(
        this, [this, waiter] { resume(waiter); }, Qt::QueuedConnection);
}

void PowerMeter::resume(Waiter* waiter) {
    if (m_resuming != waiter)
        return;
    m_resuming = nullptr;
    waiter->m_handle.resume();
}

QByteArray PowerMeter::takeLine() {
    const qsizetype end = m_in.indexOf('\n');
    QByteArray line = m_in.left(end);
    m_in.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    trace(QStringLiteral("RX ") + scpi::printable(line, 200));
    return line;
}

void PowerMeter::dropStale() {
    if (m_transport)
        m_in += m_transport->readAll();
    if (m_in.isEmpty())
        return;
    trace(QStringLiteral("DROP ") + scpi::printable(m_in, 200));
    m_in.clear();
}

// ---- transport --------------------------------------------------------------

MeterTransport* PowerMeter::createTransport(QString* error) {
    switch (m_address->kind) {
    case MeterAddress::Kind::Tcp:
        return new TcpMeterTransport(m_address->host, m_address->port, this);
    case MeterAddress::Kind::Usbtmc:
        return new UsbtmcMeterTransport(m_address->path, this);
    case MeterAddress::Kind::Serial:
        return new SerialMeterTransport(m_address->path, m_address->baud, this);
    case MeterAddress::Kind::Simulated:
        if (m_simulatedFactory) {
            MeterTransport* transport = m_simulatedFactory();
            if (transport)
                transport->setParent(this);
            return transport;
        }
        *error = QStringLiteral("the simulated meter comes with the simulated radio only");
        return nullptr;
    }
    return nullptr;
}

void PowerMeter::closeTransport() {
    const bool was = m_connected;
    m_connected = false;
    m_identity.clear();
    m_frequencyHz = -1;
    m_in.clear();
    if (!m_transport)
        return;
    trace(QStringLiteral("CLOSE %1").arg(addressText()));
    MeterTransport* transport = m_transport;
    m_transport = nullptr;
    transport->disconnect(this);
    transport->close();
    // Perhaps inside one of its own signals: deleted from the event loop.
    transport->deleteLater();
    if (was && !m_dying)
        emit connectedChanged(false);
}

void PowerMeter::onTransportFailed(const QString& reason) {
    m_failure = reason;
    trace(QStringLiteral("FAILED %1").arg(reason));
    if (m_waiter) {
        wake(Wake::Failed);
        return;
    }
    // A request about to resume finds the transport closed at its next step.
    if (m_resuming)
        return;
    // Broken while idle: the next request connects again.
    closeTransport();
}

int PowerMeter::answerMs() const {
    return m_timing.answerMs > 0 ? m_timing.answerMs : m_profile.timeoutMs;
}

void PowerMeter::trace(const QString& text) const {
    if (m_trace)
        m_trace->note(QStringLiteral("METER ") + text);
}

MeterResult PowerMeter::lost(const QString& during) const {
    const QString reason = m_failure.isEmpty() ? QStringLiteral("not connected") : m_failure;
    return result(
        MeterStatus::Lost,
        sentence(QStringLiteral("The connection to the power meter at %1 was lost while %2: %3")
                     .arg(addressText(), during, reason)));
}
