#include "core/tuningsession.h"

#include "link/frames.h"
#include "core/historyrecorder.h"
#include "core/serialnumber.h"
#include "core/softpottable.h"

#include <QPointer>

namespace {
const QString kCommError = QStringLiteral("Radio Communication Error");
const QString kEndedBeforeDone =
    QStringLiteral("The session ended before the radio confirmed the writes.");
const QString kVersionError =
    QStringLiteral("Radio not suitable for Tuning due to different Tuning Procedure Version");
/// How the service history records a Program whose block the radio took
/// without the checksum word that goes with it.
const QString kCutCommitNote = QStringLiteral("block written, checksum not written");

QString address(int index) {
    return QStringLiteral("0x") + frames::hexByte(index);
}
} // namespace

TuningSession::TuningSession(Prompts* prompts, QObject* parent)
    : QObject(parent), m_prompts(prompts), m_link(this), m_queue(this),
      m_dispatcher(&m_link, &m_queue, this) {
    m_dispatcher.askRetry = [this] {
        return m_prompts->message({QStringLiteral("Program Radio Error"),
                                   {},
                                   Prompts::Icon::Exclamation,
                                   Prompts::Buttons::RetryCancel,
                                   {}}) == Prompts::Answer::Retry;
    };
    m_dispatcher.reportDone = [this] {
        m_commit = {};
        // Recorded before the message, which waits for the technician.
        if (std::exchange(m_commitsWaiting, false) && m_recorder)
            m_recorder->commitsConfirmed();
        m_prompts->info(QStringLiteral("Done"));
    };
    m_dispatcher.interfaceError = [this] {
        const Prompts::Message cut = commitsFailed(QStringLiteral("Interface Error!"));
        QPointer<TuningSession> self(this);
        m_prompts->critical(QStringLiteral("Interface Error!"));
        if (self)
            tellCutCommit(cut);
        if (self)
            endSession(false);
    };
    connect(&m_link, &RadioLink::bytesWritten, this, [this](const QByteArray& bytes) {
        if (!bytes.isEmpty() && uint8_t(bytes.at(0)) == frames::kOpTransmit)
            m_transmitterMayBeOn = true;
    });
    connect(&m_dispatcher, &Dispatcher::frameSent, this, &TuningSession::onFrameSent);
}

TuningSession::~TuningSession() {
    // Coroutines suspended on the link are resumed now, with false; each one
    // sees m_destroying and ends without touching the session again.
    m_destroying = true;
    commitsFailed(kEndedBeforeDone);
    m_tuning = m_starting = m_exiting = false;
    m_dispatcher.stop();
    m_link.abandonWaits();
}

void TuningSession::setRecorder(HistoryRecorder* recorder) {
    m_recorder = recorder;
}

HistoryRecorder* TuningSession::recorder() const {
    return m_recorder;
}

void TuningSession::setTiming(const LinkTiming& timing) {
    m_link.setTiming(timing);
}

int TuningSession::funcQueueCommand(int key, const QString& frame) {
    return m_queue.funcQueueCommand(key, frame);
}

bool TuningSession::funcDropCommand(int key) {
    return m_queue.remove(key);
}

void TuningSession::onFrameSent(const QString& frame) {
    if (frame.startsWith(frames::hexByte(frames::kOpChannel)))
        m_transmitterMayBeOn = false;
    if (m_commit.blockFrame.isEmpty())
        return;
    if (frame == m_commit.blockFrame)
        m_commit.blockWritten = true;
    else if (frame == m_commit.sumFrame)
        m_commit = {};
}

// ---- start -------------------------------------------------------------------

QCoro::Task<Outcome> TuningSession::subTuningStart() {
    if (m_tuning || m_starting || m_exiting)
        co_return Outcome::refused(Outcome::Reason::Busy);
    m_starting = true;
    m_abortStart = false;
    m_exitUnconfirmed = false;

    static constexpr StartStep kSteps[] = {
        &TuningSession::stepOpenAndEnter, &TuningSession::stepVersion,
        &TuningSession::stepRadioType,    &TuningSession::stepChannel,
        &TuningSession::stepTuningBlock,  &TuningSession::stepIdentity,
    };
    Step result;
    for (StartStep step : kSteps) {
        result = co_await (this->*step)();
        if (m_destroying)
            co_return Outcome::stopped();
        if (result.ending != Ending::None)
            break;
        if (m_abortStart) {
            // The main window is closing: stop here, the radio is in tuning mode.
            result = {Ending::WithExit, {}};
            break;
        }
    }
    if (result.ending != Ending::None) {
        co_return co_await failStart(result);
    }
    m_tuning = true;
    m_starting = false;
    m_transmitterMayBeOn = false;
    m_commit = {};
    m_dispatcher.start();
    emit sessionStarted();
    co_return Outcome::done();
}

QCoro::Task<TuningSession::Step> TuningSession::stepOpenAndEnter() {
    if (m_factory) {
        if (LinkDevice* device = m_factory()) {
            m_link.setDevice(device);
            connect(device, &LinkDevice::failed, this, &TuningSession::onDeviceLost);
        }
    }
    if (!m_link.funcPortOpen()) {
        const QString why = m_link.device() ? m_link.device()->errorString()
                                            : QStringLiteral("No comm port is selected.");
        co_return Step{Ending::WithoutExit, why};
    }
    const QString name = m_link.device()->name();
    if (!co_await m_link.funcSendCommand(frames::enterTuning()))
        co_return Step{
            Ending::WithoutExit,
            QStringLiteral("The radio did not acknowledge tuning mode on %1.").arg(name)};
    co_return Step{};
}

QCoro::Task<TuningSession::Step> TuningSession::stepVersion() {
    const auto answer = co_await m_link.funcReadData(frames::readEeprom(TuneData::kVersionByte, 1),
                                                     frames::readAnswerLength(1));
    // A line fault says nothing about the radio's version: only a version
    // byte read whole refuses the radio.
    if (!answer || !frames::answerChecksumOk(*answer))
        co_return Step{Ending::WithExit,
                       QStringLiteral("The radio did not answer the read of its tuning procedure "
                                      "version properly (no answer, a refusal or a damaged "
                                      "answer): check the cable and the radio.")};
    if (!TuneData::versionAccepted(uint8_t(answer->at(frames::kAnswerHeader))))
        co_return Step{Ending::Version, {}};
    co_return Step{};
}

QCoro::Task<TuningSession::Step> TuningSession::stepRadioType() {
    const auto answer =
        co_await m_link.funcReadData(frames::radioType(), frames::kRadioTypeAnswerLength);
    if (!answer || !frames::answerChecksumOk(*answer))
        co_return Step{Ending::WithExit,
                       QStringLiteral("The radio type answer was missing or wrong.")};
    m_data.blnEepromSmall = answer->at(2) != 0;
    co_return Step{};
}

QCoro::Task<TuningSession::Step> TuningSession::stepChannel() {
    for (const QString& frame :
         {frames::setting71(1, 5), frames::setting71(0, 5), frames::channel(4, 1)}) {
        const bool ok = co_await m_link.funcSendCommand(frame);
        if (m_destroying || m_abortStart)
            co_return Step{};
        if (!ok)
            co_return Step{Ending::WithExit,
                           QStringLiteral("The radio did not acknowledge %1.").arg(frame)};
    }
    co_return Step{};
}

QCoro::Task<TuningSession::Step> TuningSession::stepTuningBlock() {
    const int count = TuneData::kBlockLast - TuneData::kBlockFirst + 1;
    const auto answer = co_await m_link.funcReadData(
        frames::readEeprom(TuneData::kBlockFirst, count), frames::readAnswerLength(count));
    if (m_destroying)
        co_return Step{};
    // A damaged answer must not become the tuning data.
    const bool ok = answer && frames::answerChecksumOk(*answer);
    if (ok) {
        for (int j = 0; j < count; ++j)
            m_data.bytTuneDef[TuneData::kBlockFirst + j] =
                m_data.bytTuneWork[TuneData::kBlockFirst + j] =
                    uint8_t(answer->at(frames::kAnswerHeader + j));
    }
    m_data.computeTestFrequencies();
    if (!ok)
        co_return Step{Ending::WithExit, QStringLiteral("Reading the tuning data failed.")};
    co_return Step{};
}

QCoro::Task<TuningSession::Step> TuningSession::stepIdentity() {
    const auto answer =
        co_await m_link.funcReadData(frames::readEeprom(0, TuneData::kBlockFirst),
                                     frames::readAnswerLength(TuneData::kBlockFirst));
    if (m_destroying)
        co_return Step{};
    const bool ok = answer && frames::answerChecksumOk(*answer);
    if (ok) {
        for (int j = 0; j < TuneData::kBlockFirst; ++j)
            m_data.bytTuneDef[j] = m_data.bytTuneWork[j] =
                uint8_t(answer->at(frames::kAnswerHeader + j));
        m_data.blnSerialBlank = TuneData::serialBlank(&m_data.bytTuneWork[TuneData::kSerialFirst]);
        noteRadioIdentity(answer->mid(frames::kAnswerHeader, TuneData::kBlockFirst));
    }
    m_data.computeTxLimits();
    if (!ok)
        co_return Step{Ending::WithExit, QStringLiteral("Reading the radio identity failed.")};
    co_return Step{};
}

Outcome TuningSession::startFailure(const Step& step) const {
    if (step.ending == Ending::Version)
        return Outcome::refused(
            Outcome::Reason::TuningProcedure,
            {kVersionError, {}, Prompts::Icon::Critical, Prompts::Buttons::Ok, {}});
    return Outcome::linkFailure(
        {kCommError, {}, Prompts::Icon::Critical, Prompts::Buttons::Ok, step.details});
}

QCoro::Task<Outcome> TuningSession::failStart(Step step) {
    if (step.ending != Ending::WithoutExit) {
        const bool confirmed = co_await m_link.funcSendCommand(frames::exitTuning());
        if (m_destroying)
            co_return Outcome::stopped();
        m_exitUnconfirmed = !confirmed;
    }
    co_await closePort();
    if (m_destroying)
        co_return Outcome::stopped();
    m_tuning = false;
    m_starting = false;
    // The main window is closing: no message.
    const Outcome outcome = m_abortStart ? Outcome::stopped() : startFailure(step);
    QPointer<TuningSession> self(this);
    emit stopped();
    if (self && !outcome.message.text.isEmpty())
        m_prompts->message(outcome.message);
    co_return outcome;
}

QCoro::Task<> TuningSession::closePort() {
    // What was written must reach the radio before the port closes.
    co_await m_link.funcDrain();
    if (m_destroying)
        co_return;
    m_link.funcPortClose();
}

// ---- exit ----------------------------------------------------------------------

void TuningSession::onDeviceLost(const QString& reason) {
    // A start or an exit in progress fails on its own exchange and says so;
    // a running session would otherwise notice only at its next frame, or
    // once per queued frame. It ends now (the exit frame fails at once on
    // the closed port) and the loss is told once.
    if (!m_tuning || m_exiting || m_destroying)
        return;
    const Prompts::Message cut = commitsFailed(kEndedBeforeDone);
    endSession(false);
    QPointer<TuningSession> self(this);
    if (!m_transferRunning)
        m_prompts->critical(kCommError, {}, reason);
    if (self)
        tellCutCommit(cut);
}

QCoro::Task<> TuningSession::subTuningExit() {
    co_await endSession(true);
}

QCoro::Task<> TuningSession::endSession(bool tellCut) {
    if (!m_tuning || m_exiting)
        co_return;
    m_exiting = true;
    const Prompts::Message cut = commitsFailed(kEndedBeforeDone);
    // blnQueueRun := false: live sets, a waiting transmit request and the
    // closing screen's own frames are dropped, never sent; every wait on
    // the link ends now with false. A silent radio costs the exit one
    // window, not one per frame.
    m_dispatcher.stop();
    m_link.releaseWaits();
    QPointer<TuningSession> self(this);
    emit sessionEnding(); // the open screen closes and queues nothing
    if (!self)
        co_return;
    // The one frame safety needs: a radio that may be transmitting is told
    // to receive (channel 04, wide) before it leaves tuning mode.
    if (m_transmitterMayBeOn) {
        co_await m_link.funcSendCommand(frames::channel(4, 1));
        if (m_destroying)
            co_return;
    }
    const bool confirmed = co_await m_link.funcSendCommand(frames::exitTuning());
    if (m_destroying)
        co_return;
    m_exitUnconfirmed = !confirmed;
    // Anything that queued up behind the exit frame ends now.
    m_link.releaseWaits();
    m_tuning = false;
    m_transmitterMayBeOn = false;
    co_await closePort();
    if (m_destroying)
        co_return;
    m_exiting = false;
    emit sessionEnded();
    if (self)
        emit stopped();
    if (self && tellCut)
        tellCutCommit(cut);
}

void TuningSession::closeForShutdown() {
    if (m_starting) {
        // The start ends at its next step and emits stopped().
        m_abortStart = true;
        return;
    }
    if (m_exiting)
        return; // stopped() follows
    if (m_tuning) {
        endSession(true);
        return;
    }
    emit stopped();
}

// ---- same radio, commit ------------------------------------------------------

QCoro::Task<bool> TuningSession::funcRadioIdCheck() {
    const auto answer =
        co_await m_link.funcReadData(frames::readEeprom(0, TuneData::kBlockFirst),
                                     frames::readAnswerLength(TuneData::kBlockFirst));
    // A damaged answer proves nothing about the radio on the port.
    if (m_destroying || !answer || !frames::answerChecksumOk(*answer))
        co_return false;
    noteRadioIdentity(answer->mid(frames::kAnswerHeader, TuneData::kBlockFirst));
    for (int j = 0; j < TuneData::kSerialLength; ++j)
        if (uint8_t(answer->at(frames::kAnswerHeader + TuneData::kSerialFirst + j)) !=
            m_data.bytTuneWork[TuneData::kSerialFirst + j])
            co_return false;
    co_return true;
}

Prompts::Message TuningSession::commitsFailed(const QString& why) {
    const Commit commit = std::exchange(m_commit, {});
    if (std::exchange(m_commitsWaiting, false) && m_recorder)
        m_recorder->commitsFailed(commit.blockWritten ? kCutCommitNote : why);
    if (!commit.blockWritten)
        return {};
    // Said plainly: the next Tuning Init does not read the checksum word, so
    // nothing else would ever tell the technician.
    const QString softpots = commit.screen.isEmpty()
                                 ? QStringLiteral("the new softpots")
                                 : QStringLiteral("the new %1 softpots").arg(commit.screen);
    const QString screen = commit.screen.isEmpty()
                               ? QStringLiteral("the screen")
                               : QStringLiteral("the %1 screen").arg(commit.screen);
    return {QStringLiteral("Program was cut short: the radio has written %1 (EEPROM %2 to %3), "
                           "but not the tuning checksum (EEPROM 0x92 to 0x93).\n\n"
                           "The radio now holds these softpots under its old checksum. Start "
                           "Tuning Init again, open %4 and press Program again: it writes both.")
                .arg(softpots, address(commit.first), address(commit.last), screen),
            QStringLiteral("WARNING"),
            Prompts::Icon::Exclamation,
            Prompts::Buttons::Ok,
            {}};
}

void TuningSession::tellCutCommit(const Prompts::Message& message) {
    if (!message.text.isEmpty())
        m_prompts->message(message);
}

ServiceHistory::Record TuningSession::historyRecord(ServiceHistory::Kind kind) const {
    ServiceHistory::Record record;
    record.kind = kind;
    record.when = QDateTime::currentDateTimeUtc();
    record.serial = m_radioSerial;
    record.model = m_radioModel;
    return record;
}

void TuningSession::noteRadioIdentity(const QByteArray& eepromFromZero) {
    if (eepromFromZero.size() < serialno::kModelFirst + serialno::kModelLength)
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(eepromFromZero.constData());
    m_radioSerial =
        serialno::displayText(bytes + TuneData::kSerialFirst, TuneData::kSerialLength).trimmed();
    m_radioModel =
        serialno::displayText(bytes + serialno::kModelFirst, serialno::kModelLength).trimmed();
}

bool TuningSession::commitBlock(int first, int last, const QString& note) {
    if (!blnQueueRun() || first < 0 || last < first || last >= TuneData::kChecksumLow)
        return false;
    ServiceHistory::Record record = historyRecord(ServiceHistory::Kind::Program);
    if (const SoftpotEntry* entry = softpotAt(first))
        record.screen = entry->screenTitle;
    record.note = note;
    QByteArray block;
    for (int index = first; index <= last; ++index) {
        if (m_data.bytTuneDef[index] != m_data.bytTuneWork[index]) {
            const SoftpotEntry* softpot = softpotAt(index);
            record.changes.append({index,
                                   softpot ? softpot->readableName(m_data.strTestFreq) : QString(),
                                   m_data.bytTuneDef[index], m_data.bytTuneWork[index]});
        }
        block.append(char(m_data.bytTuneWork[index]));
        m_data.bytTuneDef[index] = m_data.bytTuneWork[index];
    }
    const QString blockFrame = frames::writeEeprom(first, block);
    m_queue.funcQueueCommand(queuekey::kBlockWrite, blockFrame);
    m_data.subTuneSumSet();
    QByteArray sum;
    sum.append(char(m_data.bytTuneDef[TuneData::kChecksumLow]));
    sum.append(char(m_data.bytTuneDef[TuneData::kChecksumHigh]));
    const QString sumFrame = frames::writeEeprom(TuneData::kChecksumLow, sum);
    m_queue.funcQueueCommand(queuekey::kChecksumWrite, sumFrame);
    m_commit = {blockFrame, sumFrame, record.screen, first, last, false};
    m_dispatcher.setProgDone(true);
    m_commitsWaiting = true;
    if (m_recorder)
        m_recorder->commitQueued(record);
    return true;
}
