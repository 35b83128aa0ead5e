#pragma once

#include "link/linkdevice.h"
#include "link/linktiming.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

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
/// The func* procedures are awaitable: `co_await link.funcSendCommand(frame)`
/// suspends the calling coroutine until its own exchange has finished, while
/// the event loop runs everything else; nothing waits on the stack. Results
/// arrive from the event loop, never inside the call that started the
/// exchange. None of them shows a message.
///
/// A coroutine suspended here is always resumed: with the result, with false
/// when the waits are released, or with false when the link is destroyed
/// (then synchronously, from the destructor). A caller whose owner may be gone
/// by then checks that before it touches the owner again.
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
    /// Empties both buffers and writes the frame in one call; true when written.
    QCoro::Task<bool> funcSendData(const QString& frame);
    /// Waits for `count` bytes and returns them as hex text. Does not send.
    QCoro::Task<std::optional<QString>> funcRecvData(int count);
    /// Sends the frame and consumes its echo.
    QCoro::Task<bool> funcSendRecv(const QString& frame);
    /// Sends the frame, consumes its echo, expects the acknowledgement 06.
    QCoro::Task<bool> funcSendCommand(const QString& frame);
    /// Sends the frame, consumes its echo, reads `count` answer bytes and
    /// returns them; nothing on failure.
    QCoro::Task<std::optional<QByteArray>> funcReadData(const QString& frame, int count);
    /// Waits until every byte written so far has reached the driver (or one
    /// window has passed): a port closed before that loses them.
    QCoro::Task<bool> funcDrain();

    /// Asynchronous forms for the dispatcher: `done` runs from the event loop
    /// after the exchange has finished (never inside the device's signal).
    void submitCommand(const QString& frame, Done done);
    void submitRead(const QString& frame, int count, Done done);

    /// Ends the exchange in flight and every exchange queued behind it with
    /// false: the release of waits further down the call stack at session exit.
    /// What the radio still sends of the released exchange is dropped: the
    /// next frame goes out once it is in or the line has been quiet for the
    /// settle time.
    void releaseWaits();
    /// Resumes every suspended caller at once with false (or with the result
    /// already on its way) and starts nothing afterwards: the owner is going away.
    void abandonWaits();

    /// True while an exchange is on the wire or queued.
    bool busy() const { return !m_jobs.empty(); }

signals:
    /// A byte left or arrived; for the trace and for tests.
    void bytesWritten(const QByteArray& bytes);

private:
    enum class Expect { None, Echo, Ack, Answer, Drain };
    struct Job {
        QByteArray frame; // bytes to send; empty for a receive-only job
        bool send = false;
        Expect expect = Expect::None;
        int answerLength = 0; // answer bytes, or the count of a receive-only job
        bool awaited = false; // a suspended coroutine waits for it
        Done done;
        int step = 0; // 0: echo, 1: acknowledgement or answer
        bool started = false;
        bool settling = false; // waits for the rest of a released exchange's reply
    };
    struct Delivery {
        Done done;
        bool ok;
        QByteArray answer;
        bool awaited;
    };
    class Exchange;

    static std::unique_ptr<Job> makeJob(const QString& frame, Expect expect, int answerLength = 0);
    void submit(std::unique_ptr<Job> job);
    void submitAsync(std::unique_ptr<Job> job, Done done);
    void traceWritten();
    void dropUnwritten();
    enum class Start { Failed, Waiting, Finished };
    void advance();
    Start startJob(Job& job);
    void beginRead(int count);
    void process();
    void onWindowExpired();
    /// Counts the bytes of the released exchange's reply that the radio may
    /// still send.
    void noteLeftover(const Job& released);
    /// Drops what arrived of them; true when anything did.
    bool dropLeftover();
    /// They are in, or the line stayed quiet: a job waiting for that starts.
    void endSettle();
    void onDeviceFailed(const QString& reason);
    void finish(bool ok, const QByteArray& answer = {});
    void postDelivery(Delivery delivery);
    void deliver();

    QPointer<LinkDevice> m_device;
    LinkTiming m_timing;
    LinkTrace* m_trace = nullptr;
    QTimer m_window{this}; // tmrRecvWait: the window of the wait in progress
    QTimer m_settle{this}; // quiet time after a release
    int m_leftover = 0;    // bytes a released exchange may still bring
    QDeadlineTimer m_settleLimit;
    std::deque<std::unique_ptr<Job>> m_jobs;
    int m_want = 0; // bytes the wait in progress needs, 0 when none
    bool m_advancing = false;
    Job* m_starting = nullptr;            // the job startJob() is starting, while it does
    bool m_failedInStart = false;         // the device failed meanwhile
    std::unique_ptr<Job> m_startReleased; // that job, released meanwhile
    std::deque<Delivery> m_deliveries;
    bool m_deliveryPosted = false;
    bool m_dying = false;     // in the destructor: nothing new is started
    QByteArray m_unconfirmed; // written, not yet reported by the driver (for the trace)
};
