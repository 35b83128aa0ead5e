#include "core/checks.h"

#include <cmath>

bool funcNumKeyCheck(int& keyAscii) {
    if (keyAscii == 8 || (keyAscii >= '0' && keyAscii <= '9'))
        return true;
    keyAscii = 0;
    return false;
}

bool funcCharCheck(QString& text, const QString& low, const QString& high,
                   const std::optional<QString>& extra, std::optional<int> maxCount) {
    const int allowed = maxCount.value_or(1);
    int extraSeen = 0;
    for (const QChar c : std::as_const(text)) {
        const QString one(c);
        if (QString::compare(one, low) >= 0 && QString::compare(one, high) <= 0)
            continue;
        if (extra && one == *extra && ++extraSeen <= allowed)
            continue;
        text.clear();
        return false;
    }
    return true;
}

double leadingNumber(const QString& text) {
    // Blanks are skipped wherever they stand ("1 2" reads as 12), so the range
    // check and the value taken from a box agree on what was typed.
    QString s;
    for (const QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') &&
            c != QLatin1Char('\r'))
            s.append(c);

    qsizetype n = 0;
    auto digits = [&] {
        const qsizetype from = n;
        while (n < s.size() && s.at(n).isDigit() && s.at(n).unicode() < 128)
            ++n;
        return n - from;
    };
    if (n < s.size() && (s.at(n) == QLatin1Char('+') || s.at(n) == QLatin1Char('-')))
        ++n;
    qsizetype mantissa = digits();
    if (n < s.size() && s.at(n) == QLatin1Char('.')) {
        ++n;
        mantissa += digits();
    }
    if (mantissa == 0)
        return 0.0;
    qsizetype end = n;
    if (n < s.size() && QStringLiteral("eEdD").contains(s.at(n))) {
        ++n;
        if (n < s.size() && (s.at(n) == QLatin1Char('+') || s.at(n) == QLatin1Char('-')))
            ++n;
        if (digits() > 0)
            end = n;
    }
    QString number = s.left(end);
    number.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    // An exponent beyond the double range reads as infinity, never as 0.
    return ok || std::isinf(value) ? value : 0.0;
}

bool funcRangeCheck(const QString& text, qint32 low, qint32 high) {
    const double value = leadingNumber(text);
    return double(low) <= value && value <= double(high);
}
