#include "session/core/serialnumber.h"

#include "link/frames.h"
#include "session/core/codepage.h"
#include "session/core/tuningsession.h"

#include <QPointer>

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

void readSerialBlank(TuningSession& session, std::function<void(Fresh)> done) {
    // One exchange on the link's own queue: the dispatcher's frame in flight
    // finishes first, and the event loop runs on meanwhile.
    const int count = TuneData::kBlockFirst;
    QPointer<TuningSession> guard(&session);
    session.link().submitRead(
        frames::readEeprom(0, count), frames::readAnswerLength(count),
        [guard, done = std::move(done)](bool ok, const QByteArray& answer) {
            // An ending session stops its dispatcher before it releases the
            // waits: the released read is no radio fault.
            if (!guard || !guard->blnTuning() || !guard->blnQueueRun())
                return done(Fresh::Ended);
            if (!ok || answer.size() < frames::readAnswerLength(TuneData::kBlockFirst))
                return done(Fresh::Failed);
            const auto* serial = reinterpret_cast<const uint8_t*>(answer.constData()) +
                                 frames::kAnswerHeader + TuneData::kSerialFirst;
            done(TuneData::serialBlank(serial) ? Fresh::Blank : Fresh::NotBlank);
        });
}

bool queueSerialWrite(TuningSession& session, const QByteArray& serial) {
    if (serial.size() != TuneData::kSerialLength)
        return false;
    TuneData& data = session.data();
    for (int k = 0; k < TuneData::kSerialLength; ++k)
        data.bytTuneWork[TuneData::kSerialFirst + k] = uint8_t(serial.at(k));
    session.funcQueueCommand(queuekey::kBlockWrite,
                             frames::writeEeprom(TuneData::kSerialFirst, serial));
    session.dispatcher().setProgDone(true);
    data.blnSerialBlank = false;
    return true;
}

} // namespace serialno
