// zolta2-sim: the simulated radio on a pseudo-terminal. Prints the device path
// as its first line, then serves until SIGTERM or SIGINT.

#include "link/frames.h"
#include "ptyserver.h"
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

int fail(const QString& message) {
    QTextStream(stderr) << "zolta2-sim: " << message << Qt::endl;
    return 2;
}

struct Options {
    QString imageOut;
    QString statePath;
    QString linkPath;
    QFile* log = nullptr;
};

bool parseHexByte(const QString& text, int* value) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 16);
    if (!ok || v < 0 || v > 255)
        return false;
    *value = v;
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zolta2-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated UHF portable radio on a pseudo-terminal.\n"
                       "Prints the device path as the first line of its output, then answers "
                       "the radio protocol there until SIGTERM or SIGINT."));
    parser.addHelpOption();
    const QCommandLineOption image(
        QStringLiteral("image"),
        QStringLiteral("Load the EEPROM from FILE (raw, 2048 or 4096 bytes)."),
        QStringLiteral("FILE"));
    const QCommandLineOption imageOut(
        QStringLiteral("image-out"),
        QStringLiteral("Save the EEPROM to FILE after every write and at exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption small(QStringLiteral("small"),
                                   QStringLiteral("Radio with the 2048-byte EEPROM."));
    const QCommandLineOption blankSerial(QStringLiteral("blank-serial"),
                                         QStringLiteral("Serial number bytes set to spaces."));
    const QCommandLineOption log(
        QStringLiteral("log"), QStringLiteral("Append one line per received frame (hex) to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption state(
        QStringLiteral("state"),
        QStringLiteral("After every frame, rewrite FILE with the radio state as JSON."),
        QStringLiteral("FILE"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Pace the output at N baud (0 = unpaced)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("Fault: no echo and no answer."));
    const QCommandLineOption nak(
        QStringLiteral("nak"), QStringLiteral("Fault: answer NAK to opcode OP (hex; repeatable)."),
        QStringLiteral("OP"));
    const QCommandLineOption unplug(QStringLiteral("unplug-after"),
                                    QStringLiteral("Fault: fall silent after N frames."),
                                    QStringLiteral("N"));
    const QCommandLineOption badChecksum(
        QStringLiteral("bad-checksum"),
        QStringLiteral("Fault: data answers carry a wrong checksum."));
    const QCommandLineOption splitEcho(
        QStringLiteral("split-echo"),
        QStringLiteral("Fault: send each echo in PIECES pieces GAPMS ms apart."),
        QStringLiteral("PIECES:GAPMS"));
    const QCommandLineOption stale(QStringLiteral("stale"),
                                   QStringLiteral("Fault: send bytes HEX before every echo."),
                                   QStringLiteral("HEX"));
    const QCommandLineOption late(
        QStringLiteral("late"),
        QStringLiteral("Fault: send bytes HEX shortly after every answer (stale for the next "
                       "exchange)."),
        QStringLiteral("HEX"));
    const QCommandLineOption answerDelay(QStringLiteral("answer-delay"),
                                         QStringLiteral("Fault: wait MS ms before each answer."),
                                         QStringLiteral("MS"));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Also make LINKPATH a symbolic link to the device (removed at exit)."),
        QStringLiteral("LINKPATH"));
    parser.addOptions({image, imageOut, small, blankSerial, log, state, baud, silent, nak, unplug,
                       badChecksum, splitEcho, stale, late, answerDelay, link});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    SimRadio radio;
    QString error;
    if (parser.isSet(image) && !radio.loadImage(parser.value(image), &error))
        return fail(error);
    if (parser.isSet(small))
        radio.setEepromSmall(true);
    if (parser.isSet(blankSerial))
        radio.setBlankSerial();

    bool ok = false;
    const int baudRate = parser.value(baud).toInt(&ok);
    if (!ok || baudRate < 0)
        return fail(QStringLiteral("--baud needs a number of 0 or more"));
    radio.setBaud(baudRate);

    SimFaults& faults = radio.faults();
    faults.silent = parser.isSet(silent);
    faults.badAnswerChecksum = parser.isSet(badChecksum);
    for (const QString& op : parser.values(nak)) {
        int value = 0;
        if (!parseHexByte(op, &value))
            return fail(QStringLiteral("--nak needs a hex opcode, not \"%1\"").arg(op));
        faults.nakOpcodes.insert(value);
    }
    if (parser.isSet(unplug)) {
        faults.unplugAfterFrames = parser.value(unplug).toInt(&ok);
        if (!ok || faults.unplugAfterFrames < 0)
            return fail(QStringLiteral("--unplug-after needs a number of 0 or more"));
    }
    if (parser.isSet(splitEcho)) {
        const QStringList parts = parser.value(splitEcho).split(QLatin1Char(':'));
        bool ok1 = false, ok2 = false;
        if (parts.size() == 2) {
            faults.splitEchoPieces = parts[0].toInt(&ok1);
            faults.splitEchoGapMs = parts[1].toInt(&ok2);
        }
        if (!ok1 || !ok2 || faults.splitEchoPieces < 1 || faults.splitEchoGapMs < 0)
            return fail(QStringLiteral("--split-echo needs PIECES:GAPMS, for example 3:20"));
    }
    if (parser.isSet(stale)) {
        const auto bytes = frames::toBytes(parser.value(stale));
        if (!bytes)
            return fail(QStringLiteral("--stale needs hex bytes, for example 00FF"));
        faults.staleBeforeEcho = *bytes;
    }
    if (parser.isSet(late)) {
        const auto bytes = frames::toBytes(parser.value(late));
        if (!bytes)
            return fail(QStringLiteral("--late needs hex bytes, for example 0606"));
        faults.lateAfterAnswer = *bytes;
    }
    if (parser.isSet(answerDelay)) {
        faults.answerDelayMs = parser.value(answerDelay).toInt(&ok);
        if (!ok || faults.answerDelayMs < 0)
            return fail(QStringLiteral("--answer-delay needs a number of milliseconds"));
    }

    Options opts;
    opts.imageOut = parser.value(imageOut);
    opts.statePath = parser.value(state);
    QFile logFile;
    if (parser.isSet(log)) {
        logFile.setFileName(parser.value(log));
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return fail(QStringLiteral("cannot open log %1: %2")
                            .arg(logFile.fileName(), logFile.errorString()));
    }

    if (!installSignalHandlers(&error))
        return fail(error);

    PtyServer server(&radio);
    if (!server.open(&error))
        return fail(error);

    if (parser.isSet(link)) {
        opts.linkPath = parser.value(link);
        QFile::remove(opts.linkPath); // a link left by an earlier run
        if (!QFile::link(server.slavePath(), opts.linkPath))
            return fail(QStringLiteral("cannot create link %1").arg(opts.linkPath));
    }

    auto writeState = [&] {
        if (opts.statePath.isEmpty())
            return;
        QSaveFile file(opts.statePath);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QJsonDocument(radio.stateJson()).toJson()) < 0 || !file.commit())
            QTextStream(stderr) << "zolta2-sim: cannot write state " << opts.statePath << ": "
                                << file.errorString() << Qt::endl;
    };
    auto writeImage = [&] {
        if (opts.imageOut.isEmpty())
            return;
        QString saveError;
        if (!radio.saveImage(opts.imageOut, &saveError))
            QTextStream(stderr) << "zolta2-sim: " << saveError << Qt::endl;
    };

    QObject::connect(&radio, &SimRadio::eepromWritten, &app, [&] { writeImage(); });
    QObject::connect(&radio, &SimRadio::frameReceived, &app, [&](const QString& hex) {
        if (logFile.isOpen()) {
            logFile.write(hex.toLatin1() + '\n');
            logFile.flush();
        }
        writeState();
    });
    QObject::connect(&server, &PtyServer::failed, &app, [&](const QString& reason) {
        QTextStream(stderr) << "zolta2-sim: " << reason << Qt::endl;
        QCoreApplication::exit(1);
    });

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });

    writeState();
    writeImage();
    std::printf("%s\n", qPrintable(server.slavePath()));
    std::fflush(stdout);

    const int rc = app.exec();

    server.close();
    writeState();
    writeImage();
    if (!opts.linkPath.isEmpty())
        QFile::remove(opts.linkPath);
    return rc;
}
