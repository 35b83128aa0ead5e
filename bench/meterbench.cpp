// Readings per second from the simulated power meter, and the tool's CPU
// while it reads: the simulated radio program serves the meter on TCP, its
// radio keyed over the pseudo-terminal; this process is the tool.
//
//   meterbench [--seconds S] [--profile P] [--markdown FILE]
//
// Two runs per profile: back to back (as fast as the meter answers), and
// paced at five readings a second, as a screen showing the power live asks.

#include "core/instruments/meterprofile.h"
#include "core/instruments/powermeter.h"
#include "link/frames.h"
#include "link/radiolink.h"
#include "link/serialdevice.h"
#include "simprocess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    QString profile;
    QString mode;
    int readings = 0;
    int failures = 0;
    double seconds = 0;
    double cpu = 0;
    qint64 worstMs = 0;
};

/// Reads for `seconds`, every `intervalMs` (0: back to back).
QCoro::Task<Result> run(PowerMeter* meter, double seconds, int intervalMs) {
    Result r;
    r.profile = meter->profile().id;
    r.mode = intervalMs > 0 ? QStringLiteral("%1 ms apart").arg(intervalMs)
                            : QStringLiteral("back to back");
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    while (clock.elapsed() < qint64(seconds * 1000)) {
        const qint64 start = clock.elapsed();
        const MeterReading reading = co_await meter->measure(400'000'000);
        const qint64 took = clock.elapsed() - start;
        r.worstMs = std::max(r.worstMs, took);
        if (reading.ok())
            ++r.readings;
        else
            ++r.failures;
        if (intervalMs > took) {
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(int(intervalMs - took));
            co_await pause;
        }
    }
    r.seconds = double(clock.elapsed()) / 1000.0;
    r.cpu = cpuSeconds() - cpu0;
    co_return r;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Length of each run."),
                                           QStringLiteral("S"), QStringLiteral("5"));
    const QCommandLineOption profileOption(
        QStringLiteral("profile"),
        QStringLiteral("Meter profile (repeatable; default all shipped)."), QStringLiteral("P"));
    const QCommandLineOption markdownOption(
        QStringLiteral("markdown"), QStringLiteral("Also write the table as Markdown to FILE."),
        QStringLiteral("FILE"));
    parser.addOptions({secondsOption, profileOption, markdownOption});
    parser.process(app);
    const double seconds = std::max(0.5, parser.value(secondsOption).toDouble());
    QStringList profiles = parser.values(profileOption);
    if (profiles.isEmpty())
        profiles = {QStringLiteral("generic-scpi"), QStringLiteral("scpi-fetch")};

    SimProcess sim(QStringLiteral(ZOLTA_SIM_EXE));
    const QString pty = sim.start({QStringLiteral("--meter-port"), QStringLiteral("0")});
    if (pty.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(sim.errorText()));
        return 1;
    }
    RadioLink link;
    link.setDevice(new SerialDevice(pty));
    if (!link.funcPortOpen()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(pty));
        return 1;
    }

    QList<Result> results;
    int status = 0;
    auto all = [&]() -> QCoro::Task<void> {
        for (const QString& frame :
             {frames::enterTuning(), frames::softpot(frames::kOpTxPower, 4, 180),
              frames::transmit(4, 0)})
            if (!co_await link.funcSendCommand(frame)) {
                std::fprintf(stderr, "the radio did not take %s\n", qPrintable(frame));
                status = 1;
                co_return;
            }
        for (const QString& id : profiles) {
            QString error;
            const auto profile = meterprofiles::find(id, &error);
            if (!profile) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                status = 2;
                co_return;
            }
            PowerMeter meter;
            meter.setAddress(MeterAddress::parse(sim.meterAddress()));
            meter.setProfile(*profile);
            const MeterResult connected = co_await meter.connectMeter();
            if (!connected.ok()) {
                std::fprintf(stderr, "%s\n", qPrintable(connected.message));
                status = 1;
                co_return;
            }
            results << co_await run(&meter, seconds, 0);
            results << co_await run(&meter, seconds, 200);
        }
        co_await link.funcSendCommand(frames::exitTuning());
    };
    QTimer::singleShot(0, &app,
                       [&] { QCoro::connect(all(), &app, [] { QCoreApplication::quit(); }); });
    app.exec();

    QString table =
        QStringLiteral("| profile | mode | readings/s | failures | worst ms | tool CPU % |\n"
                       "|---|---|---:|---:|---:|---:|\n");
    for (const Result& r : results)
        table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                     .arg(r.profile, r.mode)
                     .arg(r.readings / r.seconds, 0, 'f', 1)
                     .arg(r.failures)
                     .arg(r.worstMs)
                     .arg(100.0 * r.cpu / r.seconds, 0, 'f', 2);
    std::printf("%s", qPrintable(table));
    if (parser.isSet(markdownOption)) {
        QFile out(parser.value(markdownOption));
        if (out.open(QIODevice::WriteOnly | QIODevice::Text))
            out.write(table.toUtf8());
    }
    return status;
}
