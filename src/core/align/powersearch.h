#pragma once

#include <QList>
#include <QString>

/// The rule that picks the next softpot value of an automatic TX power
/// alignment from the readings so far. A pure function of its inputs, so
/// that every step can be tested without a radio or a meter.
///
/// The output power is taken to rise with the softpot value. The readings
/// bracket the value where the power crosses the target: the largest value
/// measured below the target and the smallest measured above it, or the
/// row's Min and Max while nothing has been measured on that side. Every
/// reading narrows the bracket; nothing ever widens it. The next value is
///
///  1. the start value (the working value, pulled into Min..Max) when
///     nothing has been measured;
///  2. after one reading, a step from the nominal slope of a power that
///     grows as the square of the softpot value (2 P / v);
///  3. after that, the secant through the last two readings, using the
///     measured slope;
///
/// always rounded and kept inside the bracket. A step that would land
/// beyond an end of the bracket already measured (the slope was wrong, or
/// too flat or negative to use) is replaced by the bisection of the
/// bracket; one beyond Min or Max, not yet measured, goes to Min or Max.
///
/// The search ends when a reading lies within the tolerance, when no
/// integer value is left inside the bracket (then the reading nearest the
/// target is kept: at Max below the target, the target is not reachable),
/// or after the most readings allowed.
namespace powersearch {

struct Sample {
    int value = 0;
    double watts = 0;
    bool operator==(const Sample&) const = default;
};

struct Goal {
    double targetWatts = 0;
    double tolerance = 0; ///< a fraction of the target: 0.03 is +-3 %
    int min = 0;          ///< the row's limits, both allowed
    int max = 255;
    int maxReadings = 12; ///< the search gives up with its best after this many

    double lowWatts() const { return targetWatts * (1.0 - tolerance); }
    double highWatts() const { return targetWatts * (1.0 + tolerance); }
    bool within(double watts) const { return watts >= lowWatts() && watts <= highWatts(); }
};

/// Where the crossing lies, from the readings.
struct Bracket {
    int low = 0;               ///< largest value measured below the target, or Min
    int high = 255;            ///< smallest value measured above the target, or Max
    bool lowMeasured = false;  ///< `low` is a reading, not Min
    bool highMeasured = false; ///< `high` is a reading, not Max

    /// The values still worth a reading: inside the bracket, its measured
    /// ends excluded. Empty when first() > last().
    int first() const { return lowMeasured ? low + 1 : low; }
    int last() const { return highMeasured ? high - 1 : high; }
    bool empty() const { return first() > last(); }
    /// The readings contradict each other (a value measured below the target
    /// above one measured above it): noise larger than the steps.
    bool crossed() const { return lowMeasured && highMeasured && low >= high; }
    bool operator==(const Bracket&) const = default;
};

enum class Outcome {
    Measure,      ///< read the power at `value` next
    Within,       ///< the reading at `value` is within the tolerance
    NotReachable, ///< the target lies beyond Min or Max; `value` is the best reading
    NoBetter,     ///< no value within the tolerance was found; `value` is the best reading
};

/// How a Measure step chose its value.
enum class Rule { Start, Nominal, Secant, Bisection, Limit, None };

struct Step {
    Outcome outcome = Outcome::Measure;
    int value = 0;
    Rule rule = Rule::None;
    double watts = 0; ///< the reading at `value` when the search ended
    /// When the search ended: "within tolerance: 4.02 W at 163", "target not
    /// reachable: best 3.71 W at 200 = Max", "no value within tolerance:
    /// best 3.85 W at 161".
    QString text;
};

Bracket bracket(const Goal& goal, const QList<Sample>& samples);
/// The reading nearest the target (the earlier of two as near); `samples`
/// must not be empty.
Sample best(const Goal& goal, const QList<Sample>& samples);
/// The next step after `samples` (in the order taken), starting from
/// `startValue` when there are none.
Step next(const Goal& goal, const QList<Sample>& samples, int startValue);

/// "4.02 W"
QString wattsText(double watts);

} // namespace powersearch
