#include "core/eepromtransfer.h"

#include "link/frames.h"
#include "link/radiolink.h"
#include "core/tunedata.h"

EepromTransfer::EepromTransfer(RadioLink& link, QObject* parent) : QObject(parent), m_link(link) {}

QCoro::Task<std::optional<QByteArray>> EepromTransfer::readBytes(int address, int count) {
    const QString frame = frames::readEeprom(address, count);
    // Named arguments: this compiler mishandles temporaries with destructors
    // inside a co_await expression.
    const std::optional<QByteArray> answer =
        co_await m_link.funcReadData(frame, frames::readAnswerLength(count));
    // A damaged answer must not end up in a file or in the radio.
    if (!answer || answer->size() != frames::readAnswerLength(count) ||
        !frames::answerChecksumOk(*answer))
        co_return std::nullopt;
    co_return answer->mid(frames::kAnswerHeader, count);
}

QCoro::Task<EepromTransfer::Read> EepromTransfer::readAll(bool small, bool refuseBlankSerial) {
    QPointer<EepromTransfer> self(this);
    const int total = eepromfile::blockCount(small);
    const QList<eepromfile::Segment> pieces = eepromfile::readSegments(small);
    Read result;
    result.eeprom = QByteArray(eepromfile::eepromSize(small), '\0');
    emit progress(0, total);
    for (int s = 0; s < pieces.size(); ++s) {
        const eepromfile::Segment piece = pieces[s];
        const std::optional<QByteArray> data = co_await readBytes(piece.address, piece.count);
        if (!self || m_aborted)
            co_return Read{Outcome::Aborted, {}};
        if (!data)
            co_return Read{Outcome::Failed, {}};
        result.eeprom.replace(piece.address, piece.count, *data);
        if (s == 0 && refuseBlankSerial &&
            TuneData::serialBlank(reinterpret_cast<const uint8_t*>(data->constData()) +
                                  eepromfile::kSerialFirst))
            co_return Read{Outcome::SerialBlank, result.eeprom}; // the identity read so far
        if (s >= 1)
            emit progress(s, total);
    }
    result.outcome = Outcome::Done;
    co_return result;
}

QCoro::Task<EepromTransfer::Outcome> EepromTransfer::writeAll(QByteArray eeprom, bool small) {
    QPointer<EepromTransfer> self(this);
    const int total = eepromfile::blockCount(small);
    if (eeprom.size() < eepromfile::eepromSize(small))
        co_return Outcome::Failed;
    const QList<eepromfile::Segment> pieces = eepromfile::writeSegments(small);
    emit progress(0, total);
    for (int s = 0; s < pieces.size(); ++s) {
        if (m_aborted)
            co_return Outcome::Aborted;
        const eepromfile::Segment piece = pieces[s];
        const QString frame =
            frames::writeEeprom(piece.address, eeprom.mid(piece.address, piece.count));
        ++m_writeFramesSent;
        const bool ok = co_await m_link.funcSendCommand(frame);
        if (!self || m_aborted)
            co_return Outcome::Aborted;
        if (!ok)
            co_return Outcome::Failed;
        if (s >= 1)
            emit progress(s, total);
    }
    co_return Outcome::Done;
}

void EepromTransfer::abort() {
    m_aborted = true;
    m_link.releaseWaits();
}
