// The EEPROM file loader: any file is refused or decoded to a whole image
// that saves back to the same bytes; a backup of any image gets a plain
// file name.
#include "fuzzsupport.h"
#include "core/eepromfile.h"

#include <QDateTime>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Reader in(data, size);
    const bool small = in.byte() & 1;
    const QByteArray file = in.rest();

    const eepromfile::Check result = eepromfile::check(file, small);
    if (result == eepromfile::Check::Ok) {
        if (file.size() < eepromfile::fileSize(small))
            std::abort();
        const QByteArray image = eepromfile::decode(file, small);
        if (image.size() != eepromfile::eepromSize(small))
            std::abort();
        for (int a = eepromfile::kGapFirst; a <= eepromfile::kGapLast; ++a)
            if (image[a] != 0)
                std::abort();
        if (eepromfile::encode(image, small) != file.left(eepromfile::fileSize(small)))
            std::abort();
    }

    // The backup name is built from the model and serial bytes of an image.
    QByteArray image = file;
    image.resize(eepromfile::eepromSize(small), '\0');
    const QString name =
        eepromfile::backupFileName(image, QDateTime(QDate(2026, 12, 12), QTime(17, 55), Qt::UTC));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) ||
        name.startsWith(QLatin1Char('.')) || !name.endsWith(QStringLiteral(".eep")))
        std::abort();
    return 0;
}
