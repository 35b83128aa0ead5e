#pragma once

// Whole files in tests, and the EEPROM file layout written out by hand so
// that the tests never build an expected file with the code under test.

#include <QByteArray>
#include <QFile>
#include <QString>

/// The file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Replaces the file with `bytes`.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

/// The EEPROM file of a radio's image: the size marker (99 for the
/// 2048-byte EEPROM, 160 for the 4096-byte one), then every stored byte
/// complemented, without 0x21..0x25.
inline QByteArray eepFile(const QByteArray& image) {
    QByteArray file(1, image.size() == 2048 ? char(99) : char(160));
    for (int a = 0; a < image.size(); ++a)
        if (a < 0x21 || a > 0x25)
            file.append(char(~uint8_t(image[a])));
    return file;
}
