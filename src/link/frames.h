#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

/// Radio frames as upper-case hex text: opcode, length, payload, checksum.
/// Every frame the tool sends is built here; no other code glues frame text.
namespace frames {

/// Two's complement of the byte sum of `text` (hex pairs), as two upper-case digits.
/// Empty text gives "00"; text that is not whole hex pairs gives an empty string.
QString funcCheckSum(const QString& text);

/// Hex text of `count` bytes of `bytes` from `start`, two upper-case digits a byte.
/// Out-of-range requests give an empty string.
QString funcImageHex(const uint8_t* bytes, int size, int start, int count);
QString funcImageHex(const QByteArray& bytes, int start, int count);

/// Two upper-case hex digits of a byte value ("05", never "5").
QString hexByte(int value);

/// Bytes of frame text; nullopt for empty, odd-length or non-hex text.
std::optional<QByteArray> toBytes(const QString& text);
/// Upper-case hex text of bytes.
QString toText(const QByteArray& bytes);

/// True when the last byte of `answer` is the checksum of the bytes before it.
bool answerChecksumOk(const QByteArray& answer);

/// `body` (opcode, length, payload as text) completed with its checksum.
QString complete(const QString& body);

// The command set. Each builder returns complete frame text.
QString enterTuning();                                    // 2B: tuning mode on
QString exitTuning();                                     // 2D: tuning mode off
QString radioType();                                      // F1: radio type query (4-byte answer)
QString setting71(int first, int second);                 // 71: fixed settings sent at start
QString readEeprom(int address, int count);               // 52: read `count` (1..255) bytes
QString writeEeprom(int address, const QByteArray& data); // 57: write data
QString channel(int channel, int band); // 3D: receive on channel (01..04), band 01 wide / 00 narrow
QString transmit(int channel, int power); // 3B: transmit, power 00 high / 01 low
QString monitor(bool on);                 // 4B on / 4D off
/// Live softpot set, opcode 0x91 (front end filter), 0x92 (TX power), 0x93 (squelch), 0x94 (RSSI).
QString softpot(int opcode, int number, int value);

/// Answer length of an EEPROM read of `count` bytes: four header bytes, data, checksum.
constexpr int readAnswerLength(int count) {
    return count + 5;
}
constexpr int kAnswerHeader = 4;
constexpr int kRadioTypeAnswerLength = 4;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

// Opcodes of the command set.
constexpr uint8_t kOpEnterTuning = 0x2B;
constexpr uint8_t kOpExitTuning = 0x2D;
constexpr uint8_t kOpRadioType = 0xF1;
constexpr uint8_t kOpSetting = 0x71;
constexpr uint8_t kOpRead = 0x52;
constexpr uint8_t kOpWrite = 0x57;
constexpr uint8_t kOpChannel = 0x3D;
constexpr uint8_t kOpTransmit = 0x3B;
constexpr uint8_t kOpMonitorOn = 0x4B;
constexpr uint8_t kOpMonitorOff = 0x4D;
constexpr int kOpFrontEnd = 0x91;
constexpr int kOpTxPower = 0x92;
constexpr int kOpSquelch = 0x93;
constexpr int kOpRssi = 0x94;

/// Channel byte of frequency button i (0..3): 04, 03, 02, 01.
constexpr int channelOfButton(int i) {
    return 4 - i;
}

} // namespace frames
