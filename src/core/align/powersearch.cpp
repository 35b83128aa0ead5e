#include "core/align/powersearch.h"

#include <algorithm>
#include <cmath>

namespace powersearch {

namespace {

Step finish(Outcome outcome, const Sample& at, const QString& text) {
    Step step;
    step.outcome = outcome;
    step.value = at.value;
    step.watts = at.watts;
    step.text = text;
    return step;
}

Step measure(int value, Rule rule) {
    Step step;
    step.value = value;
    step.rule = rule;
    return step;
}

/// The search is over without a reading within the tolerance.
Step giveUp(const Goal& goal, const Bracket& b, const QList<Sample>& samples, bool outOfReadings) {
    const Sample at = best(goal, samples);
    QString where = QStringLiteral("best %1 at %2").arg(wattsText(at.watts)).arg(at.value);
    if (at.value == goal.max)
        where += QStringLiteral(" = Max");
    else if (at.value == goal.min)
        where += QStringLiteral(" = Min");
    // Every reading on one side and the limit on that side measured: the
    // target lies beyond what the row's limits allow.
    const bool beyondMax = b.lowMeasured && !b.highMeasured && b.low == goal.max;
    const bool beyondMin = b.highMeasured && !b.lowMeasured && b.high == goal.min;
    if (!outOfReadings && (beyondMax || beyondMin))
        return finish(Outcome::NotReachable, at, QStringLiteral("target not reachable: ") + where);
    if (outOfReadings)
        return finish(Outcome::NoBetter, at,
                      QStringLiteral("no value within tolerance after %1 readings: %2")
                          .arg(samples.size())
                          .arg(where));
    return finish(Outcome::NoBetter, at, QStringLiteral("no value within tolerance: ") + where);
}

} // namespace

Sample best(const Goal& goal, const QList<Sample>& samples) {
    Sample found = samples.constFirst();
    for (const Sample& s : samples)
        if (std::abs(s.watts - goal.targetWatts) < std::abs(found.watts - goal.targetWatts))
            found = s;
    return found;
}

QString wattsText(double watts) {
    return QStringLiteral("%1 W").arg(watts, 0, 'f', 2);
}

Bracket bracket(const Goal& goal, const QList<Sample>& samples) {
    Bracket b;
    b.low = std::min(goal.min, goal.max);
    b.high = goal.max;
    for (const Sample& s : samples) {
        if (goal.within(s.watts))
            continue;
        if (s.watts < goal.targetWatts) {
            if (!b.lowMeasured || s.value > b.low) {
                b.low = s.value;
                b.lowMeasured = true;
            }
        } else if (!b.highMeasured || s.value < b.high) {
            b.high = s.value;
            b.highMeasured = true;
        }
    }
    return b;
}

Step next(const Goal& goal, const QList<Sample>& samples, int startValue) {
    const int min = std::min(goal.min, goal.max);
    const int max = goal.max;
    if (samples.isEmpty())
        return measure(std::clamp(startValue, min, max), Rule::Start);

    const Sample last = samples.constLast();
    if (goal.within(last.watts))
        return finish(Outcome::Within, last,
                      QStringLiteral("within tolerance: %1 at %2")
                          .arg(wattsText(last.watts))
                          .arg(last.value));
    const Bracket b = bracket(goal, samples);
    if (b.crossed() || b.empty())
        return giveUp(goal, b, samples, false);
    if (samples.size() >= goal.maxReadings)
        return giveUp(goal, b, samples, true);

    // The slope: nominal after one reading, measured after two.
    double slope = 0;
    Rule rule = Rule::Secant;
    if (samples.size() == 1) {
        rule = Rule::Nominal;
        if (last.value > 0 && last.watts > 0)
            slope = 2.0 * last.watts / last.value;
    } else {
        const Sample before = samples.at(samples.size() - 2);
        if (before.value != last.value)
            slope = (last.watts - before.watts) / double(last.value - before.value);
    }
    const int bisection = b.first() + (b.last() - b.first()) / 2;
    if (!(slope > 0) || !std::isfinite(slope))
        return measure(bisection, Rule::Bisection);
    const double x = last.value + (goal.targetWatts - last.watts) / slope;
    if (!std::isfinite(x) || (b.lowMeasured && x <= b.low) || (b.highMeasured && x >= b.high))
        return measure(bisection, Rule::Bisection);
    if (x < b.low)
        return measure(b.low, Rule::Limit); // Min, not measured yet
    if (x > b.high)
        return measure(b.high, Rule::Limit); // Max, not measured yet
    const int value = std::clamp(int(std::lround(x)), b.first(), b.last());
    return measure(value, rule);
}

} // namespace powersearch
