// The stored password code: any stored text decodes to a password or to
// nothing, a decoded password encodes back to the same code, and the check
// against a typed password never matches a malformed code.
#include "core/password.h"
#include "fuzzsupport.h"
#include "core/appsettings.h"

#include <QTemporaryDir>
#include <cstdlib>

namespace {

const QString& iniPath() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("settings.ini"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::app();
    fuzzsupport::Reader in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t split = in.byte();
    // Two texts: the stored code and what the technician types, both as
    // UTF-16 so that every character (unpaired surrogates too) is reachable.
    const QByteArray first = in.take(size_t(split) * 2);
    const QByteArray second = in.rest();
    const QString code(reinterpret_cast<const QChar*>(first.constData()), first.size() / 2);
    const QString typed(reinterpret_cast<const QChar*>(second.constData()), second.size() / 2);

    const auto password = passcode::decodePassCode(code);
    if (password) {
        const auto again = passcode::encodePassCode(*password);
        if (!again || *again != code.toUpper())
            std::abort();
    }
    const auto typedCode = passcode::encodePassCode(typed);
    if (typedCode) {
        const auto back = passcode::decodePassCode(*typedCode);
        if (!back || *back != typed)
            std::abort();
    }

    // The same through the settings (slow: a file is written each time, so
    // only when the input asks): store the code, then check a password.
    if (!(flags & 1))
        return 0;
    AppSettings::useFile(iniPath());
    AppSettings::setValue(QStringLiteral("PCode"), code);
    const auto stored = passcode::funcPassCodeGet();
    const bool matches = passcode::funcPassCodeMatches(typed);
    if (!stored && matches)
        std::abort();
    if (stored && matches != (*stored == typed))
        std::abort();
    AppSettings::remove(QStringLiteral("PCode"));
    return 0;
}
