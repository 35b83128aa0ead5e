// The rule that picks the next softpot value of the automatic TX power
// alignment: each step from a table of readings, then whole searches against
// the simulated transmitter (several units, noise, targets out of reach).

#include "core/align/powersearch.h"
#include "simtransmitter.h"

#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>
#include <cmath>

using namespace powersearch;

namespace {

/// "170:4.5 161:3.7" as readings.
QList<Sample> samplesOf(const QString& text) {
    QList<Sample> samples;
    for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = pair.split(QLatin1Char(':'));
        samples.append({parts.value(0).toInt(), parts.value(1).toDouble()});
    }
    return samples;
}

/// A search run against a model to its end.
struct Search {
    QList<Sample> samples;
    QList<Step> steps; // every step, the last one the end
    QString fault;     // the first broken promise, if any
};

template <typename Power> Search search(const Goal& goal, int start, Power power) {
    Search s;
    Bracket previous = bracket(goal, {});
    for (int guard = 0; guard < 300; ++guard) {
        const Step step = next(goal, s.samples, start);
        s.steps.append(step);
        if (step.outcome != Outcome::Measure)
            return s;
        if (step.value < goal.min || step.value > goal.max) {
            s.fault = QStringLiteral("value %1 outside %2..%3")
                          .arg(step.value)
                          .arg(goal.min)
                          .arg(goal.max);
            return s;
        }
        for (const Sample& earlier : std::as_const(s.samples))
            if (earlier.value == step.value) {
                s.fault = QStringLiteral("value %1 measured twice").arg(step.value);
                return s;
            }
        s.samples.append({step.value, power(step.value)});
        const Bracket now = bracket(goal, s.samples);
        if (now.first() < previous.first() || now.last() > previous.last()) {
            s.fault = QStringLiteral("the bracket widened from %1..%2 to %3..%4")
                          .arg(previous.first())
                          .arg(previous.last())
                          .arg(now.first())
                          .arg(now.last());
            return s;
        }
        previous = now;
    }
    s.fault = QStringLiteral("no end after 300 steps");
    return s;
}

} // namespace

class TestPowerSearch : public QObject {
    Q_OBJECT
private slots:
    void nextStep_data();
    void nextStep();
    void bracketFromReadings_data();
    void bracketFromReadings();
    void searchesTheModel_data();
    void searchesTheModel();
    void noisyReadings_data();
    void noisyReadings();
    void readingsPerRow();
};

void TestPowerSearch::nextStep_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("readings");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("rule");
    QTest::addColumn<QString>("text");
    const int measure = int(Outcome::Measure);
    const int within = int(Outcome::Within);
    const int unreachable = int(Outcome::NotReachable);
    const int noBetter = int(Outcome::NoBetter);
    const int none = int(Rule::None);

    QTest::newRow("no reading: the working value")
        << 120 << 200 << 4.0 << 0.03 << 170 << "" << measure << 170 << int(Rule::Start) << "";
    QTest::newRow("no reading: a working value above Max starts at Max")
        << 120 << 200 << 4.0 << 0.03 << 230 << "" << measure << 200 << int(Rule::Start) << "";
    QTest::newRow("no reading: one below Min starts at Min")
        << 120 << 200 << 4.0 << 0.03 << 50 << "" << measure << 120 << int(Rule::Start) << "";
    QTest::newRow("the first reading is within tolerance")
        << 120 << 200 << 4.0 << 0.03 << 170 << "170:4.05" << within << 170 << none
        << "within tolerance: 4.05 W at 170";
    QTest::newRow("just within a wider tolerance")
        << 0 << 120 << 1.0 << 0.05 << 90 << "90:0.951" << within << 90 << none
        << "within tolerance: 0.95 W at 90";
    // 2 P / v = 0.0529 W a step: 9.4 steps down.
    QTest::newRow("one reading: the nominal slope") << 120 << 200 << 4.0 << 0.03 << 170 << "170:4.5"
                                                    << measure << 161 << int(Rule::Nominal) << "";
    QTest::newRow("one reading: a nominal step beyond Max goes to Max")
        << 120 << 200 << 4.0 << 0.03 << 195 << "195:2.0" << measure << 200 << int(Rule::Limit)
        << "";
    QTest::newRow("one reading without power: bisection")
        << 0 << 120 << 1.0 << 0.05 << 90 << "90:0" << measure << 105 << int(Rule::Bisection) << "";
    QTest::newRow("one reading at value 0: bisection")
        << 0 << 120 << 1.0 << 0.05 << 0 << "0:0" << measure << 60 << int(Rule::Bisection) << "";
    // Slope 0.0889 W a step through the last two readings.
    QTest::newRow("two readings: the secant")
        << 120 << 200 << 4.0 << 0.03 << 170 << "170:4.5 161:3.7" << measure << 164
        << int(Rule::Secant) << "";
    QTest::newRow("the secant uses the last two readings")
        << 120 << 200 << 4.0 << 0.03 << 150 << "150:2.5 170:4.5 161:3.7" << measure << 164
        << int(Rule::Secant) << "";
    QTest::newRow("a secant that rounds onto a measured end steps past it")
        << 120 << 200 << 4.0 << 0.002 << 170 << "170:4.5 162:3.99" << measure << 163
        << int(Rule::Secant) << "";
    QTest::newRow("a secant beyond a measured end: bisection")
        << 120 << 200 << 4.0 << 0.03 << 200 << "200:5.0 120:2.0 125:2.01" << measure << 162
        << int(Rule::Bisection) << "";
    QTest::newRow("a falling slope (noise): bisection")
        << 120 << 200 << 4.0 << 0.03 << 150 << "150:3.5 180:4.6 170:4.7" << measure << 160
        << int(Rule::Bisection) << "";
    QTest::newRow("a flat slope: bisection")
        << 120 << 200 << 4.0 << 0.03 << 150 << "150:3.5 160:3.5" << measure << 180
        << int(Rule::Bisection) << "";
    QTest::newRow("a secant beyond Max not yet measured: Max")
        << 120 << 200 << 4.0 << 0.03 << 150 << "150:3.0 170:3.3" << measure << 200
        << int(Rule::Limit) << "";
    QTest::newRow("a secant below Min not yet measured: Min")
        << 120 << 200 << 2.0 << 0.03 << 170 << "170:4.0 160:3.8" << measure << 120
        << int(Rule::Limit) << "";
    QTest::newRow("target above reach: not reachable at Max")
        << 120 << 200 << 4.0 << 0.03 << 170 << "170:3.3 200:3.71" << unreachable << 200 << none
        << "target not reachable: best 3.71 W at 200 = Max";
    QTest::newRow("target below reach: not reachable at Min")
        << 120 << 200 << 1.0 << 0.05 << 130 << "130:2.4 120:2.2" << unreachable << 120 << none
        << "target not reachable: best 2.20 W at 120 = Min";
    QTest::newRow("no integer value between two readings")
        << 120 << 200 << 4.0 << 0.005 << 162 << "162:3.96 163:4.05" << noBetter << 162 << none
        << "no value within tolerance: best 3.96 W at 162";
    QTest::newRow("readings that contradict each other")
        << 120 << 200 << 4.0 << 0.03 << 160 << "160:4.25 166:3.7" << noBetter << 160 << none
        << "no value within tolerance: best 4.25 W at 160";
    QTest::newRow("out of readings: the best so far")
        << 120 << 200 << 4.0 << 0.01 << 150 << "150:3.0 190:5.0 170:4.5 160:3.8 165:4.2" << noBetter
        << 160 << none << "no value within tolerance after 5 readings: best 3.80 W at 160";
    QTest::newRow("Min equals Max: the one value, then the end")
        << 150 << 150 << 4.0 << 0.03 << 170 << "150:3.0" << unreachable << 150 << none
        << "target not reachable: best 3.00 W at 150 = Max";
}

void TestPowerSearch::nextStep() {
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(double, target);
    QFETCH(double, tolerance);
    QFETCH(int, start);
    QFETCH(QString, readings);
    QFETCH(int, outcome);
    QFETCH(int, value);
    QFETCH(int, rule);
    QFETCH(QString, text);
    const Goal goal{target, tolerance, min, max, 5};
    const Step step = next(goal, samplesOf(readings), start);
    QCOMPARE(int(step.outcome), outcome);
    QCOMPARE(step.value, value);
    QCOMPARE(int(step.rule), rule);
    QCOMPARE(step.text, text);
}

void TestPowerSearch::bracketFromReadings_data() {
    QTest::addColumn<QString>("readings");
    QTest::addColumn<int>("low");
    QTest::addColumn<bool>("lowMeasured");
    QTest::addColumn<int>("high");
    QTest::addColumn<bool>("highMeasured");
    QTest::newRow("none: Min..Max") << "" << 120 << false << 200 << false;
    QTest::newRow("one below") << "150:3" << 150 << true << 200 << false;
    QTest::newRow("one above") << "180:5" << 120 << false << 180 << true;
    QTest::newRow("largest below, smallest above")
        << "140:2.5 190:5 150:3 180:4.6" << 150 << true << 180 << true;
    QTest::newRow("a later, wider reading does not widen it")
        << "150:3 180:4.6 140:2.5 190:5" << 150 << true << 180 << true;
    QTest::newRow("readings within tolerance are no end")
        << "150:3 165:4.05" << 150 << true << 200 << false;
}

void TestPowerSearch::bracketFromReadings() {
    QFETCH(QString, readings);
    QFETCH(int, low);
    QFETCH(bool, lowMeasured);
    QFETCH(int, high);
    QFETCH(bool, highMeasured);
    const Bracket b = bracket({4.0, 0.03, 120, 200, 12}, samplesOf(readings));
    QCOMPARE(b.low, low);
    QCOMPARE(b.lowMeasured, lowMeasured);
    QCOMPARE(b.high, high);
    QCOMPARE(b.highMeasured, highMeasured);
}

void TestPowerSearch::searchesTheModel_data() {
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<bool>("high");
    QTest::addColumn<double>("target");
    QTest::addColumn<int>("start");
    // The simulated radio's limits: high 200..120 at 400 MHz to 180..100 at
    // 450 MHz; low from 0 to the high Min.
    for (quint32 seed : {1u, 2u, 7u, 99u})
        for (int f = 0; f < 4; ++f) {
            QTest::addRow("seed %u f%d high 4 W", seed, f) << seed << f << true << 4.0 << 176;
            QTest::addRow("seed %u f%d low 1 W", seed, f) << seed << f << false << 1.0 << 96;
            QTest::addRow("seed %u f%d high 3.5 W from Min", seed, f)
                << seed << f << true << 3.5 << 0;
            QTest::addRow("seed %u f%d low 0.5 W from 0", seed, f)
                << seed << f << false << 0.5 << 0;
            QTest::addRow("seed %u f%d high 6 W, out of reach", seed, f)
                << seed << f << true << 6.0 << 176;
        }
}

// Against the transmitter model without noise: the value never leaves the
// limits, is never measured twice, the bracket never widens, and the search
// ends within tolerance where a value within tolerance exists, else at Max.
void TestPowerSearch::searchesTheModel() {
    QFETCH(quint32, seed);
    QFETCH(int, frequency);
    QFETCH(bool, high);
    QFETCH(double, target);
    QFETCH(int, start);
    const qint64 hz =
        std::array<qint64, 4>{400'000'000, 410'000'000, 430'000'000, 450'000'000}[frequency];
    // The simulated radio's limits, interpolated between 400 and 450 MHz.
    const int highMax = std::array<int, 4>{200, 196, 188, 180}[frequency];
    const int highMin = std::array<int, 4>{120, 116, 108, 100}[frequency];
    const int min = high ? highMin : 0;
    const int max = high ? highMax : highMin;
    const Goal goal{target, high ? 0.03 : 0.05, min, max, 12};
    const SimTransmitter tx(seed);
    auto power = [&](int v) { return tx.steadyWatts(frequency, hz, v); };
    const Search s = search(goal, start, power);
    QVERIFY2(s.fault.isEmpty(), qPrintable(s.fault));
    bool reachable = false;
    for (int v = min; v <= max; ++v)
        reachable = reachable || goal.within(power(v));
    const Step end = s.steps.constLast();
    if (reachable) {
        QVERIFY2(end.outcome == Outcome::Within, qPrintable(end.text));
        QVERIFY(goal.within(power(end.value)));
    } else if (power(max) < goal.lowWatts()) {
        QCOMPARE(int(end.outcome), int(Outcome::NotReachable));
        QCOMPARE(end.value, max);
        QVERIFY2(end.text.startsWith(QLatin1String("target not reachable: best ")) &&
                     end.text.endsWith(QStringLiteral(" at %1 = Max").arg(max)),
                 qPrintable(end.text));
    } else {
        QCOMPARE(int(end.outcome), int(Outcome::NoBetter));
    }
}

void TestPowerSearch::noisyReadings_data() {
    QTest::addColumn<double>("noise"); // +- fraction of each reading
    QTest::addColumn<quint32>("seed");
    for (double noise : {0.005, 0.01, 0.02})
        for (quint32 seed : {3u, 5u, 11u})
            QTest::addRow("+-%.1f %% seed %u", noise * 100, seed) << noise << seed;
}

// Noisy readings may cross over; the rule still never leaves the limits,
// never widens the bracket, always ends, and keeps a value whose true power
// is near the target.
void TestPowerSearch::noisyReadings() {
    QFETCH(double, noise);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const SimTransmitter tx(seed);
    for (int f = 0; f < 4; ++f) {
        const qint64 hz = 400'000'000 + 10'000'000LL * f;
        for (bool high : {true, false}) {
            const Goal goal{high ? 4.0 : 1.0, high ? 0.03 : 0.05, high ? 110 : 0, high ? 180 : 110,
                            12};
            auto power = [&](int v) {
                return tx.steadyWatts(f, hz, v) * (1 + noise * (2 * random.generateDouble() - 1));
            };
            const Search s = search(goal, high ? 176 : 96, power);
            QVERIFY2(s.fault.isEmpty(), qPrintable(s.fault));
            QVERIFY(s.samples.size() <= goal.maxReadings);
            const Step end = s.steps.constLast();
            const double truth = tx.steadyWatts(f, hz, end.value);
            // Within the tolerance widened by the noise.
            QVERIFY2(std::abs(truth / goal.targetWatts - 1) <= goal.tolerance + 2 * noise,
                     qPrintable(QStringLiteral("%1: %2 W true").arg(end.text).arg(truth)));
        }
    }
}

// The goal of the rule: few readings per row. The model's rows (several
// units, both power levels, every frequency) from the radio's usual values.
void TestPowerSearch::readingsPerRow() {
    QList<int> counts;
    for (quint32 seed = 1; seed <= 10; ++seed) {
        const SimTransmitter tx(seed);
        for (int f = 0; f < 4; ++f) {
            const qint64 hz = 400'000'000 + 10'000'000LL * f;
            const Goal highGoal{4.0, 0.03, 110, 180, 12};
            const Goal lowGoal{1.0, 0.05, 0, 110, 12};
            for (const auto& [goal, start] : {std::pair{highGoal, 176}, std::pair{lowGoal, 96}}) {
                const Search s =
                    search(goal, start, [&](int v) { return tx.steadyWatts(f, hz, v); });
                QVERIFY(s.fault.isEmpty());
                QCOMPARE(int(s.steps.constLast().outcome), int(Outcome::Within));
                counts.append(int(s.samples.size()));
            }
        }
    }
    std::sort(counts.begin(), counts.end());
    const int median = counts.at(counts.size() / 2);
    QVERIFY2(median <= 4, qPrintable(QStringLiteral("median %1 readings").arg(median)));
}

QTEST_GUILESS_MAIN(TestPowerSearch)
#include "tst_powersearch.moc"
