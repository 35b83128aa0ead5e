#pragma once

#include "core/align/alignsettings.h"
#include "core/align/powersearch.h"
#include "core/align/targetprofile.h"
#include "core/align/txpowerrow.h"
#include "core/instruments/meterreading.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <optional>

class PowerMeter;
class TxPowerRig;

/// How one row of an automatic alignment ended.
struct RowResult {
    enum class Status {
        Within,       ///< a reading within the tolerance
        NotReachable, ///< the target lies beyond Min or Max; the best value is kept
        NoBetter,     ///< no value within the tolerance exists; the best value is kept
        KeyDownLimit, ///< the transmitter was keyed too long; the best value is kept
        Stopped,      ///< the run stopped during this row; the value is as it was then
    };

    txpower::Row row;
    Status status = Status::Stopped;
    PowerTarget target;
    int min = 0;
    int max = 0;
    qint64 frequencyHz = 0;
    int startValue = 0; ///< the working value before the row
    int value = 0;      ///< the working value after it
    /// The reading at `value`, when there is one (see measured).
    double watts = 0;
    bool measured = false;
    /// Every reading, in the order taken.
    QList<powersearch::Sample> samples;
    /// "within tolerance: 4.02 W at 163", "target not reachable: best 3.71 W at 200 = Max".
    QString message;

    bool withinTolerance() const { return status == Status::Within; }
    /// A short word for the status ("within", "not reachable", ...), for scripts.
    static QString statusName(Status status);
};

/// How a whole run ended.
struct AlignOutcome {
    bool stopped = false;
    QString reason; ///< why it stopped
    int rows = 0;   ///< rows asked for
    int done = 0;   ///< rows that ran to their end
    int within = 0; ///< of those, rows within the tolerance
    /// The row being aligned when the run stopped, and its working value then.
    std::optional<txpower::Row> stoppedRow;
    int stoppedValue = 0;
    /// The last row that ran to its end before a stop between two rows.
    std::optional<txpower::Row> stoppedAfter;

    bool allWithin() const { return !stopped && rows > 0 && within == rows; }
    /// For the technician: where it stopped and why, or how many rows are
    /// within the tolerance.
    QString text() const;
};

/// The automatic TX power alignment: for each row, the tool keys the radio on
/// the row's frequency and power level, reads the power meter, and moves the
/// row's softpot until the measured power is within the tolerance of the
/// target, never outside the row's limits (see powersearch); then it
/// releases the transmitter, pauses, and takes the next row. The result is
/// the working values; nothing is committed.
///
/// Each row is a coroutine: key, wait for the radio's acknowledgement, wait
/// the meter's settling time, read, step. Every wait has a time-out. A
/// key-down limit per row and a pause between rows protect the transmitter.
///
/// stop() is safe in every state, also from a slot of one of the signals
/// below: the transmitter is released at once (the receive request goes out
/// before anything else waiting) and the run ends with the working values as
/// they are. finished() follows once the radio has acknowledged the release
/// (where it still takes commands), so that a session ended right then
/// loses nothing. The run stops by itself, the same way, when the radio goes away
/// (the session ends, the link gives up), when it does not acknowledge a
/// command in time, and when the meter fails. Destroying the object during a
/// run releases the transmitter too.
class TxPowerAlignment : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        Idle,
        Commanding, ///< waiting for the radio to acknowledge the step's commands
        Settling,   ///< the meter's settling time
        Reading,    ///< waiting for the reading
        Pausing,    ///< between rows, transmitter released
    };
    Q_ENUM(Phase)

    /// Neither is owned; either may go away during a run (the run stops).
    TxPowerAlignment(TxPowerRig* rig, PowerMeter* meter, QObject* parent = nullptr);
    ~TxPowerAlignment() override;

    void setTargets(const TargetProfile& targets) { m_targets = targets; }
    const TargetProfile& targets() const { return m_targets; }
    void setSettings(const AlignSettings& settings) { m_settings = settings; }
    const AlignSettings& settings() const { return m_settings; }

    /// Aligns `rows` one by one. False, and nothing happens, while a run is
    /// going on, without rows, or when the radio or the meter is missing.
    bool start(const QList<txpower::Row>& rows);
    /// Stops the run at once (see the class); `reason` is said in the
    /// outcome. Does nothing when no run is going on.
    void stop(const QString& reason = {});

    bool running() const { return m_running; }
    Phase phase() const { return m_phase; }
    /// The rows finished so far in this run (or the last one), in order.
    const QList<RowResult>& results() const { return m_results; }
    /// How the last run ended (valid once finished() was emitted).
    const AlignOutcome& outcome() const { return m_outcome; }

    /// The measured power of each row, for the service history's record of
    /// the Program that commits them.
    static QString historyNote(const QList<RowResult>& results, const QString& targetsId);

signals:
    void phaseChanged(TxPowerAlignment::Phase phase);
    /// Row `index` of `count` starts; the transmitter is being keyed.
    void rowStarted(const txpower::Row& row, int index, int count);
    /// One reading: the power at `value`.
    void readingTaken(const txpower::Row& row, int value, double watts);
    void rowFinished(const RowResult& result);
    void finished(const AlignOutcome& outcome);

private:
    enum class Expect { Nothing, Idle, Time, Reading, Drain };
    enum class Wake { Done, TimedOut, Interrupted, Destroyed };
    class Waiter;

    QCoro::Task<> run(QList<txpower::Row> rows);
    QCoro::Task<RowResult> alignRow(txpower::Row row);
    QCoro::Task<MeterReading> read(qint64 frequencyHz);
    /// Ends a row that the search, the key-down limit or a stop ended.
    RowResult endRow(RowResult result, const powersearch::Goal& goal, const powersearch::Step& step,
                     int value);

    Waiter wait(Expect expect, int ms);
    void wake(Wake how);
    void resume(Waiter* waiter);
    void releaseTransmitter();
    void onKeyDownLimit();
    void setPhase(Phase phase);
    bool stopping() const { return !m_stopReason.isEmpty(); }
    bool interrupted() const { return stopping() || m_keyDownExpired; }
    int readingTimeoutMs() const;

    QPointer<TxPowerRig> m_rig;
    QPointer<PowerMeter> m_meter;
    TargetProfile m_targets;
    AlignSettings m_settings;

    bool m_running = false;
    Phase m_phase = Phase::Idle;
    QList<RowResult> m_results;
    AlignOutcome m_outcome;
    QString m_stopReason;
    std::optional<txpower::Row> m_row; // the row being aligned
    bool m_keyed = false;
    bool m_keyDownExpired = false;
    bool m_radioFailed = false; // the radio did not acknowledge in time
    QTimer m_keyDownTimer;

    MeterReading m_reading;
    bool m_readingReady = false;
    quint64 m_readingGeneration = 0;

    QTimer m_window;
    Expect m_expect = Expect::Nothing;
    Waiter* m_waiter = nullptr;   // suspended, waiting for an event
    Waiter* m_resuming = nullptr; // woken, its resume posted
    bool m_dying = false;
};

Q_DECLARE_METATYPE(RowResult)
Q_DECLARE_METATYPE(AlignOutcome)
