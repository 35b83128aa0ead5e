#include "core/instruments/scpi.h"

#include <QRegularExpression>
#include <cmath>

namespace scpi {

std::optional<Number> parseNumber(const QByteArray& answer) {
    static const QRegularExpression grammar(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QString text = QString::fromLatin1(answer.trimmed());
    if (!grammar.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt; // beyond a double's range: not an answer a meter gives
    Number number;
    // The reserved values come back as written, give or take the last digits
    // of the instrument's formatting.
    if (value >= 9.905e37)
        number.kind = Number::Kind::NotANumber;
    else if (value >= 9.8e37)
        number.kind = Number::Kind::OverRange;
    else if (value <= -9.8e37)
        number.kind = Number::Kind::UnderRange;
    else
        number.value = value;
    return number;
}

std::optional<Error> parseError(const QByteArray& answer) {
    static const QRegularExpression grammar(
        QStringLiteral("^\\s*([+-]?\\d+)\\s*(?:,\\s*(.*?))?\\s*$"));
    const auto match = grammar.match(QString::fromLatin1(answer));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    Error error;
    error.code = match.captured(1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    error.text = match.captured(2);
    if (error.text.size() >= 2 && error.text.startsWith(QLatin1Char('"')) &&
        error.text.endsWith(QLatin1Char('"')))
        error.text = error.text.mid(1, error.text.size() - 2);
    return error;
}

QString printable(const QByteArray& answer, int max) {
    QString text;
    for (char c : answer) {
        if (text.size() >= max) {
            text += QStringLiteral("...");
            break;
        }
        const auto byte = uchar(c);
        if (byte >= 0x20 && byte < 0x7F)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

} // namespace scpi
