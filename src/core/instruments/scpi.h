#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

/// What an instrument's answers mean (IEEE 488.2 / SCPI).
namespace scpi {

/// A numeric answer. SCPI reports what it cannot measure with reserved
/// values instead of numbers: 9.9E37 is over range (+INF), -9.9E37 under
/// range (-INF) and 9.91E37 not a number.
struct Number {
    enum class Kind { Value, OverRange, UnderRange, NotANumber };
    Kind kind = Kind::Value;
    double value = 0; ///< Kind::Value only
};

/// An NR1, NR2 or NR3 number ("+4.987E+00", "12", "-0.5"), blanks around it
/// allowed; nothing for anything else ("nan", "4,9", "4.9 W", "").
std::optional<Number> parseNumber(const QByteArray& answer);

/// One entry of the error queue, the answer to SYST:ERR?: `-113,"Undefined header"`.
struct Error {
    int code = 0; ///< 0: no error
    QString text;
};

/// Nothing when the answer is no error-queue entry.
std::optional<Error> parseError(const QByteArray& answer);

/// The answer as a technician can read it in a message: printable ASCII,
/// other bytes as \xNN, cut after `max` characters.
QString printable(const QByteArray& answer, int max = 60);

} // namespace scpi
