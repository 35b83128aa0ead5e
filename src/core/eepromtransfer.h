#pragma once

#include "core/eepromfile.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class RadioLink;

/// The whole-EEPROM exchanges with the radio: a read of every piece into an
/// image, and a write of an image back, piece by piece, each waiting for its
/// own answer. Progress goes out as blocks done of blocks in all.
class EepromTransfer : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Done,
        Failed,      ///< an exchange failed (no answer, NAK, bad answer checksum)
        SerialBlank, ///< the read found a radio without serial number
        Aborted,     ///< stopped by abort()
    };
    struct Read {
        Outcome outcome = Outcome::Failed;
        /// The whole image when Done (0x21..0x25 are 0); with SerialBlank
        /// only its first piece (the identity), the rest 0.
        QByteArray eeprom;
    };

    explicit EepromTransfer(RadioLink& link, QObject* parent = nullptr);

    /// Reads the whole EEPROM. With `refuseBlankSerial` it stops after the
    /// first piece when the radio's serial number is blank.
    QCoro::Task<Read> readAll(bool small, bool refuseBlankSerial);
    /// Writes `eeprom` (0x0C onward, without 0x21..0x25) into the radio.
    QCoro::Task<Outcome> writeAll(QByteArray eeprom, bool small);
    /// One EEPROM read of `count` bytes from `address`: the data bytes, or
    /// nullopt when the exchange failed or the answer's checksum is wrong.
    QCoro::Task<std::optional<QByteArray>> readBytes(int address, int count);

    /// Ends the transfer: the exchange in flight is released, and the
    /// transfer finishes with Outcome::Aborted from the event loop.
    void abort();
    bool aborted() const { return m_aborted; }
    /// Write frames sent to the radio so far: from the first on, the radio
    /// may hold part of the new image.
    int writeFramesSent() const { return m_writeFramesSent; }

signals:
    void progress(int done, int total);

private:
    RadioLink& m_link;
    bool m_aborted = false;
    int m_writeFramesSent = 0;
};
