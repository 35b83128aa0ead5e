#include "session/core/tuningsession.h"

#include "link/frames.h"

#include <QPointer>
#include <algorithm>

namespace {
const QString kCommError = QStringLiteral("Radio Communication Error");
const QString kVersionError =
    QStringLiteral("Radio not suitable for Tuning due to different Tuning Procedure Version");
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
    m_dispatcher.reportDone = [this] { m_prompts->info(QStringLiteral("Done")); };
    m_dispatcher.interfaceError = [this] {
        m_prompts->critical(QStringLiteral("Interface Error!"));
        subTuningExit();
    };
}

TuningSession::~TuningSession() {
    m_dispatcher.stop();
    m_link.releaseWaits();
}

void TuningSession::setTiming(const LinkTiming& timing) {
    m_link.setTiming(timing);
}

bool TuningSession::subTuningStart() {
    if (m_tuning || m_starting || m_exiting)
        return false;
    m_starting = true;
    m_abortStart = false;
    QPointer<TuningSession> self(this);

    // Every way out of the start goes through here.
    enum class Ending { WithExit, WithoutExit, Version };
    auto fail = [&](Ending ending, const QString& details = {}) {
        if (!self)
            return false;
        if (ending != Ending::WithoutExit)
            m_link.funcSendCommand(frames::exitTuning());
        if (!self)
            return false;
        m_link.funcPortClose();
        m_tuning = false;
        m_starting = false;
        if (m_abortStart)
            return false; // the main window is closing: no message
        if (ending == Ending::Version)
            m_prompts->critical(kVersionError);
        else
            m_prompts->critical(kCommError, {}, details);
        return false;
    };
    auto aborted = [&] { return !self || m_abortStart; };

    if (m_factory) {
        if (LinkDevice* device = m_factory())
            m_link.setDevice(device);
    }
    if (!m_link.funcPortOpen()) {
        const QString why = m_link.device() ? m_link.device()->errorString()
                                            : QStringLiteral("No comm port is selected.");
        return fail(Ending::WithoutExit, why);
    }
    if (!m_link.funcSendCommand(frames::enterTuning()) || aborted())
        return fail(Ending::WithoutExit,
                    QStringLiteral("The radio did not acknowledge tuning mode on %1.")
                        .arg(m_link.device()->name()));

    QString text;
    QByteArray answer;
    const bool versionRead = m_link.funcReadData(frames::readEeprom(TuneData::kVersionByte, 1),
                                                 text, answer, frames::readAnswerLength(1));
    if (aborted())
        return fail(Ending::WithExit);
    if (!versionRead || !frames::answerChecksumOk(answer) ||
        !(uint8_t(answer.at(4)) & TuneData::kVersionTuningBit))
        return fail(Ending::Version);

    if (!m_link.funcReadData(frames::radioType(), text, answer, frames::kRadioTypeAnswerLength) ||
        aborted() || !frames::answerChecksumOk(answer))
        return fail(Ending::WithExit,
                    QStringLiteral("The radio type answer was missing or wrong."));
    m_data.blnEepromSmall = answer.at(2) != 0;

    for (const QString& frame :
         {frames::setting71(1, 5), frames::setting71(0, 5), frames::channel(4, 1)}) {
        if (!m_link.funcSendCommand(frame) || aborted())
            return fail(Ending::WithExit,
                        QStringLiteral("The radio did not acknowledge %1.").arg(frame));
    }

    const int blockCount = TuneData::kBlockLast - TuneData::kBlockFirst + 1;
    const bool blockRead =
        m_link.funcReadData(frames::readEeprom(TuneData::kBlockFirst, blockCount), text, answer,
                            frames::readAnswerLength(blockCount));
    if (aborted())
        return fail(Ending::WithExit);
    if (blockRead) {
        for (int j = 0; j < blockCount; ++j)
            m_data.bytTuneDef[TuneData::kBlockFirst + j] =
                m_data.bytTuneWork[TuneData::kBlockFirst + j] =
                    uint8_t(answer.at(frames::kAnswerHeader + j));
    }
    m_data.computeTestFrequencies();
    if (!blockRead)
        return fail(Ending::WithExit, QStringLiteral("Reading the tuning data failed."));

    const bool idRead =
        m_link.funcReadData(frames::readEeprom(0, TuneData::kBlockFirst), text, answer,
                            frames::readAnswerLength(TuneData::kBlockFirst));
    if (aborted())
        return fail(Ending::WithExit);
    if (idRead) {
        for (int j = 0; j < TuneData::kBlockFirst; ++j)
            m_data.bytTuneDef[j] = m_data.bytTuneWork[j] =
                uint8_t(answer.at(frames::kAnswerHeader + j));
        m_data.blnSerialBlank = TuneData::serialBlank(&m_data.bytTuneWork[TuneData::kSerialFirst]);
    }
    m_data.computeTxLimits();
    if (!idRead)
        return fail(Ending::WithExit, QStringLiteral("Reading the radio identity failed."));

    m_tuning = true;
    m_starting = false;
    m_dispatcher.start();
    emit sessionStarted();
    return true;
}

void TuningSession::endOnRadio() {
    // The order matters: stop the dispatcher (its frame in flight is dropped
    // without "Program Radio Error"), end every wait still on the stack, then
    // take the radio out of tuning mode.
    m_dispatcher.stop();
    m_dispatcher.subQueueDispatch(); // with the run flag cleared: empties the queue
    m_link.releaseWaits();
    m_link.funcSendCommand(frames::exitTuning());
    m_link.releaseWaits();
    m_tuning = false;
    m_link.funcPortClose();
}

void TuningSession::subTuningExit() {
    if (!m_tuning || m_exiting)
        return;
    m_exiting = true;
    QPointer<TuningSession> self(this);
    m_dispatcher.stop();
    emit sessionEnding();
    if (!self)
        return;
    endOnRadio();
    if (!self)
        return;
    m_exiting = false;
    emit sessionEnded();
}

void TuningSession::closeForShutdown() {
    if (m_starting) {
        // A start waiting for the radio ends quietly at its next step.
        m_abortStart = true;
        m_link.releaseWaits();
        return;
    }
    if (!m_tuning || m_exiting)
        return;
    m_exiting = true;
    endOnRadio();
    m_exiting = false;
}

bool TuningSession::funcRadioIdCheck() {
    QString text;
    QByteArray answer;
    QPointer<TuningSession> self(this);
    if (!m_link.funcReadData(frames::readEeprom(0, TuneData::kBlockFirst), text, answer,
                             frames::readAnswerLength(TuneData::kBlockFirst)) ||
        !self)
        return false;
    for (int j = 0; j < TuneData::kSerialLength; ++j)
        if (uint8_t(answer.at(frames::kAnswerHeader + TuneData::kSerialFirst + j)) !=
            m_data.bytTuneWork[TuneData::kSerialFirst + j])
            return false;
    return true;
}
