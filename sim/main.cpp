// zolta2-sim: the simulated radio on a pseudo-terminal. Prints the device path
// as its first line, then serves until SIGTERM or SIGINT.

#include "link/frames.h"
#include "ptyserver.h"
#include "simmeter.h"
#include "simmeterserver.h"
#include "simradio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

bool installSignalHandlers(QString* error) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        *error = QStringLiteral("Cannot create the signal pipe");
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}

void complain(const QString& message) {
    QTextStream(stderr) << "zolta2-sim: " << message << Qt::endl;
}

int fail(const QString& message) {
    complain(message);
    return 2;
}

QCommandLineOption option(const char* name, const char* description,
                          const char* valueName = nullptr, const char* defaultValue = nullptr) {
    return QCommandLineOption(QLatin1String(name), QLatin1String(description),
                              QLatin1String(valueName), QLatin1String(defaultValue));
}

/// The command line: what the radio is like, its faults, and the files it keeps.
void defineOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Simulated UHF portable radio on a pseudo-terminal.\n"
        "Prints the device path as the first line of its output, then answers the radio "
        "protocol there until SIGTERM or SIGINT.\n"
        "\n"
        "With --meter-port it also serves a simulated power meter (SCPI over TCP on "
        "127.0.0.1) that measures the radio's output, and prints \"meter tcp:127.0.0.1:PORT\" "
        "as the second line.\n"
        "\n"
        "The transmitter model: 0 W unless transmitting. Transmitting, the output for the "
        "live TX power softpot v of the channel and power level in use (the NiMH/NiCd "
        "EEPROM value until a live set arrives) is P(v) = Psat * (1 - exp(-(v/knee)^3)): "
        "monotone, slow at the bottom, saturating near the top. Psat is 5.6 W and knee 150 "
        "at 425 MHz; Psat falls by 6 % at 25 MHz off (as the square of the offset), knee "
        "rises by 4 % per 25 MHz. Each unit spreads both by up to +-5 % per test frequency, "
        "drawn from --unit-seed. After key-up or a change the output settles with a time "
        "constant of 40 ms (within 1 % after about 185 ms); key-down drops it at once.\n"
        "\n"
        "The meter: *IDN?, *CLS, *RST, *OPC?, SYST:ERR?, UNIT:POW W|DBM, SENS:FREQ, "
        "SENS:AVER:COUN, SENS:AVER:STAT, INIT, INIT:CONT, CONF, READ?, MEAS:POW?, FETC?. "
        "Noise about +-0.5 % (divided by the square root of the averaging count); 0.1 % "
        "error per MHz between its SENS:FREQ and the radio's frequency (at most 5 %); "
        "range 10 W (9.9E37 above). READ? and MEAS? take 2 ms + 3 ms per average."));
    parser.addHelpOption();
    parser.addOptions({
        option("image", "Load the EEPROM from FILE (raw, 2048 or 4096 bytes).", "FILE"),
        option("image-out", "Save the EEPROM to FILE after every write and at exit.", "FILE"),
        option("small", "Radio with the 2048-byte EEPROM."),
        option("blank-serial", "Serial number bytes set to spaces."),
        option("log", "Append one line per received frame (hex) to FILE.", "FILE"),
        option("state", "After every frame, rewrite FILE with the radio state as JSON.", "FILE"),
        option("baud", "Pace the output at N baud (0 = unpaced).", "N", "0"),
        option("silent", "Fault: no echo and no answer."),
        option("nak", "Fault: answer NAK to opcode OP (hex; repeatable).", "OP"),
        option("unplug-after", "Fault: fall silent after N frames.", "N"),
        option("unplug-after-opcode",
               "Fault: fall silent once a frame with opcode OP (hex) has been answered; with 57 "
               "the radio takes a block write and is gone before the checksum write.",
               "OP"),
        option("echo-only-after",
               "Fault: after N frames the radio is unplugged behind the interface: frames are "
               "echoed, never answered (0 = from the start).",
               "N"),
        option("vanish-after",
               "Fault: the device vanishes when frame N+1 arrives: the pseudo-terminal closes "
               "and the program ends.",
               "N"),
        option("faults-after",
               "NAK, bad checksum, stale and late bytes strike only after N frames (default 0).",
               "N"),
        option("bad-checksum", "Fault: data answers carry a wrong checksum."),
        option("split-echo", "Fault: send each echo in PIECES pieces GAPMS ms apart.",
               "PIECES:GAPMS"),
        option("stale", "Fault: send bytes HEX before every echo.", "HEX"),
        option("late",
               "Fault: send bytes HEX shortly after every answer (stale for the next exchange).",
               "HEX"),
        option("answer-delay", "Fault: wait MS ms before each answer.", "MS"),
        option("link", "Also make LINKPATH a symbolic link to the device (removed at exit).",
               "LINKPATH"),
        option("meter-port",
               "Serve the simulated power meter on 127.0.0.1:PORT (0: a free port); its address "
               "is the second line of the output.",
               "PORT"),
        option("unit-seed", "Which simulated unit: the spread of its transmitter (default 1).", "N",
               "1"),
        option("meter-noise", "The meter's noise: readings vary by about +-PERCENT (default 0.5).",
               "PERCENT"),
        option("meter-die-after",
               "Fault: the meter is switched off after N readings: the reading asked next is "
               "not answered and its connections close.",
               "N"),
    });
}

/// A whole number of 0 or more from option `name`.
bool readCount(const QCommandLineParser& parser, const QString& name, int* value) {
    bool ok = false;
    *value = parser.value(name).toInt(&ok);
    return ok && *value >= 0;
}

bool readHexByte(const QString& text, int* value) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 16);
    if (!ok || v < 0 || v > 255)
        return false;
    *value = v;
    return true;
}

/// The radio's EEPROM, its size, a blank serial number and the pacing.
bool configureRadio(const QCommandLineParser& parser, SimRadio& radio, QString* error) {
    if (parser.isSet(QStringLiteral("image")) &&
        !radio.loadImage(parser.value(QStringLiteral("image")), error))
        return false;
    if (parser.isSet(QStringLiteral("small")))
        radio.setEepromSmall(true);
    if (parser.isSet(QStringLiteral("blank-serial")))
        radio.setBlankSerial();
    bool seedOk = false;
    const uint seed = parser.value(QStringLiteral("unit-seed")).toUInt(&seedOk);
    if (!seedOk) {
        *error = QStringLiteral("--unit-seed needs a whole number of 0 or more");
        return false;
    }
    radio.setUnitSeed(seed);
    int baud = 0;
    if (!readCount(parser, QStringLiteral("baud"), &baud)) {
        *error = QStringLiteral("--baud needs a number of 0 or more");
        return false;
    }
    radio.setBaud(baud);
    return true;
}

/// The misbehaviour the command line switches on.
bool readFaults(const QCommandLineParser& parser, SimFaults& faults, QString* error) {
    faults.silent = parser.isSet(QStringLiteral("silent"));
    faults.badAnswerChecksum = parser.isSet(QStringLiteral("bad-checksum"));
    for (const QString& op : parser.values(QStringLiteral("nak"))) {
        int value = 0;
        if (!readHexByte(op, &value)) {
            *error = QStringLiteral("--nak needs a hex opcode, not \"%1\"").arg(op);
            return false;
        }
        faults.nakOpcodes.insert(value);
    }
    if (parser.isSet(QStringLiteral("unplug-after")) &&
        !readCount(parser, QStringLiteral("unplug-after"), &faults.unplugAfterFrames)) {
        *error = QStringLiteral("--unplug-after needs a number of 0 or more");
        return false;
    }
    if (parser.isSet(QStringLiteral("unplug-after-opcode")) &&
        !readHexByte(parser.value(QStringLiteral("unplug-after-opcode")),
                     &faults.unplugAfterOpcode)) {
        *error = QStringLiteral("--unplug-after-opcode needs a hex opcode, not \"%1\"")
                     .arg(parser.value(QStringLiteral("unplug-after-opcode")));
        return false;
    }
    const struct {
        const char* name;
        int* value;
    } counts[] = {{"echo-only-after", &faults.echoOnlyAfterFrames},
                  {"vanish-after", &faults.vanishAfterFrames},
                  {"faults-after", &faults.faultsAfterFrames}};
    for (const auto& count : counts) {
        const QString name = QLatin1String(count.name);
        if (parser.isSet(name) && !readCount(parser, name, count.value)) {
            *error = QStringLiteral("--%1 needs a number of 0 or more").arg(name);
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("split-echo"))) {
        const QStringList parts =
            parser.value(QStringLiteral("split-echo")).split(QLatin1Char(':'));
        bool piecesOk = false, gapOk = false;
        if (parts.size() == 2) {
            faults.splitEchoPieces = parts[0].toInt(&piecesOk);
            faults.splitEchoGapMs = parts[1].toInt(&gapOk);
        }
        if (!piecesOk || !gapOk || faults.splitEchoPieces < 1 || faults.splitEchoGapMs < 0) {
            *error = QStringLiteral("--split-echo needs PIECES:GAPMS, for example 3:20");
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("stale"))) {
        const auto bytes = frames::toBytes(parser.value(QStringLiteral("stale")));
        if (!bytes) {
            *error = QStringLiteral("--stale needs hex bytes, for example 00FF");
            return false;
        }
        faults.staleBeforeEcho = *bytes;
    }
    if (parser.isSet(QStringLiteral("late"))) {
        const auto bytes = frames::toBytes(parser.value(QStringLiteral("late")));
        if (!bytes) {
            *error = QStringLiteral("--late needs hex bytes, for example 0606");
            return false;
        }
        faults.lateAfterAnswer = *bytes;
    }
    if (parser.isSet(QStringLiteral("answer-delay")) &&
        !readCount(parser, QStringLiteral("answer-delay"), &faults.answerDelayMs)) {
        *error = QStringLiteral("--answer-delay needs a number of milliseconds");
        return false;
    }
    return true;
}

/// The files a test reads back: the frame log, the state file and the EEPROM
/// image, kept up to date as the radio works.
class OutFiles {
public:
    explicit OutFiles(const SimRadio& radio) : m_radio(radio) {}

    bool open(const QCommandLineParser& parser, QString* error) {
        m_imageOut = parser.value(QStringLiteral("image-out"));
        m_statePath = parser.value(QStringLiteral("state"));
        if (!parser.isSet(QStringLiteral("log")))
            return true;
        m_log.setFileName(parser.value(QStringLiteral("log")));
        if (m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return true;
        *error =
            QStringLiteral("cannot open log %1: %2").arg(m_log.fileName(), m_log.errorString());
        return false;
    }

    void frameReceived(const QString& hex) {
        if (m_log.isOpen()) {
            m_log.write(hex.toLatin1() + '\n');
            m_log.flush();
        }
        writeState();
    }

    void writeState() const {
        if (m_statePath.isEmpty())
            return;
        QSaveFile file(m_statePath);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QJsonDocument(m_radio.stateJson()).toJson()) < 0 || !file.commit())
            complain(
                QStringLiteral("cannot write state %1: %2").arg(m_statePath, file.errorString()));
    }

    void writeImage() const {
        if (m_imageOut.isEmpty())
            return;
        QString error;
        if (!m_radio.saveImage(m_imageOut, &error))
            complain(error);
    }

private:
    const SimRadio& m_radio;
    QString m_imageOut;
    QString m_statePath;
    QFile m_log;
};

/// Makes `linkPath` a symbolic link to `target`, replacing one that an
/// earlier run left behind.
bool createLink(const QString& linkPath, const QString& target, QString* error) {
    QFile::remove(linkPath);
    if (QFile::link(target, linkPath))
        return true;
    *error = QStringLiteral("cannot create link %1").arg(linkPath);
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zolta2-sim"));

    QCommandLineParser parser;
    defineOptions(parser);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    SimRadio radio;
    OutFiles out(radio);
    QString error;
    if (!configureRadio(parser, radio, &error) || !readFaults(parser, radio.faults(), &error) ||
        !out.open(parser, &error) || !installSignalHandlers(&error))
        return fail(error);

    PtyServer server(&radio);
    if (!server.open(&error))
        return fail(error);
    SimMeter meter(&radio);
    SimMeterServer meterServer(&meter);
    if (parser.isSet(QStringLiteral("meter-port"))) {
        int port = 0;
        if (!readCount(parser, QStringLiteral("meter-port"), &port) || port > 65535)
            return fail(QStringLiteral("--meter-port needs a TCP port (0 to 65535)"));
        if (!meterServer.listen(quint16(port), &error))
            return fail(error);
    }
    if (parser.isSet(QStringLiteral("meter-noise"))) {
        bool ok = false;
        const double percent = parser.value(QStringLiteral("meter-noise")).toDouble(&ok);
        if (!ok || !(percent >= 0 && percent <= 50))
            return fail(QStringLiteral("--meter-noise needs a percentage from 0 to 50"));
        meter.setNoise(percent / 100.0);
    }
    if (parser.isSet(QStringLiteral("meter-die-after"))) {
        int readings = 0;
        if (!readCount(parser, QStringLiteral("meter-die-after"), &readings))
            return fail(QStringLiteral("--meter-die-after needs a number of 0 or more"));
        meter.dieAfterReadings(readings);
    }
    const QString linkPath = parser.value(QStringLiteral("link"));
    if (!linkPath.isEmpty() && !createLink(linkPath, server.slavePath(), &error))
        return fail(error);

    QObject::connect(&radio, &SimRadio::eepromWritten, &app, [&out] { out.writeImage(); });
    QObject::connect(&radio, &SimRadio::frameReceived, &app,
                     [&out](const QString& hex) { out.frameReceived(hex); });
    // The device goes away as a pulled adapter does: the program ends at
    // once, closing the pseudo-terminal (and writing its out files).
    QObject::connect(&radio, &SimRadio::vanished, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&server, &PtyServer::failed, &app, [](const QString& reason) {
        complain(reason);
        QCoreApplication::exit(1);
    });
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });

    out.writeState();
    out.writeImage();
    std::printf("%s\n", qPrintable(server.slavePath()));
    if (parser.isSet(QStringLiteral("meter-port")))
        std::printf("meter %s\n", qPrintable(meterServer.address()));
    std::fflush(stdout);

    const int rc = app.exec();

    server.close();
    out.writeState();
    out.writeImage();
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    return rc;
}
