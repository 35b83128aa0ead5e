#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class TuningSession;

/// The radio's identity in the tuning images (serial number, model number,
/// codeplug version) and the one-time programming of a blank serial number.
namespace serialno {

constexpr int kModelFirst = 12; // model number 12..23
constexpr int kModelLength = 12;
constexpr int kPlugFirst = 30; // codeplug version 30, 31

/// Identity bytes as text: each byte its Windows-1252 character, up to the
/// first zero byte (which ends a text on the radio).
QString displayText(const uint8_t* bytes, int length);
/// Two hex digits of each byte with a dot between: 01 and 0A give "01.0A".
QString codeplugVersion(uint8_t first, uint8_t second);

enum class Fresh {
    Blank,    ///< the radio's serial number is still blank
    NotBlank, ///< someone has programmed it meanwhile
    Failed,   ///< no complete answer from the radio
    Ended,    ///< the session ended while the read waited
};

/// Reads the radio's identity afresh (EEPROM 0..39, sent at once, not
/// queued) and tells `done`, from the event loop, whether its serial number
/// is still blank. `done` always runs while the session lives.
void readSerialBlank(TuningSession& session, std::function<void(Fresh)> done);

/// Puts the ten bytes of `serial` into the working image, queues their
/// EEPROM write under the block-write key, marks the commit for the
/// dispatcher's "Done" and clears blnSerialBlank. The default image and the
/// tuning checksum are not involved: the serial number lies outside the block.
/// False (nothing done) unless `serial` has exactly ten bytes.
bool queueSerialWrite(TuningSession& session, const QByteArray& serial);

} // namespace serialno
