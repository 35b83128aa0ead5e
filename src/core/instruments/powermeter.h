#pragma once

#include "core/instruments/meteraddress.h"
#include "core/instruments/meterprofile.h"
#include "core/instruments/meterreading.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <functional>
#include <optional>

class LinkTrace;
class MeterTransport;

/// Every wait for the meter in one place, so that tests can shorten them.
struct MeterTiming {
    /// Longest wait for the connection to open.
    int connectMs = 3000;
    /// Longest wait for an answer; 0 takes the profile's time-out.
    int answerMs = 0;
};

/// A bench power meter spoken to in SCPI over a MeterTransport: the one
/// object the tool asks for readings.
///
/// Connecting asks `*IDN?` (the identity shown to the technician), clears the
/// status with `*CLS`, sends the profile's configuration commands and checks
/// `SYST:ERR?`. A reading sends the profile's frequency correction when the
/// test frequency changed, then its measurement query, and parses the answer
/// as a SCPI number; the attenuator and cable loss is added.
///
/// Every wait has a time-out and runs as a coroutine: `co_await
/// meter.measure(hz)` suspends the caller while the event loop runs on. A
/// request never waits for another: one made while another is running ends
/// at once as Busy. A broken connection ends the request in flight at once,
/// not at its time-out, so that a caller can release the transmitter
/// without delay. After a time-out or a broken connection the meter is
/// disconnected; the next request connects again.
///
/// A coroutine suspended here is always resumed: with its result, or as
/// Stopped by disconnectMeter() or by the destructor (then synchronously,
/// from the destructor: a caller that gets Stopped does not touch the meter
/// again).
class PowerMeter : public QObject {
    Q_OBJECT
public:
    /// Makes the transport of the simulated meter (address `sim`).
    using SimulatedFactory = std::function<MeterTransport*()>;

    explicit PowerMeter(QObject* parent = nullptr);
    ~PowerMeter() override;

    /// Where the meter is; nothing for "no meter". A change disconnects.
    void setAddress(const std::optional<MeterAddress>& address);
    std::optional<MeterAddress> address() const { return m_address; }
    /// The meter family's commands. A change disconnects.
    void setProfile(const MeterProfile& profile);
    const MeterProfile& profile() const { return m_profile; }
    /// Attenuator and cable loss between the radio and the meter, in dB,
    /// added to every reading. 0 to MeterReading::kMaxLossDb; false for anything else.
    bool setLossDb(double lossDb);
    double lossDb() const { return m_lossDb; }
    void setTiming(const MeterTiming& timing) { m_timing = timing; }
    const MeterTiming& timing() const { return m_timing; }
    /// The meter's traffic goes to this trace too, as METER lines (not owned).
    void setTrace(LinkTrace* trace) { m_trace = trace; }
    void setSimulatedFactory(SimulatedFactory factory) { m_simulatedFactory = std::move(factory); }

    /// Connects, identifies and configures the meter.
    QCoro::Task<MeterResult> connectMeter();
    /// One reading, corrected for `frequencyHz` (0: no correction). Connects
    /// first when not connected.
    QCoro::Task<MeterReading> measure(qint64 frequencyHz);
    /// measure() for callers on a timer (a screen showing the power live):
    /// readingDone() follows. False, and nothing follows, while a request is
    /// still running.
    bool requestReading(qint64 frequencyHz);
    /// Ends the request in flight (as Stopped) and closes the connection.
    void disconnectMeter();

    bool isConnected() const { return m_connected; }
    /// True while a request runs.
    bool busy() const { return m_busy; }
    /// The meter's answer to *IDN? (empty while not connected).
    QString identity() const { return m_identity; }
    /// How long a reading must wait after key-up or a change (the profile's).
    int settleMs() const { return m_profile.settleMs; }
    /// The address as written, or "no meter".
    QString addressText() const;

signals:
    void readingDone(const MeterReading& reading);
    /// Connected (identity() is known) or disconnected.
    void connectedChanged(bool connected);

private:
    enum class Wake { Done, TimedOut, Failed, Overflow, Stopped };
    /// Longest answer line taken; a meter's answers are a few dozen bytes.
    static constexpr qsizetype kMaxAnswer = 64 * 1024;
    enum class Expect { Nothing, Open, Line };
    class Waiter;
    struct Answer {
        MeterResult result;
        QByteArray line;
    };

    QCoro::Task<MeterResult> connectSteps();
    QCoro::Task<MeterReading> measureSteps(qint64 frequencyHz);
    /// Sends `query` and waits for its line.
    QCoro::Task<Answer> query(const QString& query);
    /// Reads the error queue; an error result names `after`.
    QCoro::Task<MeterResult> checkErrors(const QString& after);
    MeterResult send(const QString& command);

    Waiter wait(Expect expect, int ms);
    void wake(Wake how);
    void resume(Waiter* waiter);
    bool lineReady() const { return m_in.contains('\n'); }
    QByteArray takeLine();
    void dropStale();
    MeterTransport* createTransport(QString* error);
    void closeTransport();
    void onTransportFailed(const QString& reason);
    int answerMs() const;
    void trace(const QString& text) const;
    MeterResult lost(const QString& during) const;

    std::optional<MeterAddress> m_address;
    MeterProfile m_profile;
    double m_lossDb = 0;
    MeterTiming m_timing;
    LinkTrace* m_trace = nullptr;
    SimulatedFactory m_simulatedFactory;

    QPointer<MeterTransport> m_transport;
    QByteArray m_in;
    QString m_failure; // the transport's last reason
    bool m_connected = false;
    QString m_identity;
    qint64 m_frequencyHz = -1; // the correction the meter holds; -1: none sent

    QTimer m_window;
    Expect m_expect = Expect::Nothing;
    Waiter* m_waiter = nullptr;   // suspended, waiting for an event
    Waiter* m_resuming = nullptr; // woken, its resume posted
    bool m_busy = false;
    bool m_dying = false;
};
