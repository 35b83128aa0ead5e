#pragma once

#include "core/tunedata.h"

#include <QByteArray>

/// The tuning file (.tun): the working image as 143 bytes, every byte stored
/// as its one's complement. Image bytes 0..32 at offsets 0..32, 38..39 at
/// 33..34 and 40..147 at 35..142; 33..37 (EEPROM 0x21..0x25) and 148..150 are
/// not stored.
namespace tunefile {

constexpr int kSize = 143;

/// The 143 file bytes of a working image.
QByteArray encode(const TuneData::Image& work);

enum class Load {
    Loaded,
    TooShort,      ///< fewer than 143 bytes: nothing taken
    ModelMismatch, ///< the file's model bytes (12..23) are not the radio's
};

/// Takes the serial number (2..11) and bytes 40..147 of `file` into `work`.
/// Bytes past offset 142 are ignored. On any refusal `work` is unchanged.
Load load(const QByteArray& file, TuneData::Image& work);

} // namespace tunefile
