#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>

/// The whole EEPROM of a radio: its geometry, how it is read and written in
/// pieces, and the EEPROM file (.eep) that holds it.
///
/// The EEPROM is 32 (small radio) or 64 blocks of 64 bytes. Bytes 0x21..0x25
/// are never read into a file and never written; 0x00..0x0B (with the serial
/// number) are never written. The file is a size marker (99 for 32 blocks,
/// 160 for 64) followed by the one's complement of 0x00..0x20, 0x26..0x3F and
/// 0x40 to the end, in address order.
namespace eepromfile {

constexpr int kBlockSize = 64;
constexpr int kGapFirst = 0x21; // not stored, not written
constexpr int kGapLast = 0x25;
constexpr int kSerialFirst = 0x02;
constexpr int kSerialLength = 10;
constexpr int kModelFirst = 0x0C;
constexpr int kModelLength = 12;
constexpr int kIdentityLength = 0x28; // identity read before writing: 0x00..0x27
constexpr int kRefreshFirst = 0x28;   // read after writing into the default image
constexpr int kRefreshLength = 106;

constexpr int blockCount(bool small) {
    return small ? 32 : 64;
}
constexpr int eepromSize(bool small) {
    return blockCount(small) * kBlockSize;
}
constexpr uint8_t sizeMarker(bool small) {
    return small ? 99 : 160;
}
/// 2044 bytes for 32 blocks, 4092 for 64.
constexpr int fileSize(bool small) {
    return 1 + (kGapFirst - 0) + (kBlockSize - kGapLast - 1) + kBlockSize * (blockCount(small) - 1);
}

/// One exchange's worth of EEPROM: `count` bytes from `address`.
struct Segment {
    int address;
    int count;
    bool operator==(const Segment&) const = default;
};

/// Pieces of a whole read, in file order: 0x00..0x20, 0x26..0x3F, then
/// block 1 .. N-1. After piece s (s >= 1), s blocks are done.
QList<Segment> readSegments(bool small);
/// Pieces of a whole write: 0x0C..0x20, 0x26..0x3F, then block 1 .. N-1.
QList<Segment> writeSegments(bool small);

/// File bytes of an EEPROM image of eepromSize(small) bytes (or more; the
/// rest is ignored). Empty when the image is too short.
QByteArray encode(const QByteArray& eeprom, bool small);

enum class Check {
    Ok,
    SizeMismatch, ///< empty, or the marker is not the one of this radio
    TooShort,     ///< the marker fits but the file ends early
};
Check check(const QByteArray& file, bool small);

/// The EEPROM image held by a file that passed check(); bytes 0x21..0x25,
/// which no file holds, are 0. Bytes past the end of the layout are ignored.
QByteArray decode(const QByteArray& file, bool small);

/// Panel text of the progress: done/total as a whole percentage, rounded
/// half up, followed by "%".
QString progressText(int done, int total);

/// File name of a backup of `eeprom`: model and serial number taken from the
/// image (made safe for a file name) and the date-time, for example
/// "KV5300U4A01B_7AB1234567_20261212-175500.eep".
QString backupFileName(const QByteArray& eeprom, const QDateTime& when);

} // namespace eepromfile
