#pragma once

#include "link/linkdevice.h"
#include "link/linktiming.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class LinkTrace;

/// The serial link: one exchange with the radio at a time over a LinkDevice.
///
/// An exchange empties the buffers, writes a frame, reads its echo (as many
/// bytes as the frame has, not compared) and then, as the exchange asks, the
/// acknowledgement 06 or an answer of known length. Each wait has its own
/// window. Exchanges queue in order: one started while another is waiting
/// (from an event handler that runs during the wait) goes on the wire only
/// after the first has finished, so the two never interleave.
///
/// The func* procedures wait for their own exchange in a local event loop:
/// the user interface keeps running, and the process sleeps until bytes or a
/// timer arrive. None of them shows a message; all return true on success.
class RadioLink : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool ok, const QByteArray& answer)>;

    explicit RadioLink(QObject* parent = nullptr);
    ~RadioLink() override;

    /// Takes ownership of the device; the old one is closed and deleted later.
    void setDevice(LinkDevice* device);
    LinkDevice* device() const { return m_device; }
    void setTiming(const LinkTiming& timing) { m_timing = timing; }
    const LinkTiming& timing() const { return m_timing; }
    /// Optional protocol trace (not owned).
    void setTrace(LinkTrace* trace) { m_trace = trace; }

    bool funcPortOpen();
    bool funcPortClose();
    bool isOpen() const;
    /// Empties both buffers and writes the frame in one call.
    bool funcSendData(const QString& frame);
    /// Waits for `count` bytes and returns them as hex text. Does not send.
    bool funcRecvData(QString& answer, int count);
    /// Sends the frame and consumes its echo.
    bool funcSendRecv(const QString& frame);
    /// Sends the frame, consumes its echo, expects the acknowledgement 06.
    bool funcSendCommand(const QString& frame);
    /// Sends the frame, consumes its echo, reads `count` answer bytes.
    bool funcReadData(const QString& frame, QString& answerText, QByteArray& answerBytes,
                      int count);

    /// Asynchronous forms for the dispatcher: `done` runs from the event loop
    /// after the exchange has finished (never inside the device's signal).
    void submitCommand(const QString& frame, Done done);
    void submitRead(const QString& frame, int count, Done done);

    /// Ends the exchange in flight and every exchange queued behind it with
    /// false: the release of waits further down the call stack at session exit.
    void releaseWaits();

    /// True while an exchange is on the wire or queued.
    bool busy() const { return !m_jobs.empty(); }

signals:
    /// A byte left or arrived; for the trace and for tests.
    void bytesWritten(const QByteArray& bytes);

private:
    enum class Expect { None, Echo, Ack, Answer };
    struct Job {
        QByteArray frame; // bytes to send; empty for a receive-only job
        bool send = false;
        Expect expect = Expect::None;
        int answerLength = 0; // answer bytes, or the count of a receive-only job
        bool sync = false;    // a func* procedure waits for it on the stack
        Done done;
        int step = 0; // 0: echo, 1: acknowledgement or answer
        bool started = false;
    };
    struct Delivery {
        Done done;
        bool ok;
        QByteArray answer;
        bool sync;
    };

    static std::unique_ptr<Job> makeJob(const QString& frame, Expect expect, int answerLength = 0);
    void submit(std::unique_ptr<Job> job);
    void submitAsync(std::unique_ptr<Job> job, Done done);
    bool runSync(std::unique_ptr<Job> job, QByteArray* answer);
    enum class Start { Failed, Waiting, Finished };
    void advance();
    Start startJob(Job& job);
    void beginRead(int count);
    void process();
    void onWindowExpired();
    void onDeviceFailed(const QString& reason);
    void finish(bool ok, const QByteArray& answer = {});
    void postDelivery(Delivery delivery);
    void deliver();

    QPointer<LinkDevice> m_device;
    LinkTiming m_timing;
    LinkTrace* m_trace = nullptr;
    QTimer m_window; // tmrRecvWait: the window of the wait in progress
    std::deque<std::unique_ptr<Job>> m_jobs;
    int m_want = 0; // bytes the wait in progress needs, 0 when none
    bool m_advancing = false;
    std::deque<Delivery> m_deliveries;
    bool m_deliveryPosted = false;
};
