// zolta2-cli: the jobs a service shop scripts, without windows.

#include "cli/aligncommand.h"
#include "cli/clitool.h"
#include "cli/metercommand.h"
#include "cli/portlist.h"
#include "cli/terminalprompts.h"
#include "link/linktrace.h"
#include "core/appsettings.h"
#include "core/quitsignal.h"
#include "core/servicehistory.h"
#include "core/writejournal.h"
#include "simdevice.h"
#include "simradio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

namespace {

struct CommandInfo {
    const char* name;
    const char* synopsis;
    const char* description;
};

const CommandInfo kCommands[] = {
    {"ports", "ports [--json]",
     "List the serial ports the system reports, and whether this user may open each."},
    {"info", "info [--port P] [--json]",
     "Print the radio's identity, test frequencies and TX limits."},
    {"softpots", "softpots [--port P] [--json]",
     "Print the radio's softpots by screen and name (working values)."},
    {"read", "read [--port P] [--password-file F] FILE.eep",
     "Copy the radio's whole EEPROM into FILE.eep."},
    {"write", "write [--port P] [--password-file F] FILE.eep",
     "Write FILE.eep into the radio (its EEPROM is backed up first)."},
    {"history", "history [--serial S] [--csv | --json]",
     "Print the service history of the radios this tool has changed, newest first."},
    {"meter", "meter [--meter ADDRESS] [--profile P] [--json]",
     "Print the power meter's identity and one reading."},
    {"align",
     "align txpower --meter ADDRESS [--targets FILE] [--battery nimh|alkaline|both] "
     "[--program] [--json]",
     "Align the TX power softpots automatically with a power meter."},
};

void printTo(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

QString programHelp() {
    QString text = QStringLiteral(
        "Usage: zolta2-cli COMMAND [options]\n"
        "Service jobs on a UHF portable radio over a serial line, without windows.\n\n"
        "Commands:\n");
    for (const CommandInfo& c : kCommands)
        text += QStringLiteral("  %1 %2\n")
                    .arg(QLatin1String(c.name), -10)
                    .arg(QLatin1String(c.description));
    text += QStringLiteral(
        "\nEvery command takes --help, --trace FILE, --settings FILE and --quiet; those that\n"
        "talk to the radio take --port P.\n"
        "Exit status: 0 done, 1 radio or link failure, 2 usage or a file that cannot be\n"
        "used, 3 refused (password, serial or model mismatch, size marker, blank serial,\n"
        "tuning procedure version, an image that would lock the radio out), 4 done but\n"
        "the radio did not confirm leaving tuning mode, 5 (align) not every row within\n"
        "tolerance, 128+N after signal N.\n");
    return text;
}

QCommandLineOption option(const char* name, const char* description, const char* value = nullptr) {
    return QCommandLineOption(QLatin1String(name), QLatin1String(description),
                              QLatin1String(value));
}

int usage(QString text) {
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    TerminalPrompts::error(text + QStringLiteral(" See zolta2-cli --help."));
    return exitcode::kUsage;
}

/// The service history, read only; needs neither a port nor the radio.
int printHistory(const QString& serial, bool csv, bool json) {
    ServiceHistory history;
    if (!history.isAvailable()) {
        TerminalPrompts::error(
            QStringLiteral("The service history %1 cannot be read: %2")
                .arg(QDir::toNativeSeparators(history.path()), history.errorString()));
        return exitcode::kFailure;
    }
    const QList<ServiceHistory::Record> records = history.records(serial);
    if (csv) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            return exitcode::kFailure;
        ServiceHistory::writeCsv(out, records);
        return exitcode::kDone;
    }
    if (json) {
        QJsonArray array;
        for (const ServiceHistory::Record& r : records) {
            QJsonArray changes;
            for (const ServiceHistory::Change& c : r.changes)
                changes.append(QJsonObject{{QStringLiteral("address"), c.address},
                                           {QStringLiteral("softpot"), c.name},
                                           {QStringLiteral("old"), c.oldValue},
                                           {QStringLiteral("new"), c.newValue}});
            array.append(
                QJsonObject{{QStringLiteral("id"), r.id},
                            {QStringLiteral("time"), r.when.toUTC().toString(Qt::ISODateWithMs)},
                            {QStringLiteral("kind"), ServiceHistory::kindText(r.kind)},
                            {QStringLiteral("status"), ServiceHistory::statusText(r.status)},
                            {QStringLiteral("serial"), r.serial},
                            {QStringLiteral("model"), r.model},
                            {QStringLiteral("screen"), r.screen},
                            {QStringLiteral("file"), r.file},
                            {QStringLiteral("backup"), r.backup},
                            {QStringLiteral("note"), r.note},
                            {QStringLiteral("changes"), changes}});
        }
        printTo(stdout, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return exitcode::kDone;
    }
    QString text;
    for (const ServiceHistory::Record& r : records) {
        QStringList fields{r.when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           ServiceHistory::kindText(r.kind), ServiceHistory::statusText(r.status),
                           QStringLiteral("serial %1").arg(r.serial)};
        if (!r.model.isEmpty())
            fields << QStringLiteral("model %1").arg(r.model);
        if (!r.screen.isEmpty())
            fields << r.screen;
        if (!r.file.isEmpty())
            fields << QStringLiteral("file %1").arg(r.file);
        if (!r.backup.isEmpty())
            fields << QStringLiteral("backup %1").arg(r.backup);
        if (!r.note.isEmpty())
            fields << r.note;
        text += fields.join(QStringLiteral("  ")) + QLatin1Char('\n');
        for (const ServiceHistory::Change& c : r.changes)
            text += QStringLiteral("    %1 %2: %3 -> %4\n")
                        .arg(ServiceHistory::addressText(c.address), c.name)
                        .arg(c.oldValue)
                        .arg(c.newValue);
    }
    printTo(stdout, text);
    return exitcode::kDone;
}

/// The whole run after the command line is known; the exit status.
QCoro::Task<int> runCommand(const CommandInfo& info, QCommandLineParser& parser) {
    const QString name = QLatin1String(info.name);
    // Not every command defines every option.
    const QStringList given = parser.optionNames();
    const bool json = given.contains(QStringLiteral("json"));
    QString settingsError;
    if (parser.isSet(QStringLiteral("settings")) &&
        !AppSettings::useFile(parser.value(QStringLiteral("settings")), &settingsError))
        co_return usage(settingsError);

    {
        // A write that a killed run left unfinished is said first, whatever the command.
        ServiceHistory history;
        for (const Prompts::Message& warning : interruptedWriteWarnings(&history))
            TerminalPrompts::error(warning.text);
    }

    SimRadio simRadio;
    Ports ports;
    ports.setSimulatedFactory([&simRadio] { return new SimDevice(&simRadio); });
    if (name == QLatin1String("ports")) {
        printTo(stdout, portlist::describe(ports.listSerialPorts(), json));
        co_return exitcode::kDone;
    }
    if (name == QLatin1String("history"))
        co_return printHistory(parser.value(QStringLiteral("serial")),
                               given.contains(QStringLiteral("csv")), json);

    CliTool::Options options;
    options.command = name == QLatin1String("info")       ? CliTool::Command::Info
                      : name == QLatin1String("softpots") ? CliTool::Command::Softpots
                      : name == QLatin1String("read")     ? CliTool::Command::Read
                                                          : CliTool::Command::Write;
    options.json = json;
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    options.port = Ports::loadChoice();
    if (given.contains(QStringLiteral("port"))) {
        QString error;
        const auto port = PortChoice::fromArgument(parser.value(QStringLiteral("port")), &error);
        if (!port)
            co_return usage(error);
        options.port = *port;
    }
    if (options.command == CliTool::Command::Read || options.command == CliTool::Command::Write)
        options.file = parser.positionalArguments().value(0);

    LinkTrace trace;
    if (parser.isSet(QStringLiteral("trace"))) {
        QString error;
        if (!trace.open(parser.value(QStringLiteral("trace")), &error)) {
            TerminalPrompts::error(QStringLiteral("The trace file %1 cannot be written: %2")
                                       .arg(parser.value(QStringLiteral("trace")), error));
            co_return exitcode::kUsage;
        }
        trace.setFailureHandler([path = parser.value(QStringLiteral("trace"))](const QString& why) {
            TerminalPrompts::error(
                QStringLiteral("The trace file %1 could not be written; it stops here: %2")
                    .arg(path, why));
        });
    }

    TerminalPrompts prompts;
    prompts.setQuiet(options.quiet);
    prompts.setFile(options.file);
    if (given.contains(QStringLiteral("password-file"))) {
        // Read before the radio is touched: a file that cannot be read is the
        // command line's fault, not the radio's.
        const QString path = parser.value(QStringLiteral("password-file"));
        QString error;
        if (!prompts.readPasswordFile(path, &error)) {
            TerminalPrompts::error(
                QStringLiteral("The password file %1 cannot be read: %2").arg(path, error));
            co_return exitcode::kUsage;
        }
    }

    CliTool tool(options, prompts, ports, trace.isOpen() ? &trace : nullptr);
    QString error;
    if (!onQuitSignals(
            &tool, [&tool](int signal) { tool.interrupt(signal); }, &error))
        TerminalPrompts::error(error);
    co_return co_await tool.run();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The same name as the windowed tool: the same settings and backup folder.
    QCoreApplication::setApplicationName(QStringLiteral("ZOLTA2"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZOLTA_VERSION));

    QStringList args = QCoreApplication::arguments();
    const CommandInfo* info = nullptr;
    for (int i = 1; i < args.size() && !info; ++i) {
        if (args[i].startsWith(QLatin1Char('-')))
            continue;
        for (const CommandInfo& c : kCommands)
            if (args[i] == QLatin1String(c.name)) {
                info = &c;
                args.removeAt(i);
                break;
            }
        if (!info)
            return usage(QStringLiteral("Unknown command: %1.").arg(args[i]));
    }
    if (!info) {
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            printTo(stdout, programHelp());
            return exitcode::kDone;
        }
        if (args.contains(QStringLiteral("--version"))) {
            printTo(stdout, QStringLiteral("zolta2-cli %1\n").arg(QStringLiteral(ZOLTA_VERSION)));
            return exitcode::kDone;
        }
        return usage(QStringLiteral("No command given."));
    }

    if (QLatin1String(info->name) == QLatin1String("meter"))
        return metercommand::run(args); // options of its own; needs no radio
    if (QLatin1String(info->name) == QLatin1String("align"))
        return aligncommand::run(args); // options of its own
    const QString name = QLatin1String(info->name);
    const bool onRadio = name != QLatin1String("ports") && name != QLatin1String("history");
    const bool transfer = name == QLatin1String("read") || name == QLatin1String("write");
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(info->description));
    parser.addHelpOption();
    QList<QCommandLineOption> options{
        option("json", "Print JSON for machines instead of text."),
        option("trace", "Write every byte to and from the radio to FILE, for support.", "FILE"),
        option("settings", "Take the settings from the INI file FILE.", "FILE"),
        option("quiet", "Print only errors; no progress bar."),
    };
    if (onRadio)
        options.append(option("port",
                              "The radio's port: a device path such as /dev/ttyUSB0, a comm port "
                              "number, or sim. Default: the port the windowed tool last used.",
                              "P"));
    if (transfer) {
        options.removeFirst(); // no --json
        options.append(option("password-file",
                              "Read the password from the first line of FILE; without it the "
                              "password is asked on the terminal.",
                              "FILE"));
        parser.addPositionalArgument(QStringLiteral("FILE.eep"),
                                     name == QLatin1String("read")
                                         ? QStringLiteral("The EEPROM file to write.")
                                         : QStringLiteral("The EEPROM file to program."));
    }
    if (name == QLatin1String("history")) {
        options.append(option("serial", "Only the radios whose serial number contains S.", "S"));
        options.append(option("csv", "Print CSV (one line per change) instead of text."));
    }
    parser.addOptions(options);
    if (!parser.parse(args))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        // Qt's usage line names neither the command nor its file; ours does.
        QString help = parser.helpText();
        help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
        help.prepend(QStringLiteral("Usage: zolta2-cli %1\n").arg(QLatin1String(info->synopsis)));
        printTo(stdout, help);
        return exitcode::kDone;
    }
    const int wanted = transfer ? 1 : 0;
    if (parser.positionalArguments().size() != wanted)
        return usage(transfer ? QStringLiteral("%1 needs one EEPROM file.").arg(name)
                              : QStringLiteral("Unexpected argument: %1.")
                                    .arg(parser.positionalArguments().value(0)));

    int status = exitcode::kFailure;
    // Started from the event loop, so that a command that ends at once still
    // reaches a running loop with its exit.
    QTimer::singleShot(0, &app, [&] {
        QCoro::connect(runCommand(*info, parser), &app, [&status](int result) {
            status = result;
            QCoreApplication::exit(result);
        });
    });
    app.exec();
    return status;
}
