#pragma once

#include "link/commandqueue.h"
#include "link/dispatcher.h"
#include "link/radiolink.h"
#include "core/outcome.h"
#include "core/prompts.h"
#include "core/servicehistory.h"
#include "core/tunedata.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

class HistoryRecorder;
class LinkTrace;
namespace serialno {
enum class Fresh;
}

/// A tuning session without any window: the port, the radio in tuning mode,
/// the tuning images and the dispatcher. The main window drives it and
/// follows its signals; screens queue through it and commit through it.
///
/// The start, the exit and the same-radio check are coroutines: while one
/// waits for the radio the event loop runs on. A session destroyed while one
/// of them is suspended ends it quietly.
class TuningSession : public QObject {
    Q_OBJECT
public:
    /// Makes the device to talk to for the next start (the selected port).
    using DeviceFactory = std::function<LinkDevice*()>;

    explicit TuningSession(Prompts* prompts, QObject* parent = nullptr);
    ~TuningSession() override;

    void setDeviceFactory(DeviceFactory factory) { m_factory = std::move(factory); }
    void setTiming(const LinkTiming& timing);
    /// Optional protocol trace (not owned).
    void setTrace(LinkTrace* trace) { m_link.setTrace(trace); }
    /// Optional service history (not owned): every commit and its outcome
    /// is told to it.
    void setRecorder(HistoryRecorder* recorder);
    HistoryRecorder* recorder() const;

    // Read-only views, for the main window and for tests.
    const RadioLink& link() const { return m_link; }
    const CommandQueue& queue() const { return m_queue; }
    const Dispatcher& dispatcher() const { return m_dispatcher; }
    /// The link for the whole-EEPROM transfer, which talks to the radio
    /// directly rather than through the queue. Screens never use it.
    RadioLink& transferLink() { return m_link; }

    TuneData& data() { return m_data; }
    const TuneData& data() const { return m_data; }
    Prompts* prompts() const { return m_prompts; }

    bool blnTuning() const { return m_tuning; }
    bool blnQueueRun() const { return m_dispatcher.blnQueueRun(); }
    bool blnProgDone() const { return m_dispatcher.blnProgDone(); }
    /// True while subTuningStart runs (a second click does nothing).
    bool starting() const { return m_starting; }
    /// True while the session ends on the radio.
    bool exiting() const { return m_exiting; }
    /// The radio did not acknowledge "2D00D3" the last time the session took
    /// it out of tuning mode (an exit, or a start that failed after the radio
    /// had entered it): it may still be in tuning mode.
    bool exitUnconfirmed() const { return m_exitUnconfirmed; }
    /// The port is open or a start or an exit is on its way.
    bool busy() const { return m_starting || m_tuning || m_exiting; }
    /// An EEPROM transfer runs on the link: when the device is lost under
    /// it, the transfer's own failure message tells it (what became of the
    /// radio and the file), so the session ends without one of its own.
    void setTransferRunning(bool running) { m_transferRunning = running; }

    /// Starts a session: Done when it runs; Refused (Reason::TuningProcedure)
    /// for a radio whose tuning procedure version is not this tool's,
    /// Refused (Reason::Busy) while a session, a start or an exit runs,
    /// LinkFailure when the port, the line or the radio failed, Stopped when
    /// closeForShutdown() ended it. Failures show their message, which the
    /// outcome carries too.
    QCoro::Task<Outcome> subTuningStart();
    /// Ends the session: the open screen closes, everything queued is
    /// dropped, the radio leaves tuning mode and the port closes. A radio
    /// that may still transmit is told to receive first; nothing else goes
    /// out. Does nothing outside a session.
    QCoro::Task<> subTuningExit();
    /// The main window is closing: a start stops at its next step and takes
    /// the radio out of tuning mode; a session ends as by subTuningExit. No
    /// message. stopped() follows once the port is closed (at once when idle).
    void closeForShutdown();

    /// Same-radio check before a commit: the serial number read from the radio
    /// equals the working image's.
    QCoro::Task<bool> funcRadioIdCheck();
    /// Queues a frame under a key (the screens' only way to the radio).
    int funcQueueCommand(int key, const QString& frame);
    /// Drops the frame still waiting under a key (a request that a newer one
    /// under another key supersedes); true when one was waiting.
    bool funcDropCommand(int key);
    /// Program: the block first..last of the working image becomes the default
    /// image's and is written under key 21, the new tuning checksum under key
    /// 22; "Done" follows when both are acknowledged. False (nothing changed)
    /// outside a running session or for a block outside the tuning area.
    /// The service history names the screen and the softpots from the
    /// softpot table; `note` goes with its record (what was measured).
    bool commitBlock(int first, int last, const QString& note = {});

    // The serial number (serialnumber.cpp).
    /// Reads the radio's identity afresh (EEPROM 0..39, at once, not queued):
    /// is its serial number still blank?
    QCoro::Task<serialno::Fresh> funcSerialBlankCheck();
    /// The ten bytes of `serial` go into the working image and are written
    /// under key 21; "Done" follows when they are acknowledged, and
    /// blnSerialBlank is cleared. No checksum write: the serial number lies
    /// outside the checksummed block, and the default image keeps the radio's
    /// old bytes. False (nothing changed) outside a running session, unless
    /// `serial` has exactly ten bytes, or when they are themselves blank.
    bool commitSerial(const QByteArray& serial);

    /// A service history record of `kind` for the radio on the port: its
    /// serial and model number as the radio last answered them, now. (The
    /// working image is no witness: a tuning file of another radio puts its
    /// serial number there.)
    ServiceHistory::Record historyRecord(ServiceHistory::Kind kind) const;
    /// The radio answered EEPROM bytes from address 0 on (at least up to the
    /// model number): the records name it from now on.
    void noteRadioIdentity(const QByteArray& eepromFromZero);

signals:
    void sessionStarted();
    /// Screens close now; blnQueueRun is already false.
    void sessionEnding();
    void sessionEnded();
    /// The radio is left alone and the port is closed: after a failed or
    /// given-up start, and after every exit.
    void stopped();

private:
    enum class Ending { None, WithoutExit, WithExit, Version };
    struct Step {
        Ending ending = Ending::None;
        QString details;
    };
    using StartStep = QCoro::Task<Step> (TuningSession::*)();

    QCoro::Task<Step> stepOpenAndEnter();
    QCoro::Task<Step> stepVersion();
    QCoro::Task<Step> stepRadioType();
    QCoro::Task<Step> stepChannel();
    QCoro::Task<Step> stepTuningBlock();
    QCoro::Task<Step> stepIdentity();
    /// The outcome of a start that ended at `step`.
    Outcome startFailure(const Step& step) const;
    QCoro::Task<Outcome> failStart(Step step);
    /// `tellCut`: a Program cut between its two writes is told at the end.
    QCoro::Task<> endSession(bool tellCut);
    /// The port went away under a running session (adapter pulled, line hung up).
    void onDeviceLost(const QString& reason);
    QCoro::Task<> closePort();

    /// The writes of a commit were queued and the radio has not confirmed
    /// them: they failed. A block the radio acknowledged without its checksum
    /// word is recorded as such; the message for the technician is returned
    /// then (empty otherwise).
    Prompts::Message commitsFailed(const QString& why);
    /// A frame was acknowledged: follows the transmitter and the commit's writes.
    void onFrameSent(const QString& frame);
    void tellCutCommit(const Prompts::Message& message);

    Prompts* m_prompts;
    QPointer<HistoryRecorder> m_recorder;
    // Who the radio on the port says it is (service records).
    QString m_radioSerial;
    QString m_radioModel;
    bool m_commitsWaiting = false;
    DeviceFactory m_factory;
    RadioLink m_link;
    CommandQueue m_queue;
    Dispatcher m_dispatcher;
    TuneData m_data;
    /// The transmitter may be keyed: a transmit request went on the wire and
    /// no receive request was acknowledged since.
    bool m_transmitterMayBeOn = false;
    /// The writes of the last commit, until the checksum word is acknowledged.
    struct Commit {
        QString blockFrame;
        QString sumFrame;
        QString screen;
        int first = 0;
        int last = 0;
        bool blockWritten = false;
    } m_commit;
    bool m_tuning = false;
    bool m_starting = false;
    bool m_exiting = false;
    bool m_abortStart = false;
    bool m_transferRunning = false;
    bool m_exitUnconfirmed = false;
    // Set first in the destructor: a coroutine resumed from there ends at once.
    bool m_destroying = false;
};
