#include "core/serialnumber.h"

#include "link/frames.h"
#include "core/codepage.h"
#include "core/historyrecorder.h"
#include "core/tuningsession.h"

namespace serialno {

QString displayText(const uint8_t* bytes, int length) {
    QString text;
    for (int k = 0; k < length && bytes[k] != 0; ++k)
        text.append(cp1252::toChar(bytes[k]));
    return text;
}

QString codeplugVersion(uint8_t first, uint8_t second) {
    return frames::hexByte(first) + QLatin1Char('.') + frames::hexByte(second);
}

} // namespace serialno

using serialno::Fresh;

QCoro::Task<Fresh> TuningSession::funcSerialBlankCheck() {
    if (!blnQueueRun())
        co_return Fresh::Ended;
    const int count = TuneData::kBlockFirst;
    const auto answer =
        co_await m_link.funcReadData(frames::readEeprom(0, count), frames::readAnswerLength(count));
    // An ending session releases the read: that is no fault of the radio.
    if (m_destroying || !blnQueueRun())
        co_return Fresh::Ended;
    // A damaged answer cannot tell a blank radio from a programmed one.
    if (!answer || answer->size() < frames::readAnswerLength(count) ||
        !frames::answerChecksumOk(*answer))
        co_return Fresh::Failed;
    const auto* serial = reinterpret_cast<const uint8_t*>(answer->constData()) +
                         frames::kAnswerHeader + TuneData::kSerialFirst;
    co_return TuneData::serialBlank(serial) ? Fresh::Blank : Fresh::NotBlank;
}

bool TuningSession::commitSerial(const QByteArray& serial) {
    if (!blnQueueRun() || serial.size() != TuneData::kSerialLength ||
        TuneData::serialBlank(reinterpret_cast<const uint8_t*>(serial.constData())))
        return false;
    for (int k = 0; k < TuneData::kSerialLength; ++k)
        m_data.bytTuneWork[TuneData::kSerialFirst + k] = uint8_t(serial.at(k));
    m_queue.funcQueueCommand(queuekey::kBlockWrite,
                             frames::writeEeprom(TuneData::kSerialFirst, serial));
    m_dispatcher.setProgDone(true);
    m_data.blnSerialBlank = false;
    m_commitsWaiting = true;
    if (m_recorder) {
        // The record names the radio by the serial number it is given.
        ServiceHistory::Record record = historyRecord(ServiceHistory::Kind::SerialNumber);
        record.serial = serialno::displayText(&m_data.bytTuneWork[TuneData::kSerialFirst],
                                              TuneData::kSerialLength)
                            .trimmed();
        m_recorder->commitQueued(record);
    }
    return true;
}
