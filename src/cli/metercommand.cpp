#include "cli/metercommand.h"

#include "core/instruments/meteraddress.h"
#include "core/instruments/meterprofile.h"
#include "core/instruments/metersettings.h"
#include "core/instruments/powermeter.h"
#include "link/linktrace.h"
#include "core/appsettings.h"
#include "simmeter.h"
#include "simmetertransport.h"
#include "simradio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cmath>
#include <cstdio>

namespace metercommand {
namespace {

constexpr int kDone = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int usage(QString text) {
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    print(stderr, text + QStringLiteral(" See zolta2-cli meter --help.\n"));
    return kUsage;
}

QCommandLineOption option(const char* name, const char* description, const char* value = nullptr) {
    return QCommandLineOption(QLatin1String(name), QLatin1String(description),
                              QLatin1String(value));
}

struct Request {
    MeterAddress address;
    MeterProfile profile;
    double lossDb = 0;
    qint64 frequencyHz = 0;
    bool json = false;
    int answerMs = 0; // 0: the profile's
};

QJsonObject toJson(const Request& request, const PowerMeter& meter, const MeterReading& reading) {
    QJsonObject object{
        {QStringLiteral("status"), MeterResult::statusName(reading.status)},
        {QStringLiteral("address"), request.address.toString()},
        {QStringLiteral("profile"), request.profile.id},
        {QStringLiteral("lossDb"), request.lossDb},
    };
    if (!meter.identity().isEmpty())
        object.insert(QStringLiteral("identity"), meter.identity());
    if (request.frequencyHz > 0)
        object.insert(QStringLiteral("frequencyHz"), request.frequencyHz);
    if (!reading.ok()) {
        object.insert(QStringLiteral("message"), reading.message);
        return object;
    }
    object.insert(QStringLiteral("watts"), reading.watts);
    object.insert(QStringLiteral("measuredWatts"), reading.measuredWatts);
    // No power has no dBm figure; JSON has no minus infinity.
    object.insert(QStringLiteral("dbm"),
                  std::isfinite(reading.dbm()) ? QJsonValue(reading.dbm()) : QJsonValue());
    return object;
}

QString toText(const Request& request, const PowerMeter& meter, const MeterReading& reading) {
    QString text;
    text += QStringLiteral("Meter:     %1\n").arg(meter.identity());
    text += QStringLiteral("Address:   %1\n").arg(request.address.toString());
    text += QStringLiteral("Profile:   %1 (%2)\n").arg(request.profile.id, request.profile.name);
    if (request.frequencyHz > 0)
        text +=
            QStringLiteral("Frequency: %1 MHz\n").arg(double(request.frequencyHz) / 1e6, 0, 'f', 4);
    if (request.lossDb > 0)
        text += QStringLiteral("Loss:      %1 dB added\n").arg(request.lossDb, 0, 'f', 2);
    text += QStringLiteral("Reading:   %1\n").arg(reading.text());
    return text;
}

} // namespace

int run(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Connect to the power meter, print its identity (*IDN?) and one reading."));
    parser.addHelpOption();
    parser.addOptions({
        option("meter",
               "The meter's address: tcp:HOST[:PORT] (port 5025 unless given), "
               "usbtmc:/dev/usbtmc0, serial:/dev/ttyUSB1[:BAUD], sim (the simulated radio's "
               "meter), or a VISA address (TCPIP0::HOST::5025::SOCKET, "
               "ASRL/dev/ttyUSB1::INSTR). Default: the meter set up in the tool.",
               "ADDRESS"),
        option("profile",
               "The meter profile: a name (generic-scpi, scpi-meas, scpi-fetch or one of "
               "yours) or the path of a profile file. Default: the one set up, else generic-scpi.",
               "P"),
        option("frequency", "Correct the reading for this test frequency, in MHz.", "MHZ"),
        option("loss", "Attenuator and cable loss in dB, added to the reading (0 to 80).", "DB"),
        option("json", "Print JSON for machines instead of text."),
        option("trace", "Write the meter's traffic to FILE, for support.", "FILE"),
        option("settings", "Take the settings from the INI file FILE.", "FILE"),
        option("quiet", "Print only the reading line."),
    });
    if (!parser.parse(args))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
        help.prepend(QStringLiteral(
            "Usage: zolta2-cli meter [--meter ADDRESS] [--profile P] [--frequency MHZ] "
            "[--loss DB] [--json]\n"));
        print(stdout, help);
        return kDone;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(QStringLiteral("settings")))
        AppSettings::useFile(parser.value(QStringLiteral("settings")));

    MeterSettings saved = MeterSettings::load(*AppSettings::open());
    Request request;
    request.json = parser.isSet(QStringLiteral("json"));
    const QString addressText = parser.isSet(QStringLiteral("meter"))
                                    ? parser.value(QStringLiteral("meter"))
                                    : saved.address;
    if (addressText.trimmed().isEmpty())
        return usage(QStringLiteral("No power meter given: use --meter ADDRESS"));
    QString error;
    const auto address = MeterAddress::parse(addressText, &error);
    if (!address)
        return usage(error);
    request.address = *address;

    const QString profileName = parser.isSet(QStringLiteral("profile"))
                                    ? parser.value(QStringLiteral("profile"))
                                    : saved.profile;
    const auto profile = meterprofiles::find(profileName, &error);
    if (!profile)
        return usage(error);
    request.profile = *profile;

    request.lossDb = saved.lossDb;
    if (parser.isSet(QStringLiteral("loss"))) {
        bool ok = false;
        request.lossDb = parser.value(QStringLiteral("loss")).toDouble(&ok);
        if (!ok || !std::isfinite(request.lossDb) || request.lossDb < 0 ||
            request.lossDb > MeterReading::kMaxLossDb)
            return usage(QStringLiteral("--loss needs a number of dB from 0 to 80"));
    }
    if (parser.isSet(QStringLiteral("frequency"))) {
        bool ok = false;
        const double mhz = parser.value(QStringLiteral("frequency")).toDouble(&ok);
        if (!ok || !(mhz >= 1 && mhz <= 100000))
            return usage(QStringLiteral("--frequency needs a frequency in MHz, such as 400.0125"));
        request.frequencyHz = std::llround(mhz * 1e6);
    }
    // A shorter wait for an answer, for tests with a meter that falls silent.
    request.answerMs = qEnvironmentVariableIntValue("ZOLTA2_METER_TIMEOUT_MS");

    LinkTrace trace;
    if (parser.isSet(QStringLiteral("trace")) &&
        !trace.open(parser.value(QStringLiteral("trace")), &error)) {
        print(stderr, QStringLiteral("The trace file %1 cannot be written: %2\n")
                          .arg(parser.value(QStringLiteral("trace")), error));
        return kUsage;
    }

    // The simulated radio of --port sim carries this meter; nothing keys it
    // here, so it reads 0 W.
    SimRadio simRadio;
    SimMeter simMeter(&simRadio);
    PowerMeter meter;
    meter.setSimulatedFactory([&simMeter] { return new SimMeterTransport(&simMeter); });
    meter.setAddress(request.address);
    meter.setProfile(request.profile);
    meter.setLossDb(request.lossDb);
    if (request.answerMs > 0)
        meter.setTiming({request.answerMs, request.answerMs});
    if (trace.isOpen())
        meter.setTrace(&trace);

    const bool quiet = parser.isSet(QStringLiteral("quiet")) && !request.json;
    int status = kFailure;
    // Started from the event loop, so that a request that ends at once
    // still reaches a running loop with its exit.
    QTimer::singleShot(0, &meter, [&] {
        QCoro::connect(
            meter.measure(request.frequencyHz), &meter, [&](const MeterReading& reading) {
                if (request.json)
                    print(stdout, QString::fromUtf8(
                                      QJsonDocument(toJson(request, meter, reading)).toJson()));
                if (!reading.ok()) {
                    print(stderr, reading.message + QLatin1Char('\n'));
                    status = kFailure;
                } else {
                    if (quiet)
                        print(stdout, reading.text() + QLatin1Char('\n'));
                    else if (!request.json)
                        print(stdout, toText(request, meter, reading));
                    status = kDone;
                }
                meter.disconnectMeter();
                QCoreApplication::exit(status);
            });
    });
    QCoreApplication::exec();
    return status;
}

} // namespace metercommand
