// The automatic TX power alignment against the simulated radio program
// (paced at 9600 baud on a pseudo-terminal, through the real serial code) and
// its simulated meter on TCP; this process is the tool. For each simulated
// unit all sixteen rows are aligned with the generic meter profile, and the
// figures are set against a lower bound: an oracle that knows each row's
// value needs one reading a row, so
//
//     bound = rows x (settling time + reading time) + wire time of its frames
//
// (a live set, the transmit request and the receive request a row). The
// pause between rows protects the transmitter and is no work of the search:
// it is reported apart, and the ratio is taken without it.
//
//   alignbench [--seeds 1,2,3] [--pause MS] [--baud N] [--markdown FILE]

#include "benchsupport.h"
#include "core/align/sessionrig.h"
#include "core/align/txpoweralignment.h"
#include "core/instruments/meterprofile.h"
#include "core/instruments/powermeter.h"
#include "link/frames.h"
#include "link/serialdevice.h"
#include "core/tuningsession.h"
#include "simprocess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

struct UnitResult {
    quint32 seed = 0;
    int rows = 0;
    int within = 0;
    QList<int> readingsPerRow;
    QList<double> readingMs; // each reading: the request to its value
    double totalMs = 0;
    double pausesMs = 0;
    qint64 wireBytes = 0; // every acknowledged frame: frame, echo and acknowledgement
    int settleMs = 0;
    QString failure;
};

template <typename T> T median(QList<T> values) {
    if (values.isEmpty())
        return T{};
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double wireMs(qint64 bytes, int baud) {
    return baud > 0 ? 1000.0 * double(bytes) * 10.0 / baud : 0.0;
}

/// Frame bytes, echo and acknowledgement of one command frame.
qint64 exchangeBytes(const QString& frame) {
    return 2 * (frame.size() / 2) + 1;
}

QCoro::Task<UnitResult> alignUnit(quint32 seed, int pauseMs, int baud) {
    UnitResult r;
    r.seed = seed;
    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString pty =
        sim.start({QStringLiteral("--meter-port"), QStringLiteral("0"), QStringLiteral("--baud"),
                   QString::number(baud), QStringLiteral("--unit-seed"), QString::number(seed)});
    if (pty.isEmpty()) {
        r.failure = sim.errorText();
        co_return r;
    }
    benchsupport::BenchPrompts prompts;
    TuningSession session(&prompts);
    session.setDeviceFactory([pty] { return new SerialDevice(pty); });
    if (!co_await session.subTuningStart()) {
        r.failure = QStringLiteral("the tuning start failed: %1").arg(prompts.asked.join("; "));
        co_return r;
    }
    PowerMeter meter;
    meter.setAddress(MeterAddress::parse(sim.meterAddress()));
    meter.setProfile(meterprofiles::builtInDefault());
    r.settleMs = meter.settleMs();
    const MeterResult connected = co_await meter.connectMeter();
    if (!connected.ok()) {
        r.failure = connected.message;
        co_await session.subTuningExit();
        co_return r;
    }

    SessionTxPowerRig rig(&session);
    TxPowerAlignment align(&rig, &meter);
    AlignSettings settings;
    settings.pauseMs = pauseMs;
    align.setSettings(settings);
    align.setTargets(targetprofiles::builtInDefault());

    QElapsedTimer clock;
    qint64 readingStart = -1;
    QObject::connect(&session.dispatcher(), &Dispatcher::frameSent,
                     [&r](const QString& frame) { r.wireBytes += exchangeBytes(frame); });
    QObject::connect(&align, &TxPowerAlignment::phaseChanged, [&](TxPowerAlignment::Phase phase) {
        if (phase == TxPowerAlignment::Phase::Reading)
            readingStart = clock.nsecsElapsed();
    });
    QObject::connect(&align, &TxPowerAlignment::readingTaken, [&] {
        if (readingStart >= 0)
            r.readingMs.append(double(clock.nsecsElapsed() - readingStart) / 1e6);
        readingStart = -1;
    });

    const QList<txpower::Row> rows = txpower::allRows();
    auto ended = qCoro(&align, &TxPowerAlignment::finished, std::chrono::minutes(10));
    clock.start();
    align.start(rows);
    const auto outcome = co_await std::move(ended);
    r.totalMs = double(clock.nsecsElapsed()) / 1e6;
    r.pausesMs = double(rows.size() - 1) * pauseMs;
    r.rows = int(rows.size());
    if (!outcome || outcome->stopped)
        r.failure = outcome ? outcome->text() : QStringLiteral("the run did not end");
    else
        r.within = outcome->within;
    for (const RowResult& row : align.results())
        r.readingsPerRow.append(int(row.samples.size()));
    co_await session.subTuningExit();
    co_return r;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZOLTA2"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seedsOption(QStringLiteral("seeds"),
                                         QStringLiteral("Simulated units, comma separated."),
                                         QStringLiteral("LIST"), QStringLiteral("1,2,3,4,5"));
    const QCommandLineOption pauseOption(
        QStringLiteral("pause"), QStringLiteral("Pause between rows in ms (default: the tool's)."),
        QStringLiteral("MS"), QString::number(AlignSettings::kDefaultPauseMs));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
                                        QStringLiteral("The radio's pacing (0: unpaced)."),
                                        QStringLiteral("N"), QStringLiteral("9600"));
    const QCommandLineOption markdownOption(
        QStringLiteral("markdown"), QStringLiteral("Also write the table as Markdown to FILE."),
        QStringLiteral("FILE"));
    parser.addOptions({seedsOption, pauseOption, baudOption, markdownOption});
    parser.process(app);
    QList<quint32> seeds;
    for (const QString& s : parser.value(seedsOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        seeds << s.trimmed().toUInt();
    const int pauseMs = std::max(0, parser.value(pauseOption).toInt());
    const int baud = std::max(0, parser.value(baudOption).toInt());

    QList<UnitResult> results;
    int status = 0;
    auto all = [&]() -> QCoro::Task<void> {
        for (quint32 seed : seeds) {
            results << co_await alignUnit(seed, pauseMs, baud);
            if (!results.constLast().failure.isEmpty()) {
                std::fprintf(stderr, "unit %u: %s\n", seed,
                             qPrintable(results.constLast().failure));
                status = 1;
            }
        }
    };
    QTimer::singleShot(0, &app,
                       [&] { QCoro::connect(all(), &app, [] { QCoreApplication::quit(); }); });
    app.exec();

    // A row of the oracle: its live set, the transmit and the receive request.
    const qint64 oracleRowBytes = exchangeBytes(frames::softpot(frames::kOpTxPower, 4, 0)) +
                                  exchangeBytes(frames::transmit(4, 0)) +
                                  exchangeBytes(frames::channel(4, 1));
    QString table = QStringLiteral(
        "| Unit | Rows within | Readings a row (median / max) | Reading (median) | Total | "
        "Pauses | Total without pauses | Oracle bound | Ratio | Bound for the readings taken | "
        "Ratio |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    QList<int> everyRow;
    for (const UnitResult& r : results) {
        everyRow += r.readingsPerRow;
        const double reading = median(r.readingMs);
        const double work = r.totalMs - r.pausesMs;
        const double oracle =
            r.rows * (r.settleMs + reading) + wireMs(oracleRowBytes * r.rows, baud);
        int readings = 0;
        for (int n : r.readingsPerRow)
            readings += n;
        const double taken = readings * (r.settleMs + reading) + wireMs(r.wireBytes, baud);
        table += QStringLiteral("| %1 | %2 of %3 | %4 / %5 | %6 ms | %7 s | %8 s | %9 s | %10 s | "
                                "%11 | %12 s | %13 |\n")
                     .arg(r.seed)
                     .arg(r.within)
                     .arg(r.rows)
                     .arg(median(r.readingsPerRow))
                     .arg(r.readingsPerRow.isEmpty() ? 0
                                                     : *std::max_element(r.readingsPerRow.cbegin(),
                                                                         r.readingsPerRow.cend()))
                     .arg(reading, 0, 'f', 1)
                     .arg(r.totalMs / 1000, 0, 'f', 2)
                     .arg(r.pausesMs / 1000, 0, 'f', 2)
                     .arg(work / 1000, 0, 'f', 2)
                     .arg(oracle / 1000, 0, 'f', 2)
                     .arg(oracle > 0 ? work / oracle : 0, 0, 'f', 2)
                     .arg(taken / 1000, 0, 'f', 2)
                     .arg(taken > 0 ? work / taken : 0, 0, 'f', 2);
    }
    table +=
        QStringLiteral("\nAll units: %1 rows, readings a row median %2, max %3; settling "
                       "%4 ms (generic-scpi), pause %5 ms, radio at %6 baud.\n")
            .arg(everyRow.size())
            .arg(median(everyRow))
            .arg(everyRow.isEmpty() ? 0 : *std::max_element(everyRow.cbegin(), everyRow.cend()))
            .arg(results.isEmpty() ? 0 : results.constFirst().settleMs)
            .arg(pauseMs)
            .arg(baud);
    std::printf("%s", qPrintable(table));
    if (parser.isSet(markdownOption)) {
        QFile out(parser.value(markdownOption));
        if (out.open(QIODevice::WriteOnly | QIODevice::Text))
            out.write(table.toUtf8());
    }
    return status;
}
