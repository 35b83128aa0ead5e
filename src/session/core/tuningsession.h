#pragma once

#include "link/commandqueue.h"
#include "link/dispatcher.h"
#include "link/radiolink.h"
#include "session/core/prompts.h"
#include "session/core/tunedata.h"

#include <QObject>
#include <functional>

/// A tuning session without any window: the port, the radio in tuning mode,
/// the tuning images and the dispatcher. The main window drives it and
/// follows its signals; screens queue through it.
class TuningSession : public QObject {
    Q_OBJECT
public:
    /// Makes the device to talk to for the next start (the selected port).
    using DeviceFactory = std::function<LinkDevice*()>;

    explicit TuningSession(Prompts* prompts, QObject* parent = nullptr);
    ~TuningSession() override;

    void setDeviceFactory(DeviceFactory factory) { m_factory = std::move(factory); }
    void setTiming(const LinkTiming& timing);

    RadioLink& link() { return m_link; }
    CommandQueue& queue() { return m_queue; }
    Dispatcher& dispatcher() { return m_dispatcher; }
    TuneData& data() { return m_data; }
    const TuneData& data() const { return m_data; }
    Prompts* prompts() const { return m_prompts; }

    bool blnTuning() const { return m_tuning; }
    bool blnQueueRun() const { return m_dispatcher.blnQueueRun(); }
    /// An alignment or serial number screen is open.
    bool blnWinOpen = false;
    /// True while subTuningStart runs (a second click does nothing).
    bool starting() const { return m_starting; }

    /// Starts a session; true when it is running. Failures show their message.
    bool subTuningStart();
    /// Ends the session: screens close, the queue is dropped, the radio leaves
    /// tuning mode and the port closes. Does nothing outside a session.
    void subTuningExit();
    /// The main window's closing: ends the session without touching windows.
    void closeForShutdown();

    /// Same-radio check before a commit: the serial number read from the radio
    /// equals the working image's.
    bool funcRadioIdCheck();
    /// Queues a frame under a key (the screens' only way to the radio).
    int funcQueueCommand(int key, const QString& frame) {
        return m_queue.funcQueueCommand(key, frame);
    }
    /// Drops the frame still waiting under a key (a request that a newer one
    /// under another key supersedes); true when one was waiting.
    bool funcDropCommand(int key) { return m_queue.remove(key); }

signals:
    void sessionStarted();
    /// Screens close now; blnQueueRun is already false so they queue nothing.
    void sessionEnding();
    void sessionEnded();

private:
    void endOnRadio();

    Prompts* m_prompts;
    DeviceFactory m_factory;
    RadioLink m_link;
    CommandQueue m_queue;
    Dispatcher m_dispatcher;
    TuneData m_data;
    bool m_tuning = false;
    bool m_starting = false;
    bool m_exiting = false;
    bool m_abortStart = false;
};
