#include "session/core/tuningsession.h"

#include "link/frames.h"
#include "session/core/historyrecorder.h"
#include "session/core/serialnumber.h"
#include "session/core/softpottable.h"

#include <QPointer>

namespace {
const QString kCommError = QStringLiteral("Radio Communication Error");
const QString kEndedBeforeDone =
    QStringLiteral("The session ended before the radio confirmed the writes.");
const QString kVersionError =
    QStringLiteral("Radio not suitable for Tuning due to different Tuning Procedure Version");
} // namespace

TuningSession::TuningSession(Prompts* prompts, QObject* parent)
    : QObject(parent), m_prompts(prompts), m_link(this), m_queue(this),
      m_dispatcher(&m_link, &m_queue, this), m_closingFrames(this) {
    m_dispatcher.askRetry = [this] {
        return m_prompts->message({QStringLiteral("Program Radio Error"),
                                   {},
                                   Prompts::Icon::Exclamation,
                                   Prompts::Buttons::RetryCancel,
                                   {}}) == Prompts::Answer::Retry;
    };
    m_dispatcher.reportDone = [this] {
        // Recorded before the message, which waits for the technician.
        if (std::exchange(m_commitsWaiting, false) && m_recorder)
            m_recorder->commitsConfirmed();
        m_prompts->info(QStringLiteral("Done"));
    };
    m_dispatcher.interfaceError = [this] {
        commitsFailed(QStringLiteral("Interface Error!"));
        m_prompts->critical(QStringLiteral("Interface Error!"));
        endSession(false);
    };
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
    if (m_collectClosing)
        return m_closingFrames.funcQueueCommand(key, frame);
    return m_queue.funcQueueCommand(key, frame);
}

bool TuningSession::funcDropCommand(int key) {
    if (m_collectClosing)
        return m_closingFrames.remove(key);
    return m_queue.remove(key);
}

// ---- start -------------------------------------------------------------------

QCoro::Task<bool> TuningSession::subTuningStart() {
    if (m_tuning || m_starting || m_exiting)
        co_return false;
    m_starting = true;
    m_abortStart = false;

    static constexpr StartStep kSteps[] = {
        &TuningSession::stepOpenAndEnter, &TuningSession::stepVersion,
        &TuningSession::stepRadioType,    &TuningSession::stepChannel,
        &TuningSession::stepTuningBlock,  &TuningSession::stepIdentity,
    };
    Step result;
    for (StartStep step : kSteps) {
        result = co_await (this->*step)();
        if (m_destroying)
            co_return false;
        if (result.ending != Ending::None)
            break;
        if (m_abortStart) {
            // The main window is closing: stop here, the radio is in tuning mode.
            result = {Ending::WithExit, {}};
            break;
        }
    }
    if (result.ending != Ending::None) {
        co_await failStart(result);
        co_return false;
    }
    m_tuning = true;
    m_starting = false;
    m_dispatcher.start();
    emit sessionStarted();
    co_return true;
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
    if (!answer || !frames::answerChecksumOk(*answer) ||
        !(uint8_t(answer->at(frames::kAnswerHeader)) & TuneData::kVersionTuningBit))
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

QCoro::Task<> TuningSession::failStart(Step step) {
    if (step.ending != Ending::WithoutExit) {
        co_await m_link.funcSendCommand(frames::exitTuning());
        if (m_destroying)
            co_return;
    }
    co_await closePort();
    if (m_destroying)
        co_return;
    m_tuning = false;
    m_starting = false;
    const bool quiet = m_abortStart;
    QPointer<TuningSession> self(this);
    emit stopped();
    if (!self || quiet)
        co_return; // the main window is closing: no message
    if (step.ending == Ending::Version)
        m_prompts->critical(kVersionError);
    else
        m_prompts->critical(kCommError, {}, step.details);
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
    endSession(false);
    if (!m_transferRunning)
        m_prompts->critical(kCommError, {}, reason);
}

QCoro::Task<> TuningSession::subTuningExit() {
    co_await endSession(true);
}

QCoro::Task<> TuningSession::endSession(bool radioReachable) {
    if (!m_tuning || m_exiting)
        co_return;
    m_exiting = true;
    // blnQueueRun := false: live sets and a waiting transmit request are
    // dropped, never sent; every wait on the link ends now with false.
    commitsFailed(kEndedBeforeDone);
    m_dispatcher.stop();
    m_link.releaseWaits();
    m_closingFrames.clear();
    m_collectClosing = radioReachable;
    QPointer<TuningSession> self(this);
    emit sessionEnding(); // the open screen closes; its closing frames are collected
    if (!self)
        co_return;
    m_collectClosing = false;
    while (!m_closingFrames.isEmpty()) {
        co_await m_link.funcSendCommand(m_closingFrames.takeFirst());
        if (m_destroying)
            co_return;
    }
    co_await m_link.funcSendCommand(frames::exitTuning());
    if (m_destroying)
        co_return;
    // Anything that queued up behind the exit frame ends now.
    m_link.releaseWaits();
    m_tuning = false;
    co_await closePort();
    if (m_destroying)
        co_return;
    m_exiting = false;
    emit sessionEnded();
    if (self)
        emit stopped();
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

void TuningSession::commitsFailed(const QString& why) {
    if (std::exchange(m_commitsWaiting, false) && m_recorder)
        m_recorder->commitsFailed(why);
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

bool TuningSession::commitBlock(int first, int last) {
    if (!blnQueueRun() || first < 0 || last < first || last >= TuneData::kChecksumLow)
        return false;
    ServiceHistory::Record record = historyRecord(ServiceHistory::Kind::Program);
    if (const SoftpotEntry* entry = softpotAt(first))
        record.screen = entry->screenTitle;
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
    m_queue.funcQueueCommand(queuekey::kBlockWrite, frames::writeEeprom(first, block));
    m_data.subTuneSumSet();
    QByteArray sum;
    sum.append(char(m_data.bytTuneDef[TuneData::kChecksumLow]));
    sum.append(char(m_data.bytTuneDef[TuneData::kChecksumHigh]));
    m_queue.funcQueueCommand(queuekey::kChecksumWrite,
                             frames::writeEeprom(TuneData::kChecksumLow, sum));
    m_dispatcher.setProgDone(true);
    m_commitsWaiting = true;
    if (m_recorder)
        m_recorder->commitQueued(record);
    return true;
}
