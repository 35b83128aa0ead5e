#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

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

/// What a fresh look at the radio's serial number found.
enum class Fresh : int {
    Blank,    ///< the radio's serial number is still blank
    NotBlank, ///< someone has programmed it meanwhile
    Failed,   ///< no complete answer from the radio
    Ended,    ///< the session ended (or went away) while the read waited
};

} // namespace serialno
