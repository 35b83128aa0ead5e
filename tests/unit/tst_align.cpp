// The automatic TX power alignment in this process: a tuning session on the
// simulated radio, the simulated meter measuring it, the run driving both
// through the session's command queue. Whole runs on several units, noisy
// readings, a target out of reach, and the safety table: every way a run can
// end releases the transmitter (the radio's own frame log says so) and leaves
// the working values as they were.

#include "core/align/sessionrig.h"
#include "core/align/txpoweralignment.h"
#include "core/instruments/meterprofile.h"
#include "core/instruments/powermeter.h"
#include "link/frames.h"
#include "simmeter.h"
#include "simmetertransport.h"
#include "simtransmitter.h"
#include "support/sessionfixture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <memory>

using txpower::Battery;
using txpower::Level;
using txpower::Row;

namespace {

/// The generic meter profile with a settling time the simulated
/// transmitter's 40 ms time constant allows (within 0.7 %).
MeterProfile testProfile() {
    const auto profile = MeterProfile::parse("configure = UNIT:POW W\n"
                                             "configure = SENS:AVER:COUN 4\n"
                                             "configure = SENS:AVER:STAT ON\n"
                                             "frequency = SENS:FREQ {hz}\n"
                                             "measure = READ?\n"
                                             "settle_ms = 200\n",
                                             QStringLiteral("test"), QStringLiteral("test.ini"));
    Q_ASSERT(profile);
    return *profile;
}

TargetProfile targets(const QByteArray& text) {
    QString error;
    const auto profile =
        TargetProfile::parse(text, QStringLiteral("t"), QStringLiteral("t.ini"), &error);
    if (!profile)
        qFatal("%s", qPrintable(error));
    return *profile;
}

/// The radio transmits only between a transmit request and the next receive
/// request or exit; every transmit request of a row is released before the
/// next one. Empty when the log keeps to it, else what broke it.
QString releasedThroughout(const QStringList& frames) {
    bool keyed = false;
    for (int i = 0; i < frames.size(); ++i) {
        const QString& f = frames[i];
        if (f.startsWith(QLatin1String("3B"))) {
            if (keyed)
                return QStringLiteral("frame %1: keyed again before a release").arg(i);
            keyed = true;
        } else if (f.startsWith(QLatin1String("3D")) || f.startsWith(QLatin1String("2D"))) {
            keyed = false;
        }
    }
    return keyed ? QStringLiteral("still keyed at the end") : QString();
}

/// After a stop at frame `from`: the receive request is the first frame the
/// radio gets, and no transmit request follows.
QString releasedFirst(const QStringList& frames, int from) {
    if (from >= frames.size())
        return QStringLiteral("no frame after the stop");
    if (!frames[from].startsWith(QLatin1String("3D02")))
        return QStringLiteral("first frame after the stop: %1").arg(frames[from]);
    for (int i = from; i < frames.size(); ++i)
        if (frames[i].startsWith(QLatin1String("3B")))
            return QStringLiteral("transmit request after the stop: %1").arg(frames[i]);
    return {};
}

int count(const QStringList& frames, const QString& prefix) {
    int n = 0;
    for (const QString& f : frames)
        n += f.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace

/// A session on the simulated radio with the simulated meter, a rig over the
/// session and an alignment.
struct AlignFixture {
    AlignFixture() {
        simMeter = std::make_unique<SimMeter>(f.radio.get());
        meter = std::make_unique<PowerMeter>();
        meter->setSimulatedFactory([this] { return new SimMeterTransport(simMeter.get()); });
        meter->setAddress(MeterAddress::parse(QStringLiteral("sim")));
        meter->setProfile(testProfile());
        rig = std::make_unique<SessionTxPowerRig>(f.session.get());
        align = std::make_unique<TxPowerAlignment>(rig.get(), meter.get());
        AlignSettings s;
        s.pauseMs = 20;
        s.commandTimeoutMs = 2000;
        align->setSettings(s);
        align->setTargets(targetprofiles::builtInDefault());
    }
    ~AlignFixture() {
        align.reset();
        rig.reset();
        meter.reset();
        simMeter.reset();
    }

    bool start(quint32 seed = 1) {
        f.radio->setUnitSeed(seed);
        if (!f.start())
            return false;
        startImage = f.session->data().bytTuneWork;
        defaultImage = f.session->data().bytTuneDef;
        eeprom = f.radio->eeprom();
        return true;
    }
    /// Starts `rows` and waits for the end of the run.
    bool run(const QList<Row>& rows, int timeoutMs = 60000) {
        QSignalSpy finished(align.get(), &TxPowerAlignment::finished);
        if (!align->start(rows))
            return false;
        return finished.wait(timeoutMs);
    }
    /// The true power of `row` at `value` on this unit.
    double truth(const Row& row, int value) const {
        return f.radio->transmitter().steadyWatts(
            row.frequency, f.session->data().curTestFreq[row.frequency], value);
    }
    int work(const Row& row) const { return f.session->data().bytTuneWork[row.imageIndex()]; }
    QStringList frames() const { return f.radio->receivedFrames(); }

    SessionFixture f;
    std::unique_ptr<SimMeter> simMeter;
    std::unique_ptr<PowerMeter> meter;
    std::unique_ptr<SessionTxPowerRig> rig;
    std::unique_ptr<TxPowerAlignment> align;
    TuneData::Image startImage{};
    TuneData::Image defaultImage{};
    QByteArray eeprom;
};

class TestAlign : public QObject {
    Q_OBJECT
private slots:
    void fullAlignment_data();
    void fullAlignment();
    void targetOutOfReach();
    void noisyReadings_data();
    void noisyReadings();
    void rowsOneByOne();
    void keyDownLimit();
    void receiveRequestGoesFirst();
    void safety_data();
    void safety();
    void startIsRefused();
    void historyNote();
};

void TestAlign::fullAlignment_data() {
    QTest::addColumn<quint32>("seed");
    QTest::newRow("unit 1") << 1u;
    QTest::newRow("unit 5") << 5u;
    QTest::newRow("unit 9") << 9u;
}

// All sixteen rows of a unit: each ends within tolerance (the reading and the
// transmitter's true power), within its limits; the working image holds the
// results; nothing is committed; the radio was released after every row.
void TestAlign::fullAlignment() {
    QFETCH(quint32, seed);
    AlignFixture a;
    QVERIFY(a.start(seed));
    a.f.radio->clearLog();
    QList<RowResult> finishedRows;
    QObject::connect(a.align.get(), &TxPowerAlignment::rowFinished,
                     [&finishedRows](const RowResult& r) { finishedRows.append(r); });
    // When the run says it has finished, the radio has acknowledged its
    // release: a session ended right then loses nothing.
    bool keyedAtEnd = true;
    QObject::connect(a.align.get(), &TxPowerAlignment::finished,
                     [&] { keyedAtEnd = a.f.radio->transmitting() || !a.rig->idle(); });
    QVERIFY(a.run(txpower::allRows()));
    QVERIFY(!keyedAtEnd);
    const AlignOutcome outcome = a.align->outcome();
    QVERIFY2(outcome.allWithin(), qPrintable(outcome.text()));
    QCOMPARE(outcome.text(), QStringLiteral("All 16 rows are within tolerance."));
    QCOMPARE(a.align->results().size(), 16);
    QCOMPARE(finishedRows.size(), 16);
    for (const RowResult& r : a.align->results()) {
        const QString what = r.row.name() + QStringLiteral(": ") + r.message;
        QVERIFY2(r.withinTolerance(), qPrintable(what));
        QVERIFY2(r.value >= r.min && r.value <= r.max, qPrintable(what));
        QCOMPARE(a.work(r.row), r.value);
        QVERIFY2(std::abs(a.truth(r.row, r.value) / r.target.watts - 1) <=
                     r.target.tolerance + 0.01,
                 qPrintable(what));
        QVERIFY(!r.samples.isEmpty() && r.samples.size() <= 12);
        QCOMPARE(r.samples.constLast().value, r.value);
        QCOMPARE(r.startValue, int(a.startImage[r.row.imageIndex()]));
    }
    // Nothing committed: the default image and the radio's EEPROM are untouched.
    QCOMPARE(a.f.session->data().bytTuneDef, a.defaultImage);
    QCOMPARE(a.f.radio->eeprom(), a.eeprom);
    // One key-up per row, each released before the next, released at the end.
    const QStringList frames = a.frames();
    QCOMPARE(count(frames, QStringLiteral("3B")), 16);
    const QString released = releasedThroughout(frames);
    QVERIFY2(released.isEmpty(), qPrintable(released));
    QVERIFY(!a.f.radio->transmitting());
    QVERIFY(a.f.session->blnQueueRun());
    // The radio previews the battery type aligned last.
    for (const Row& row : txpower::rowsOf(Battery::Alkaline))
        QCOMPARE(a.f.radio->liveSoftpot(frames::kOpTxPower, row.liveNumber()), a.work(row));
}

// A target above what the transmitter gives: the row ends at Max with its
// best reading, said as such, and the next row goes on.
void TestAlign::targetOutOfReach() {
    AlignFixture a;
    a.align->setTargets(targets("high = 6.0 W ±3 %\nlow = 1.0 W ±5 %\n"));
    QVERIFY(a.start(3));
    const QList<Row> rows{{Battery::Nimh, Level::High, 0}, {Battery::Nimh, Level::Low, 0}};
    QVERIFY(a.run(rows));
    const QList<RowResult>& results = a.align->results();
    QCOMPARE(results.size(), 2);
    const RowResult& high = results[0];
    QCOMPARE(int(high.status), int(RowResult::Status::NotReachable));
    QCOMPARE(high.value, high.max);
    QCOMPARE(a.work(high.row), high.max);
    QVERIFY2(high.message.startsWith(QLatin1String("target not reachable: best ")) &&
                 high.message.endsWith(QStringLiteral(" W at %1 = Max").arg(high.max)),
             qPrintable(high.message));
    QVERIFY(high.watts < 6.0 * 0.97);
    QCOMPARE(int(results[1].status), int(RowResult::Status::Within));
    QVERIFY(!a.align->outcome().allWithin());
    QCOMPARE(a.align->outcome().text(), QStringLiteral("1 of 2 rows are not within tolerance."));
    QVERIFY(!a.f.radio->transmitting());
    QVERIFY(releasedThroughout(a.frames()).isEmpty());
}

void TestAlign::noisyReadings_data() {
    QTest::addColumn<double>("noise");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("+-1 %, unit 2") << 0.01 << 2u;
    QTest::newRow("+-2 %, unit 4") << 0.02 << 4u;
}

// Readings that scatter: every row still ends (within tolerance, or with its
// best value), inside its limits, with a true power near the target.
void TestAlign::noisyReadings() {
    QFETCH(double, noise);
    QFETCH(quint32, seed);
    AlignFixture a;
    a.simMeter->setNoise(noise);
    QVERIFY(a.start(seed));
    QVERIFY(a.run(txpower::rowsOf(Battery::Nimh)));
    QVERIFY(!a.align->outcome().stopped);
    for (const RowResult& r : a.align->results()) {
        const QString what = r.row.name() + QStringLiteral(": ") + r.message;
        QVERIFY2(r.status == RowResult::Status::Within || r.status == RowResult::Status::NoBetter,
                 qPrintable(what));
        QVERIFY(r.value >= r.min && r.value <= r.max);
        QCOMPARE(a.work(r.row), r.value);
        // The averaging of the profile divides the noise by two.
        QVERIFY2(std::abs(a.truth(r.row, r.value) / r.target.watts - 1) <=
                     r.target.tolerance + noise + 0.01,
                 qPrintable(what));
    }
    QVERIFY(!a.f.radio->transmitting());
    QVERIFY(releasedThroughout(a.frames()).isEmpty());
}

// The order of a row on the wire: its live set, then the transmit request on
// its channel and power level; the steps are live sets under the row's key;
// the receive request on its channel releases it; a final live set follows
// only when the best value is not the last one measured.
void TestAlign::rowsOneByOne() {
    AlignFixture a;
    QVERIFY(a.start(2));
    a.f.radio->clearLog();
    const Row row{Battery::Alkaline, Level::Low, 2};
    QList<int> readings;
    QObject::connect(a.align.get(), &TxPowerAlignment::readingTaken,
                     [&readings](const Row&, int value, double) { readings.append(value); });
    QVERIFY(a.run({row}));
    const QStringList frames = a.frames();
    const int start = a.startImage[row.imageIndex()];
    QCOMPARE(frames.value(0), frames::softpot(frames::kOpTxPower, 14, start));
    QCOMPARE(frames.value(1), frames::transmit(2, 1));
    QStringList expected{frames::softpot(frames::kOpTxPower, 14, start), frames::transmit(2, 1)};
    for (int i = 1; i < readings.size(); ++i)
        expected << frames::softpot(frames::kOpTxPower, 14, readings[i]);
    expected << frames::channel(2, 1);
    QCOMPARE(frames, expected);
    QCOMPARE(a.f.radio->channel(), 2);
    QVERIFY(!a.f.radio->transmitting());
}

// A row keyed longer than the limit is released at once and ends with its
// best reading; the run goes on with the next row.
void TestAlign::keyDownLimit() {
    AlignFixture a;
    AlignSettings s = a.align->settings();
    s.keyDownLimitMs = 300; // the settling time is 200 ms: one reading fits
    a.align->setSettings(s);
    a.align->setTargets(targets("high = 3.0 W ±1 %\nlow = 1.0 W ±5 %\n"));
    QVERIFY(a.start(1));
    a.f.radio->clearLog();
    int releasedAt = -1;
    QObject::connect(a.align.get(), &TxPowerAlignment::readingTaken, [&] {
        // The limit strikes during the next step's wait.
        if (releasedAt < 0)
            releasedAt = int(a.frames().size());
    });
    const QList<Row> rows{{Battery::Nimh, Level::High, 1}, {Battery::Nimh, Level::High, 2}};
    QVERIFY(a.run(rows));
    const RowResult first = a.align->results().value(0);
    QCOMPARE(int(first.status), int(RowResult::Status::KeyDownLimit));
    QVERIFY2(first.message.startsWith(QLatin1String("key-down limit of 0.3 s reached: best ")),
             qPrintable(first.message));
    QCOMPARE(first.samples.size(), 1);
    QCOMPARE(first.value, first.samples[0].value);
    QCOMPARE(a.work(first.row), first.value);
    QCOMPARE(a.align->results().size(), 2);
    QVERIFY(!a.align->outcome().stopped);
    // After the reading, at most the step's live set went out before the release.
    const QStringList frames = a.frames();
    const int release = int(frames.indexOf(frames::channel(3, 1)));
    QVERIFY(release >= releasedAt && release <= releasedAt + 1);
    QVERIFY(releasedThroughout(frames).isEmpty());
    QVERIFY(!a.f.radio->transmitting());
}

// The release itself: with a live set and a transmit request still waiting
// (the dispatcher busy with another frame), the receive request goes before
// the live set, and the transmit request is dropped, never sent.
void TestAlign::receiveRequestGoesFirst() {
    SessionFixture f;
    QVERIFY(f.start());
    SessionTxPowerRig rig(f.session.get());
    const Row row{Battery::Nimh, Level::High, 1};
    f.radio->faults().answerDelayMs = 100; // the first frame stays on the wire a while
    f.radio->clearLog();
    f.session->funcQueueCommand(queuekey::kMonitor, frames::monitor(false));
    QTRY_VERIFY(f.session->dispatcher().sending()); // on the wire
    rig.selectRow(row);
    rig.key();
    QCOMPARE(f.session->queue().count(), 2);
    rig.release();
    QCOMPARE(f.session->queue().intCmdKey()[0], qint16(queuekey::kChannel));
    QCOMPARE(f.session->queue().intCmdKey()[1], qint16(row.key()));
    QCOMPARE(f.session->queue().count(), 2);
    QTRY_VERIFY(rig.idle());
    const int value = f.session->data().bytTuneWork[row.imageIndex()];
    QCOMPARE(f.radio->receivedFrames(),
             (QStringList{frames::monitor(false), frames::channel(3, 1),
                          frames::softpot(frames::kOpTxPower, 5, value)}));
    // A waiting live set of the other battery type on the same live number
    // is dropped for this one, so that this one wins.
    f.radio->faults().answerDelayMs = 100;
    f.radio->clearLog();
    f.session->funcQueueCommand(queuekey::kMonitor, frames::monitor(false));
    QTRY_VERIFY(f.session->dispatcher().sending());
    f.session->funcQueueCommand(Row{Battery::Alkaline, Level::High, 1}.key(),
                                frames::softpot(frames::kOpTxPower, 5, 1));
    rig.setValue(row, 150);
    QTRY_VERIFY(rig.idle());
    QCOMPARE(f.radio->receivedFrames(),
             (QStringList{frames::monitor(false), frames::softpot(frames::kOpTxPower, 5, 150)}));
}

void TestAlign::safety_data() {
    QTest::addColumn<QString>("when");   // phase of the second row, or a signal
    QTest::addColumn<QString>("action"); // what stops the run
    QTest::addColumn<QString>("reason"); // the outcome's reason; empty: the run is gone
    QTest::addColumn<QString>("where");  // second: in the second row; afterFirst: in the pause
    QTest::addColumn<bool>("receiveFirst");

    const QString user = QStringLiteral("Stopped by the technician.");
    const QString ended = QStringLiteral("The tuning session ended.");
    QTest::newRow("stop while the radio acknowledges") << "Commanding"
                                                       << "stop" << user << "second" << true;
    QTest::newRow("stop while settling") << "Settling"
                                         << "stop" << user << "second" << true;
    QTest::newRow("stop while reading") << "Reading"
                                        << "stop" << user << "second" << true;
    QTest::newRow("stop in the pause between rows") << "Pausing"
                                                    << "stop" << user << "afterFirst" << true;
    QTest::newRow("stop from the row's start") << "rowStarted"
                                               << "stop" << user << "second" << true;
    QTest::newRow("stop from a reading") << "readingTaken"
                                         << "stop" << user << "second" << true;
    QTest::newRow("stop from a row's end") << "rowFinished"
                                           << "stop" << user << "afterFirst" << true;
    QTest::newRow("Tuning Exit mid-row") << "Settling"
                                         << "exit" << ended << "second" << true;
    QTest::newRow("main window closing mid-row") << "Reading"
                                                 << "shutdown" << ended << "second" << true;
    QTest::newRow("the meter dies mid-row")
        << "Settling"
        << "meterDies"
        << "The connection to the power meter at sim was lost while waiting for the answer to "
           "READ?: the simulated meter was switched off."
        << "second" << true;
    QTest::newRow("the meter is closed mid-reading") << "Reading"
                                                     << "meterClosed"
                                                     << "The power meter was closed."
                                                     << "second" << true;
    // The session gives up on the radio: it takes no more frames, and its
    // exit frame releases the transmitter.
    QTest::newRow("the radio refuses the commands mid-row")
        << "Settling"
        << "radioError" << ended << "any" << false;
    QTest::newRow("the run is destroyed mid-row") << "Settling"
                                                  << "destroyRun"
                                                  << ""
                                                  << "second" << true;
    QTest::newRow("the rig is destroyed mid-row") << "Settling"
                                                  << "destroyRig"
                                                  << "The connection to the radio was closed."
                                                  << "second" << true;
}

// Every way a run can end early: the run stops at once, the receive request
// is the next frame the radio gets (the transmit request never again), the
// radio ends up released, the working values stay as they were (the rows
// before aligned, the row in progress at its last value, the rest untouched),
// and nothing is committed.
void TestAlign::safety() {
    QFETCH(QString, when);
    QFETCH(QString, action);
    QFETCH(QString, reason);
    QFETCH(QString, where);
    QFETCH(bool, receiveFirst);
    auto a = std::make_unique<AlignFixture>();
    QVERIFY(a->start(6));
    if (when == QLatin1String("Commanding"))
        a->f.radio->faults().answerDelayMs = 60; // acknowledgements take a while
    if (action == QLatin1String("radioError")) {
        // Live sets go unanswered from now on: after two attempts the
        // technician is asked, cancels, and the session gives up.
        a->f.prompts.answers = {Prompts::Answer::Cancel};
    }
    const QList<Row> rows{{Battery::Nimh, Level::High, 0},
                          {Battery::Nimh, Level::High, 1},
                          {Battery::Nimh, Level::High, 2}};
    const Row second = rows[1];
    QSignalSpy finished(a->align.get(), &TxPowerAlignment::finished);
    int stopFrame = -1;
    // Where the session still takes frames, the radio has acknowledged the
    // release when the run says it has finished.
    bool releasedAtEnd = false;
    QObject::connect(a->align.get(), &TxPowerAlignment::finished, [&] {
        releasedAtEnd = !a->f.radio->transmitting() &&
                        a->frames().mid(stopFrame).join(' ').contains(QLatin1String("3D02"));
    });
    int rowIndex = -1;
    bool acted = false;
    int valueAtStop = -1;

    auto act = [&] {
        if (acted)
            return;
        acted = true;
        stopFrame = int(a->frames().size());
        valueAtStop = a->work(second);
        if (action == QLatin1String("stop")) {
            a->align->stop();
        } else if (action == QLatin1String("exit")) {
            a->f.session->subTuningExit();
        } else if (action == QLatin1String("shutdown")) {
            a->f.session->closeForShutdown();
        } else if (action == QLatin1String("meterDies")) {
            a->simMeter->dieAfterReadings(a->simMeter->readingCount());
        } else if (action == QLatin1String("meterClosed")) {
            a->meter.reset();
        } else if (action == QLatin1String("radioError")) {
            a->f.radio->faults().nakOpcodes = {frames::kOpTxPower, frames::kOpChannel,
                                               frames::kOpTransmit};
        } else if (action == QLatin1String("destroyRun")) {
            a->align.reset();
        } else if (action == QLatin1String("destroyRig")) {
            a->rig.reset();
        }
    };
    // Acted on in the second row (or after the first row's end): from the
    // event loop while the run waits in the phase, or from the signal's slot.
    auto later = [&](int ms) { QTimer::singleShot(ms, a->f.session.get(), act); };
    QObject::connect(a->align.get(), &TxPowerAlignment::rowStarted, [&](const Row&, int index) {
        rowIndex = index;
        if (when == QLatin1String("rowStarted") && index == 1)
            act();
    });
    QObject::connect(a->align.get(), &TxPowerAlignment::readingTaken, [&] {
        if (when == QLatin1String("readingTaken") && rowIndex == 1)
            act();
    });
    QObject::connect(a->align.get(), &TxPowerAlignment::rowFinished, [&] {
        if (when == QLatin1String("rowFinished") && rowIndex == 0)
            act();
    });
    QObject::connect(
        a->align.get(), &TxPowerAlignment::phaseChanged, [&](TxPowerAlignment::Phase phase) {
            const bool inSecond = rowIndex == 1;
            using P = TxPowerAlignment::Phase;
            if (when == QLatin1String("Commanding") && inSecond && phase == P::Commanding)
                later(20);
            else if (when == QLatin1String("Settling") && inSecond && phase == P::Settling)
                later(50);
            else if (when == QLatin1String("Reading") && inSecond && phase == P::Reading)
                later(2);
            else if (when == QLatin1String("Pausing") && rowIndex == 0 && phase == P::Pausing)
                later(5);
        });
    AlignSettings s = a->align->settings();
    s.pauseMs = 100;
    a->align->setSettings(s);
    QVERIFY(a->align->start(rows));
    QTRY_VERIFY_WITH_TIMEOUT(acted, 30000);
    if (a->align && !reason.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    // The radio is released, and by the receive request first where the
    // session still takes frames.
    QTRY_VERIFY_WITH_TIMEOUT(!a->f.radio->transmitting(), 5000);
    QTest::qWait(100); // anything that would still go out
    const QStringList frames = a->frames();
    const QString log = QStringLiteral("\n") + frames.join(QLatin1Char('\n'));
    if (receiveFirst) {
        const QString first = releasedFirst(frames, stopFrame);
        QVERIFY2(first.isEmpty(), qPrintable(first + log));
    }
    QVERIFY2(frames.mid(stopFrame).filter(QRegularExpression(QStringLiteral("^3B"))).isEmpty(),
             qPrintable(log));
    const QString throughout = releasedThroughout(frames);
    QVERIFY2(throughout.isEmpty(), qPrintable(throughout + log));

    if (a->align) {
        QVERIFY(!a->align->running());
        QCOMPARE(finished.size(), 1);
        if (receiveFirst)
            QVERIFY(releasedAtEnd);
        const AlignOutcome outcome = a->align->outcome();
        QVERIFY(outcome.stopped);
        QCOMPARE(outcome.reason, reason);
        const QString text = outcome.text();
        QVERIFY2(text.endsWith(reason + QStringLiteral(" Nothing was committed; the working "
                                                       "values stay as they are.")),
                 qPrintable(text));
        QCOMPARE(a->align->results().constFirst().status, RowResult::Status::Within);
        if (where == QLatin1String("afterFirst")) {
            QVERIFY(!outcome.stoppedRow);
            QCOMPARE(outcome.stoppedAfter, std::optional<Row>(rows[0]));
            QVERIFY2(text.startsWith(QStringLiteral("Stopped after nimh-high-1: ")),
                     qPrintable(text));
        } else if (where == QLatin1String("second")) {
            QCOMPARE(outcome.stoppedRow, std::optional<Row>(second));
            QCOMPARE(outcome.stoppedValue, a->work(second));
            QVERIFY2(
                text.startsWith(
                    QStringLiteral("Stopped at nimh-high-2 (value %1): ").arg(a->work(second))),
                qPrintable(text));
            QCOMPARE(a->align->results().constLast().status, RowResult::Status::Stopped);
            QCOMPARE(a->align->results().size(), 2);
        }
    }
    // The working values: the row in progress kept the value it had when the
    // run stopped; the row after it was never touched. Nothing is committed.
    if (where != QLatin1String("any")) {
        QCOMPARE(a->work(second), valueAtStop);
        QCOMPARE(a->work(rows[2]), int(a->startImage[rows[2].imageIndex()]));
    }
    QCOMPARE(a->f.session->data().bytTuneDef, a->defaultImage);
    QCOMPARE(a->f.radio->eeprom().mid(44, 16), a->eeprom.mid(44, 16));
}

void TestAlign::startIsRefused() {
    AlignFixture a;
    // No session yet.
    QVERIFY(!a.align->start(txpower::allRows()));
    QVERIFY(a.start());
    QVERIFY(!a.align->start({}));
    QVERIFY(a.align->start({{Battery::Nimh, Level::Low, 3}}));
    // A second start while running does nothing.
    QVERIFY(!a.align->start(txpower::allRows()));
    QSignalSpy finished(a.align.get(), &TxPowerAlignment::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(a.align->results().size(), 1);
    // stop() when nothing runs does nothing, and sends nothing.
    const int frames = int(a.frames().size());
    a.align->stop();
    QTest::qWait(50);
    QCOMPARE(int(a.frames().size()), frames);
    QVERIFY(!a.align->outcome().stopped);
}

// The measured power of each row, for the record of the Program that commits them.
void TestAlign::historyNote() {
    RowResult within;
    within.row = {Battery::Nimh, Level::High, 0};
    within.status = RowResult::Status::Within;
    within.value = 163;
    within.watts = 4.0149;
    within.measured = true;
    RowResult out = within;
    out.row = {Battery::Alkaline, Level::High, 3};
    out.status = RowResult::Status::NotReachable;
    out.value = 180;
    out.watts = 3.71;
    RowResult stopped = within;
    stopped.row = {Battery::Alkaline, Level::Low, 0};
    stopped.status = RowResult::Status::Stopped;
    stopped.measured = false;
    QCOMPARE(TxPowerAlignment::historyNote({within, out, stopped}, QStringLiteral("default")),
             QStringLiteral("Measured by the automatic TX power alignment (targets default): "
                            "nimh-high-1 4.01 W at 163, alkaline-high-4 3.71 W at 180 (not "
                            "reachable)."));
    QCOMPARE(TxPowerAlignment::historyNote({stopped}, QStringLiteral("default")), QString());
}

QTEST_GUILESS_MAIN(TestAlign)
#include "tst_align.moc"
