#include "core/align/txpoweralignment.h"

#include "core/align/txpowerrig.h"
#include "core/instruments/powermeter.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <algorithm>

/// The awaiter of one wait: registers itself when the coroutine suspends and
/// is resumed by wake() through the event loop. It lives in the coroutine's
/// frame, which stays alive while the coroutine is suspended.
class TxPowerAlignment::Waiter {
public:
    Waiter(TxPowerAlignment* owner, Expect expect, int ms)
        : m_owner(owner), m_expect(expect), m_ms(ms) {}

    bool await_ready() noexcept {
        if (m_owner->m_dying) {
            m_wake = Wake::Destroyed;
            return true;
        }
        // The last wait, for the release to be acknowledged, is not interrupted.
        if (m_expect == Expect::Drain) {
            const bool drained =
                !m_owner->m_rig || !m_owner->m_rig->ready() || m_owner->m_rig->idle();
            m_wake = Wake::Done;
            return drained;
        }
        if (m_owner->interrupted()) {
            m_wake = Wake::Interrupted;
            return true;
        }
        // What is waited for may be there already.
        if ((m_expect == Expect::Idle && (!m_owner->m_rig || m_owner->m_rig->idle())) ||
            (m_expect == Expect::Reading && m_owner->m_readingReady)) {
            m_wake = Wake::Done;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        m_handle = handle;
        m_owner->m_waiter = this;
        m_owner->m_expect = m_expect;
        m_owner->m_window.start(m_ms);
    }
    Wake await_resume() const noexcept { return m_wake; }

private:
    friend class TxPowerAlignment;
    TxPowerAlignment* m_owner;
    Expect m_expect;
    int m_ms;
    Wake m_wake = Wake::Destroyed;
    std::coroutine_handle<> m_handle;
};

namespace {

/// Busy answers (another request of the meter still running) are tried again
/// after this pause, as long as the reading's time-out allows.
constexpr int kBusyRetryMs = 50;

QString rowText(const txpower::Row& row) {
    return row.name();
}

} // namespace

QString RowResult::statusName(Status status) {
    switch (status) {
    case Status::Within:
        return QStringLiteral("within");
    case Status::NotReachable:
        return QStringLiteral("not reachable");
    case Status::NoBetter:
        return QStringLiteral("no better value");
    case Status::KeyDownLimit:
        return QStringLiteral("key-down limit");
    case Status::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

QString AlignOutcome::text() const {
    if (stopped) {
        QString where;
        if (stoppedRow)
            where = QStringLiteral("Stopped at %1 (value %2)")
                        .arg(rowText(*stoppedRow))
                        .arg(stoppedValue);
        else if (stoppedAfter)
            where = QStringLiteral("Stopped after %1").arg(rowText(*stoppedAfter));
        else
            where = QStringLiteral("Stopped before the first row");
        return QStringLiteral("%1: %2 Nothing was committed; the working values stay as they are.")
            .arg(where, reason);
    }
    if (allWithin())
        return rows == 1 ? QStringLiteral("The row is within tolerance.")
                         : QStringLiteral("All %1 rows are within tolerance.").arg(rows);
    return QStringLiteral("%1 of %2 rows are not within tolerance.").arg(rows - within).arg(rows);
}

TxPowerAlignment::TxPowerAlignment(TxPowerRig* rig, PowerMeter* meter, QObject* parent)
    : QObject(parent), m_rig(rig), m_meter(meter), m_targets(targetprofiles::builtInDefault()) {
    qRegisterMetaType<RowResult>();
    qRegisterMetaType<AlignOutcome>();
    qRegisterMetaType<txpower::Row>();
    m_window.setSingleShot(true);
    connect(&m_window, &QTimer::timeout, this,
            [this] { wake(m_expect == Expect::Time ? Wake::Done : Wake::TimedOut); });
    m_keyDownTimer.setSingleShot(true);
    connect(&m_keyDownTimer, &QTimer::timeout, this, &TxPowerAlignment::onKeyDownLimit);
    if (rig) {
        connect(rig, &TxPowerRig::commandsDone, this, [this] {
            if (m_expect == Expect::Idle || m_expect == Expect::Drain)
                wake(Wake::Done);
        });
        connect(rig, &TxPowerRig::lost, this, [this](const QString& reason) {
            stop(reason);
            if (m_expect == Expect::Drain)
                wake(Wake::Done); // nothing more will be acknowledged
        });
        connect(rig, &QObject::destroyed, this,
                [this] { stop(QStringLiteral("The connection to the radio was closed.")); });
    }
    if (meter)
        connect(meter, &QObject::destroyed, this,
                [this] { stop(QStringLiteral("The power meter was closed.")); });
}

TxPowerAlignment::~TxPowerAlignment() {
    // The transmitter first. Then a suspended coroutine is resumed, as
    // Destroyed, and runs to its end at once without touching anything.
    if (m_running)
        releaseTransmitter();
    m_dying = true;
    m_window.stop();
    m_keyDownTimer.stop();
    for (Waiter* w : {m_waiter, m_resuming}) {
        if (!w)
            continue;
        m_waiter = m_resuming = nullptr;
        w->m_wake = Wake::Destroyed;
        w->m_handle.resume();
    }
}

bool TxPowerAlignment::start(const QList<txpower::Row>& rows) {
    if (m_running || rows.isEmpty() || !m_rig || !m_rig->ready() || !m_meter)
        return false;
    m_running = true;
    m_results.clear();
    m_outcome = AlignOutcome{};
    m_outcome.rows = int(rows.size());
    m_stopReason.clear();
    m_radioFailed = false;
    m_row.reset();
    run(rows);
    return true;
}

void TxPowerAlignment::stop(const QString& reason) {
    if (!m_running || stopping())
        return;
    m_stopReason = reason.isEmpty() ? QStringLiteral("Stopped by the technician.") : reason;
    releaseTransmitter();
    wake(Wake::Interrupted);
}

void TxPowerAlignment::releaseTransmitter() {
    m_keyDownTimer.stop();
    m_keyed = false;
    if (m_rig)
        m_rig->release();
}

void TxPowerAlignment::onKeyDownLimit() {
    if (!m_keyed)
        return;
    m_keyDownExpired = true;
    releaseTransmitter();
    wake(Wake::Interrupted);
}

void TxPowerAlignment::setPhase(Phase phase) {
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

int TxPowerAlignment::readingTimeoutMs() const {
    if (!m_meter)
        return 0;
    // The meter ends every request within its own time-outs (connecting,
    // the frequency correction and its error check, the reading); this only
    // catches a meter session that never answers at all.
    const int answer =
        m_meter->timing().answerMs > 0 ? m_meter->timing().answerMs : m_meter->profile().timeoutMs;
    return m_meter->timing().connectMs + 4 * answer + 1000;
}

// ---- the run ------------------------------------------------------------------

QCoro::Task<> TxPowerAlignment::run(QList<txpower::Row> rows) {
    QPointer<TxPowerAlignment> self(this);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0 && m_settings.pauseMs > 0) {
            setPhase(Phase::Pausing);
            if (!self)
                co_return;
            co_await wait(Expect::Time, m_settings.pauseMs);
            if (!self || m_dying)
                co_return;
        }
        if (stopping())
            break;
        m_row = rows[i];
        emit rowStarted(rows[i], i, int(rows.size()));
        if (!self)
            co_return;
        RowResult result = co_await alignRow(rows[i]);
        if (!self || m_dying)
            co_return;
        m_results.append(result);
        if (result.status == RowResult::Status::Stopped) {
            m_outcome.stoppedRow = result.row;
            m_outcome.stoppedValue = result.value;
        } else {
            ++m_outcome.done;
            if (result.withinTolerance())
                ++m_outcome.within;
        }
        m_row.reset();
        emit rowFinished(result);
        if (!self)
            co_return;
        if (stopping())
            break;
    }
    m_outcome.stopped = stopping();
    m_outcome.reason = m_stopReason;
    if (m_outcome.stopped && !m_outcome.stoppedRow && !m_results.isEmpty())
        m_outcome.stoppedAfter = m_results.constLast().row;
    m_keyed = false;
    m_keyDownTimer.stop();
    // The release and the last live set acknowledged, unless the radio has
    // stopped answering.
    if (!m_radioFailed) {
        setPhase(Phase::Commanding);
        if (!self)
            co_return;
        co_await wait(Expect::Drain, m_settings.commandTimeoutMs);
        if (!self || m_dying)
            co_return;
    }
    m_running = false;
    setPhase(Phase::Idle);
    if (!self)
        co_return;
    emit finished(m_outcome);
}

QCoro::Task<RowResult> TxPowerAlignment::alignRow(txpower::Row row) {
    QPointer<TxPowerAlignment> self(this);
    RowResult result;
    result.row = row;
    if (!m_rig) {
        result.message = QStringLiteral("stopped: %1").arg(m_stopReason);
        co_return result;
    }
    const auto [min, max] = m_rig->limits(row);
    result.min = min;
    result.max = max;
    result.frequencyHz = m_rig->frequencyHz(row);
    result.target = m_targets.target(row, result.frequencyHz);
    result.startValue = m_rig->value(row);
    const powersearch::Goal goal{result.target.watts, result.target.tolerance, min, max,
                                 m_settings.maxReadings};

    // The working value, pulled into the row's limits, is the first guess.
    powersearch::Step step = powersearch::next(goal, {}, result.startValue);
    int value = step.value;
    m_keyDownExpired = false;
    // Stopped as the row was announced: nothing goes to the radio.
    if (stopping())
        co_return endRow(result, goal, step, result.startValue);
    m_rig->selectRow(row);
    if (value != result.startValue)
        m_rig->setValue(row, value);
    m_rig->key();
    m_keyed = true;
    m_keyDownTimer.start(m_settings.keyDownLimitMs);

    for (;;) {
        setPhase(Phase::Commanding);
        if (!self)
            co_return result;
        Wake woke = co_await wait(Expect::Idle, m_settings.commandTimeoutMs);
        if (!self || m_dying)
            co_return result;
        if (woke == Wake::TimedOut) {
            m_radioFailed = true;
            stop(QStringLiteral("The radio did not acknowledge the commands within %1 ms.")
                     .arg(m_settings.commandTimeoutMs));
        }
        if (interrupted())
            break;

        setPhase(Phase::Settling);
        if (!self)
            co_return result;
        co_await wait(Expect::Time, m_meter ? m_meter->settleMs() : 0);
        if (!self || m_dying)
            co_return result;
        if (interrupted())
            break;

        setPhase(Phase::Reading);
        if (!self)
            co_return result;
        const MeterReading reading = co_await read(result.frequencyHz);
        if (!self || m_dying)
            co_return result;
        if (interrupted())
            break;
        if (!reading.ok()) {
            // Without a reading nothing can be judged: the run stops here.
            stop(reading.message);
            break;
        }
        result.samples.append({value, reading.watts});
        emit readingTaken(row, value, reading.watts);
        if (!self)
            co_return result;
        if (interrupted())
            break;
        step = powersearch::next(goal, result.samples, result.startValue);
        if (step.outcome != powersearch::Outcome::Measure)
            break;
        value = step.value;
        m_rig->setValue(row, value);
    }
    co_return endRow(result, goal, step, value);
}

RowResult TxPowerAlignment::endRow(RowResult result, const powersearch::Goal& goal,
                                   const powersearch::Step& step, int value) {
    if (m_keyed)
        releaseTransmitter();
    m_keyDownTimer.stop();
    auto readingAt = [&result](int v) -> std::optional<double> {
        for (auto it = result.samples.crbegin(); it != result.samples.crend(); ++it)
            if (it->value == v)
                return it->watts;
        return std::nullopt;
    };

    if (stopping()) {
        // The working value stays as it is; nothing more goes to the radio.
        result.status = RowResult::Status::Stopped;
        result.value = m_rig ? m_rig->value(result.row) : value;
        if (const auto w = readingAt(result.value)) {
            result.watts = *w;
            result.measured = true;
        }
        result.message = QStringLiteral("stopped at %1: %2").arg(result.value).arg(m_stopReason);
        return result;
    }

    powersearch::Step end = step;
    if (m_keyDownExpired) {
        m_keyDownExpired = false;
        const QString limit = QStringLiteral("key-down limit of %1 s reached")
                                  .arg(QString::number(m_settings.keyDownLimitMs / 1000.0, 'g', 3));
        result.status = RowResult::Status::KeyDownLimit;
        if (result.samples.isEmpty()) {
            result.value = value;
            result.message = limit + QStringLiteral(" before a reading");
            return result;
        }
        const powersearch::Sample best = powersearch::best(goal, result.samples);
        end.value = best.value;
        end.watts = best.watts;
        end.text = QStringLiteral("%1: best %2 at %3")
                       .arg(limit, powersearch::wattsText(best.watts))
                       .arg(best.value);
    } else {
        switch (step.outcome) {
        case powersearch::Outcome::Within:
            result.status = RowResult::Status::Within;
            break;
        case powersearch::Outcome::NotReachable:
            result.status = RowResult::Status::NotReachable;
            break;
        case powersearch::Outcome::NoBetter:
        case powersearch::Outcome::Measure:
            result.status = RowResult::Status::NoBetter;
            break;
        }
    }
    // The best reading's value becomes the working value (after the release:
    // the radio previews it receiving).
    if (end.value != value && m_rig)
        m_rig->setValue(result.row, end.value);
    result.value = end.value;
    result.watts = end.watts;
    result.measured = true;
    result.message = end.text;
    return result;
}

QCoro::Task<MeterReading> TxPowerAlignment::read(qint64 frequencyHz) {
    QPointer<TxPowerAlignment> self(this);
    MeterReading none;
    none.status = MeterStatus::Stopped;
    const int timeoutMs = readingTimeoutMs();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!m_meter) {
            none.message = QStringLiteral("The power meter was closed.");
            co_return none;
        }
        m_readingReady = false;
        const quint64 generation = ++m_readingGeneration;
        QCoro::connect(m_meter->measure(frequencyHz), this,
                       [this, generation](const MeterReading& reading) {
                           if (generation != m_readingGeneration)
                               return; // a reading no longer waited for
                           m_reading = reading;
                           m_readingReady = true;
                           if (m_expect == Expect::Reading)
                               wake(Wake::Done);
                       });
        const int left = std::max(1, timeoutMs - int(clock.elapsed()));
        const Wake woke = co_await wait(Expect::Reading, left);
        if (!self || m_dying)
            co_return none;
        if (woke != Wake::Done) {
            ++m_readingGeneration; // a late reading is dropped
            if (woke == Wake::TimedOut) {
                none.status = MeterStatus::NotAnswering;
                none.message =
                    QStringLiteral("The power meter gave no reading within %1 ms.").arg(timeoutMs);
                if (m_meter)
                    m_meter->disconnectMeter();
            }
            co_return none;
        }
        // A screen's live reading may still be under way: wait for it.
        if (m_reading.status == MeterStatus::Busy && clock.elapsed() + kBusyRetryMs < timeoutMs) {
            co_await wait(Expect::Time, kBusyRetryMs);
            if (!self || m_dying)
                co_return none;
            if (interrupted())
                co_return none;
            continue;
        }
        co_return m_reading;
    }
}

// ---- waits ------------------------------------------------------------------

TxPowerAlignment::Waiter TxPowerAlignment::wait(Expect expect, int ms) {
    return Waiter(this, expect, std::max(0, ms));
}

void TxPowerAlignment::wake(Wake how) {
    Waiter* waiter = m_waiter;
    if (!waiter || (m_expect == Expect::Drain && how == Wake::Interrupted))
        return;
    m_waiter = nullptr;
    m_expect = Expect::Nothing;
    m_window.stop();
    waiter->m_wake = how;
    // Resumed from the event loop, never inside the signal that woke it: the
    // coroutine may queue frames or end the run.
    m_resuming = waiter;
    QMetaObject::invokeMethod(
        this, [this, waiter] { resume(waiter); }, Qt::QueuedConnection);
}

void TxPowerAlignment::resume(Waiter* waiter) {
    if (m_resuming != waiter)
        return;
    m_resuming = nullptr;
    waiter->m_handle.resume();
}

// ---- the record -----------------------------------------------------------------

QString TxPowerAlignment::historyNote(const QList<RowResult>& results, const QString& targetsId) {
    QStringList rows;
    for (const RowResult& r : results) {
        if (!r.measured)
            continue;
        QString text = QStringLiteral("%1 %2 at %3")
                           .arg(r.row.name(), powersearch::wattsText(r.watts))
                           .arg(r.value);
        if (!r.withinTolerance())
            text += QStringLiteral(" (%1)").arg(RowResult::statusName(r.status));
        rows << text;
    }
    if (rows.isEmpty())
        return {};
    return QStringLiteral("Measured by the automatic TX power alignment (targets %1): %2.")
        .arg(targetsId, rows.join(QStringLiteral(", ")));
}
