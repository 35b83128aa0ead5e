#pragma once

#include "link/commandqueue.h"
#include "link/radiolink.h"

#include <QObject>
#include <QTimer>
#include <functional>

/// Feeds the command queue to the radio during a session, one frame at a
/// time, in queue order. Event-driven: it wakes when a frame is queued (on
/// the event loop's next turn, so that frames queued together coalesce by
/// key first) or an exchange finishes, and sleeps otherwise.
///
/// A frame that is not acknowledged is tried again after a short pause; if
/// that fails too, `askRetry` decides on one last attempt. After that the
/// session is given up through `interfaceError`. When the queue drains while
/// a commit is pending (`progDone`), `reportDone` runs once.
class Dispatcher : public QObject {
    Q_OBJECT
public:
    Dispatcher(RadioLink* link, CommandQueue* queue, QObject* parent = nullptr);

    /// "Program Radio Error" with Retry and Cancel: true for Retry.
    std::function<bool()> askRetry;
    /// "Done".
    std::function<void()> reportDone;
    /// "Interface Error!" and the end of the session. The queue is already
    /// empty and the dispatcher stopped when this runs.
    std::function<void()> interfaceError;

    /// blnQueueRun := true and arm tmrMainCall; the first pass follows after
    /// the start delay of the link's timing.
    void start();
    /// blnQueueRun := false: stop at once, drop the frame in flight without
    /// any message, and empty the queue.
    void stop();
    bool blnQueueRun() const { return m_run; }
    /// One pass: with blnQueueRun cleared it empties the queue; otherwise it
    /// sends the oldest frame when nothing is on the wire.
    void subQueueDispatch();
    /// The start delay is over and the dispatcher takes frames from the queue.
    bool armed() const { return m_armed; }

    bool blnProgDone() const { return m_progDone; }
    void setProgDone(bool on) { m_progDone = on; }

    /// True while a frame is out, waiting for the pause or for the user's answer.
    bool sending() const { return m_state != State::Idle; }

signals:
    /// A frame was acknowledged.
    void frameSent(const QString& frame);

private:
    enum class State { Idle, Sending, Pausing, Asking };
    void schedulePump();
    void pump();
    void attempt();
    void onResult(quint64 generation, bool ok);
    void giveUp();

    RadioLink* m_link;
    CommandQueue* m_queue;
    QTimer m_mainCall{this}; // tmrMainCall
    QTimer m_retryPause{this};
    bool m_pumpPosted = false;
    bool m_run = false;
    bool m_armed = false;
    bool m_progDone = false;
    State m_state = State::Idle;
    QString m_frame;
    int m_attempt = 0;
    quint64 m_generation = 0;
};
