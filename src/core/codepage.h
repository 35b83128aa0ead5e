#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

/// Windows-1252, the code page in which the radio's serial and model numbers
/// and the stored password code were made: a character's code is its byte in
/// this code page. Written here rather than taken from the platform, whose
/// codec support varies from build to build.
///
/// The five byte values that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F,
/// 0x90, 0x9D) stand for the control characters of the same value, as the
/// Windows conversion functions treat them, so every byte decodes and every
/// decoded text encodes back to the same bytes.
namespace cp1252 {

/// The character of byte `byte`.
QChar toChar(uint8_t byte);
/// The byte of `c`, or nullopt when Windows-1252 has no such character.
std::optional<uint8_t> toByte(QChar c);

QString decode(const QByteArray& bytes);
/// The bytes of `text`, or nullopt when a character of it (a surrogate half
/// included) lies outside Windows-1252.
std::optional<QByteArray> encode(const QString& text);

/// Overwrites and empties a buffer that held a secret (best effort: a copy
/// that shares the buffer keeps its own).
void wipe(QString& text);
void wipe(QByteArray& bytes);

} // namespace cp1252
