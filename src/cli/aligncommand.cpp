#include "cli/aligncommand.h"

#include "cli/clitool.h"
#include "cli/terminalprompts.h"
#include "core/align/alignsettings.h"
#include "core/align/sessionrig.h"
#include "core/align/targetprofile.h"
#include "core/align/txpoweralignment.h"
#include "core/instruments/meteraddress.h"
#include "core/instruments/meterprofile.h"
#include "core/instruments/metersettings.h"
#include "core/instruments/powermeter.h"
#include "link/linktrace.h"
#include "core/appsettings.h"
#include "core/historyrecorder.h"
#include "core/quitsignal.h"
#include "core/servicehistory.h"
#include "core/tuningsession.h"
#include "core/writejournal.h"
#include "core/ports.h"
#include "simdevice.h"
#include "simmeter.h"
#include "simmetertransport.h"
#include "simradio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace aligncommand {
namespace {

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int usage(QString text) {
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    TerminalPrompts::error(text + QStringLiteral(" See zolta2-cli align --help."));
    return exitcode::kUsage;
}

QCommandLineOption option(const char* name, const char* description, const char* value = nullptr) {
    return QCommandLineOption(QLatin1String(name), QLatin1String(description),
                              QLatin1String(value));
}

struct Request {
    QList<txpower::Row> rows;
    bool program = false;
    bool json = false;
    bool quiet = false;
    PortChoice port;
    MeterAddress meter;
    MeterProfile meterProfile;
    double lossDb = 0;
    TargetProfile targets;
    AlignSettings settings;
    int waitWindowMs = 0;  // the link's wait window; 0: the standard one
    int meterAnswerMs = 0; // the meter's answer time-out; 0: the profile's
    QString tracePath;
};

QString frequencyText(qint64 hz) {
    return TuneData::frequencyCaption(hz);
}

/// One run: a session, the meter, the alignment, and with --program the commit.
class AlignCommand : public QObject {
public:
    explicit AlignCommand(const Request& request) : m_request(request) {
        m_prompts.setQuiet(request.quiet);
        m_simRadio = std::make_unique<SimRadio>();
        m_simMeter = std::make_unique<SimMeter>(m_simRadio.get());
        m_ports.setSimulatedFactory([this] { return new SimDevice(m_simRadio.get()); });

        m_session = std::make_unique<TuningSession>(&m_prompts);
        const PortChoice port = request.port;
        m_session->setDeviceFactory([this, port] { return m_ports.createDevice(port); });
        if (request.waitWindowMs > 0) {
            LinkTiming timing;
            timing.waitWindowMs = request.waitWindowMs;
            m_session->setTiming(timing);
        }
        // The Program goes into the service history, as in the windows.
        m_history = std::make_unique<ServiceHistory>(ServiceHistory::defaultPath());
        connect(m_history.get(), &ServiceHistory::unavailable, this,
                [](const QString& message) { TerminalPrompts::error(message); });
        m_recorder = std::make_unique<HistoryRecorder>(m_history.get());
        m_session->setRecorder(m_recorder.get());

        m_meter = std::make_unique<PowerMeter>();
        m_meter->setSimulatedFactory([this] { return new SimMeterTransport(m_simMeter.get()); });
        m_meter->setAddress(request.meter);
        m_meter->setProfile(request.meterProfile);
        m_meter->setLossDb(request.lossDb);
        if (request.meterAnswerMs > 0)
            m_meter->setTiming({request.meterAnswerMs, request.meterAnswerMs});

        m_rig = std::make_unique<SessionTxPowerRig>(m_session.get());
        m_align = std::make_unique<TxPowerAlignment>(m_rig.get(), m_meter.get());
        m_align->setTargets(request.targets);
        m_align->setSettings(request.settings);
        connect(m_align.get(), &TxPowerAlignment::rowFinished, this,
                [this](const RowResult& result) { progress(result); });
    }

    ~AlignCommand() override {
        // In the reverse order of use: the run, the rig, the meter, the session,
        // and last the simulated radio they may talk to.
        m_align.reset();
        m_rig.reset();
        m_meter.reset();
        m_session.reset();
        m_recorder.reset();
        m_history.reset();
        m_simMeter.reset();
        m_simRadio.reset();
    }

    bool openTrace(QString* error) {
        if (m_request.tracePath.isEmpty())
            return true;
        if (!m_trace.open(m_request.tracePath, error))
            return false;
        m_session->setTrace(&m_trace);
        m_meter->setTrace(&m_trace);
        return true;
    }

    /// A quit signal: a start stops at its next step, a run stops at once
    /// (the transmitter released first); a commit already queued runs to its
    /// end. The session then ends.
    void interrupt(int signal) {
        if (m_signal)
            return;
        m_signal = signal;
        if (m_session->starting())
            m_session->closeForShutdown();
        m_align->stop(QStringLiteral("Interrupted."));
    }

    QCoro::Task<int> run() {
        QPointer<AlignCommand> self(this);
        const Outcome started = co_await m_session->subTuningStart();
        if (!self)
            co_return exitcode::kFailure;
        int status =
            started.kind == Outcome::Kind::Refused ? exitcode::kRefused : exitcode::kFailure;
        if (started && !m_signal) {
            status = co_await work();
            if (!self)
                co_return status;
        }
        if (m_session->blnTuning())
            co_await m_session->subTuningExit();
        if (!self)
            co_return status;
        m_meter->disconnectMeter();
        // The promise that the radio always leaves tuning mode could not be kept.
        if (m_session->exitUnconfirmed()) {
            TerminalPrompts::error(QStringLiteral("The radio did not confirm that it left tuning "
                                                  "mode: switch it off and on before using it."));
            if (status == exitcode::kDone)
                status = exitcode::kStillTuning;
        }
        if (m_signal) {
            TerminalPrompts::error(QStringLiteral("Interrupted."));
            co_return 128 + m_signal;
        }
        co_return status;
    }

private:
    QCoro::Task<int> work() {
        QPointer<AlignCommand> self(this);
        // The meter answers before the radio is keyed.
        const MeterResult connected = co_await m_meter->connectMeter();
        if (!self)
            co_return exitcode::kFailure;
        if (!connected.ok()) {
            TerminalPrompts::error(connected.message);
            co_return exitcode::kFailure;
        }
        if (m_signal)
            co_return exitcode::kFailure;
        header();

        auto ended = qCoro(m_align.get(), &TxPowerAlignment::finished,
                           std::chrono::milliseconds(longestRunMs()));
        if (!m_align->start(m_request.rows)) {
            TerminalPrompts::error(QStringLiteral("The alignment could not start."));
            co_return exitcode::kFailure;
        }
        const auto outcome = co_await std::move(ended);
        if (!self)
            co_return exitcode::kFailure;
        if (!outcome) {
            m_align->stop(QStringLiteral("The alignment did not end in time."));
            TerminalPrompts::error(QStringLiteral("The alignment did not end in time."));
            co_return exitcode::kFailure;
        }

        int status = exitcode::kDone;
        if (outcome->stopped)
            status = exitcode::kFailure;
        else if (!outcome->allWithin())
            status = kNotWithinTolerance;

        QString programmed;
        if (m_request.program && status == exitcode::kDone && !m_signal) {
            status = co_await program();
            if (!self)
                co_return status;
        } else if (m_request.program) {
            programmed = QStringLiteral("Not programmed: the working values are not committed.");
        }
        report(*outcome, programmed);
        co_return status;
    }

    /// Program as the TX power screen does it: the same-radio check, then the
    /// session's one commit path; done when the radio has acknowledged both
    /// writes ("Done").
    QCoro::Task<int> program() {
        QPointer<AlignCommand> self(this);
        const bool sameRadio = co_await m_session->funcRadioIdCheck();
        if (!self)
            co_return exitcode::kFailure;
        if (!m_session->blnQueueRun())
            co_return exitcode::kFailure;
        if (!sameRadio) {
            m_prompts.message({QStringLiteral("Set Mismatched!!"),
                               QStringLiteral("ERROR"),
                               Prompts::Icon::Critical,
                               Prompts::Buttons::Ok,
                               {}});
            co_return exitcode::kRefused;
        }
        const QString note =
            TxPowerAlignment::historyNote(m_align->results(), m_request.targets.id);
        // The sixteen TX power softpots, EEPROM 0x2C..0x3B.
        if (!m_session->commitBlock(0x2C, 0x3B, note))
            co_return exitcode::kFailure;
        const auto wait = std::chrono::milliseconds(4 * m_request.settings.commandTimeoutMs);
        while (m_session->blnQueueRun() && (m_session->blnProgDone() || !m_rig->idle())) {
            const auto done = co_await qCoro(m_rig.get(), &TxPowerRig::commandsDone, wait);
            if (!self)
                co_return exitcode::kFailure;
            if (!done)
                break;
        }
        m_programmed = m_session->blnQueueRun() && !m_session->blnProgDone() && m_rig->idle();
        co_return m_programmed ? exitcode::kDone : exitcode::kFailure;
    }

    int longestRunMs() const {
        const AlignSettings& s = m_request.settings;
        const int answer = m_meter->timing().answerMs > 0 ? m_meter->timing().answerMs
                                                          : m_meter->profile().timeoutMs;
        const qint64 perRow = qint64(s.keyDownLimitMs) + s.pauseMs + 2LL * s.commandTimeoutMs +
                              m_meter->timing().connectMs + 4LL * answer + 1000;
        return int(std::min<qint64>(perRow * m_request.rows.size() + 60000, 24LL * 3600 * 1000));
    }

    void header() {
        if (m_request.json || m_request.quiet)
            return;
        print(stdout, QStringLiteral("Meter:   %1 at %2 (profile %3)\n"
                                     "Targets: %4 (%5)\n\n")
                          .arg(m_meter->identity(), m_meter->addressText(), m_meter->profile().id,
                               m_request.targets.name, m_request.targets.id));
    }

    void progress(const RowResult& r) {
        ++m_done;
        if (m_request.json || m_request.quiet)
            return;
        const int count = int(m_request.rows.size());
        const int width = int(QString::number(count).size());
        const QString readings = QStringLiteral("%1 reading%2")
                                     .arg(r.samples.size())
                                     .arg(r.samples.size() == 1 ? QString() : QStringLiteral("s"));
        print(stdout, QStringLiteral("[%1/%2] %3 %4 %5  %6 -> %7  %8  %9\n")
                          .arg(m_done, width)
                          .arg(count)
                          .arg(r.row.name(), -16)
                          .arg(frequencyText(r.frequencyHz), -12)
                          .arg(r.target.text(), -12)
                          .arg(r.startValue, 3)
                          .arg(r.value, 3)
                          .arg(readings, -11)
                          .arg(r.message));
    }

    void report(const AlignOutcome& outcome, const QString& notProgrammed) {
        const QList<RowResult>& results = m_align->results();
        if (m_request.json) {
            QJsonArray rows;
            for (const RowResult& r : results) {
                QJsonArray samples;
                for (const powersearch::Sample& s : r.samples)
                    samples.append(QJsonObject{{QStringLiteral("value"), s.value},
                                               {QStringLiteral("watts"), s.watts}});
                QJsonObject row{
                    {QStringLiteral("row"), r.row.name()},
                    {QStringLiteral("battery"), txpower::batteryName(r.row.battery)},
                    {QStringLiteral("level"), txpower::levelName(r.row.level)},
                    {QStringLiteral("frequency"), r.row.frequency + 1},
                    {QStringLiteral("frequencyHz"), double(r.frequencyHz)},
                    {QStringLiteral("address"), r.row.imageIndex()},
                    {QStringLiteral("min"), r.min},
                    {QStringLiteral("max"), r.max},
                    {QStringLiteral("start"), r.startValue},
                    {QStringLiteral("value"), r.value},
                    {QStringLiteral("targetWatts"), r.target.watts},
                    {QStringLiteral("tolerancePercent"), r.target.tolerance * 100},
                    {QStringLiteral("status"), RowResult::statusName(r.status)},
                    {QStringLiteral("message"), r.message},
                    {QStringLiteral("readings"), int(r.samples.size())},
                    {QStringLiteral("samples"), samples},
                };
                row.insert(QStringLiteral("watts"),
                           r.measured ? QJsonValue(r.watts) : QJsonValue());
                rows.append(row);
            }
            const QString status = outcome.stopped       ? QStringLiteral("stopped")
                                   : outcome.allWithin() ? QStringLiteral("within")
                                                         : QStringLiteral("not within");
            const QJsonObject document{
                {QStringLiteral("status"), status},
                {QStringLiteral("message"), outcome.text()},
                {QStringLiteral("meter"),
                 QJsonObject{{QStringLiteral("address"), m_meter->addressText()},
                             {QStringLiteral("identity"), m_meter->identity()},
                             {QStringLiteral("profile"), m_meter->profile().id}}},
                {QStringLiteral("targets"),
                 QJsonObject{{QStringLiteral("id"), m_request.targets.id},
                             {QStringLiteral("name"), m_request.targets.name},
                             {QStringLiteral("source"), m_request.targets.source}}},
                {QStringLiteral("rows"), rows},
                {QStringLiteral("programmed"), m_programmed},
            };
            print(stdout, QString::fromUtf8(QJsonDocument(document).toJson()));
        } else {
            QString text = QStringLiteral("\n%1 %2 %3 %4 %5 %6  %7 %8 %9  %10\n")
                               .arg(QStringLiteral("ROW"), -16)
                               .arg(QStringLiteral("FREQUENCY"), -12)
                               .arg(QStringLiteral("MIN"), 3)
                               .arg(QStringLiteral("MAX"), 3)
                               .arg(QStringLiteral("START"), 5)
                               .arg(QStringLiteral("VALUE"), 5)
                               .arg(QStringLiteral("TARGET"), -12)
                               .arg(QStringLiteral("MEASURED"), 8)
                               .arg(QStringLiteral("READINGS"), 8)
                               .arg(QStringLiteral("RESULT"));
            for (const RowResult& r : results)
                text +=
                    QStringLiteral("%1 %2 %3 %4 %5 %6  %7 %8 %9  %10\n")
                        .arg(r.row.name(), -16)
                        .arg(frequencyText(r.frequencyHz), -12)
                        .arg(r.min, 3)
                        .arg(r.max, 3)
                        .arg(r.startValue, 5)
                        .arg(r.value, 5)
                        .arg(r.target.text(), -12)
                        .arg(r.measured ? powersearch::wattsText(r.watts) : QStringLiteral("-"), 8)
                        .arg(r.samples.size(), 8)
                        .arg(RowResult::statusName(r.status));
            if (!outcome.stopped)
                text += QLatin1Char('\n') + outcome.text() + QLatin1Char('\n');
            if (m_programmed)
                text += QStringLiteral("Programmed: the radio's EEPROM holds the sixteen "
                                       "values.\n");
            print(stdout, text);
        }
        // What went wrong goes to standard error, for scripts as for people.
        if (outcome.stopped)
            TerminalPrompts::error(outcome.text());
        if (!notProgrammed.isEmpty())
            TerminalPrompts::error(notProgrammed);
    }

    Request m_request;
    TerminalPrompts m_prompts;
    Ports m_ports;
    LinkTrace m_trace;
    std::unique_ptr<SimRadio> m_simRadio;
    std::unique_ptr<SimMeter> m_simMeter;
    std::unique_ptr<ServiceHistory> m_history;
    std::unique_ptr<HistoryRecorder> m_recorder;
    std::unique_ptr<TuningSession> m_session;
    std::unique_ptr<PowerMeter> m_meter;
    std::unique_ptr<SessionTxPowerRig> m_rig;
    std::unique_ptr<TxPowerAlignment> m_align;
    int m_signal = 0;
    int m_done = 0;
    bool m_programmed = false;
};

} // namespace

int run(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Align the TX power softpots automatically: for each row the radio is keyed on the row's "
        "test frequency and power level, the power meter is read, and the softpot is moved until "
        "the power is within the tolerance of its target."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("txpower"),
                                 QStringLiteral("What to align: the TX power softpots."));
    parser.addOptions({
        option("meter",
               "The power meter's address: tcp:HOST[:PORT], usbtmc:/dev/usbtmc0, "
               "serial:/dev/ttyUSB1[:BAUD], sim (with --port sim), or a VISA address. "
               "Default: the meter set up in the tool.",
               "ADDRESS"),
        option("profile",
               "The meter profile: a name or the path of a profile file. Default: the one set "
               "up, else generic-scpi.",
               "P"),
        option("loss", "Attenuator and cable loss in dB, added to the readings (0 to 80).", "DB"),
        option("targets",
               "The target profile: a name (default, or one of yours in "
               "~/.local/share/ZOLTA2/targets) or the path of a profile file. Default: the one "
               "set up, else default (high 4.0 W ±3 %, low 1.0 W ±5 %).",
               "FILE"),
        option("battery", "The battery type whose rows are aligned: nimh, alkaline or both.",
               "TYPE"),
        option("program",
               "When every row is within tolerance, program the sixteen values into the radio "
               "as the screen's Program does."),
        option("port",
               "The radio's port: a device path such as /dev/ttyUSB0, a comm port number, or "
               "sim. Default: the port the windowed tool last used.",
               "P"),
        option("json", "Print JSON for machines instead of text."),
        option("trace", "Write every byte to and from the radio and the meter to FILE.", "FILE"),
        option("settings", "Take the settings from the INI file FILE.", "FILE"),
        option("quiet", "Print only errors and the results, no progress lines."),
    });
    if (!parser.parse(args))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        help = help.mid(help.indexOf(QLatin1Char('\n')) + 1);
        help.prepend(
            QStringLiteral("Usage: zolta2-cli align txpower --meter ADDRESS [--targets FILE] "
                           "[--battery nimh|alkaline|both] [--program] [--json]\n"));
        help += QStringLiteral(
            "\nExit status: 0 every row within tolerance (and programmed with --program),\n"
            "1 the radio, the link or the meter failed, or the run stopped, 2 usage,\n"
            "3 refused (another radio on the port), 4 done but the radio did not confirm\n"
            "leaving tuning mode, 5 not every row within tolerance,\n"
            "128+N after signal N (Ctrl+C stops the run; the transmitter is released first).\n");
        print(stdout, help);
        return exitcode::kDone;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage(QStringLiteral("Say what to align: zolta2-cli align txpower"));
    if (positional.first() != QLatin1String("txpower"))
        return usage(
            QStringLiteral("Unknown alignment: %1; there is txpower").arg(positional.first()));
    if (positional.size() > 1)
        return usage(QStringLiteral("Unexpected argument: %1").arg(positional.at(1)));
    if (parser.isSet(QStringLiteral("settings")))
        AppSettings::useFile(parser.value(QStringLiteral("settings")));

    Request request;
    request.json = parser.isSet(QStringLiteral("json"));
    request.quiet = parser.isSet(QStringLiteral("quiet"));
    request.program = parser.isSet(QStringLiteral("program"));
    const auto store = AppSettings::open();
    request.settings = AlignSettings::load(*store);
    const MeterSettings meter = MeterSettings::load(*store);

    const QString battery = parser.isSet(QStringLiteral("battery"))
                                ? parser.value(QStringLiteral("battery")).trimmed().toLower()
                                : QStringLiteral("both");
    if (battery == QLatin1String("both"))
        request.rows = txpower::allRows();
    else if (const auto b = txpower::batteryFromName(battery))
        request.rows = txpower::rowsOf(*b);
    else
        return usage(
            QStringLiteral("--battery is nimh, alkaline or both, not \"%1\"").arg(battery));

    const QString addressText = parser.isSet(QStringLiteral("meter"))
                                    ? parser.value(QStringLiteral("meter"))
                                    : meter.address;
    if (addressText.trimmed().isEmpty())
        return usage(QStringLiteral("No power meter given: use --meter ADDRESS"));
    QString error;
    const auto address = MeterAddress::parse(addressText, &error);
    if (!address)
        return usage(error);
    request.meter = *address;
    const QString profileName = parser.isSet(QStringLiteral("profile"))
                                    ? parser.value(QStringLiteral("profile"))
                                    : meter.profile;
    const auto profile = meterprofiles::find(profileName, &error);
    if (!profile)
        return usage(error);
    request.meterProfile = *profile;
    request.lossDb = meter.lossDb;
    if (parser.isSet(QStringLiteral("loss"))) {
        bool ok = false;
        request.lossDb = parser.value(QStringLiteral("loss")).toDouble(&ok);
        if (!ok || !std::isfinite(request.lossDb) || request.lossDb < 0 ||
            request.lossDb > MeterReading::kMaxLossDb)
            return usage(QStringLiteral("--loss needs a number of dB from 0 to 80"));
    }
    const QString targetsName = parser.isSet(QStringLiteral("targets"))
                                    ? parser.value(QStringLiteral("targets"))
                                    : request.settings.targets;
    const auto targets = targetprofiles::find(targetsName, &error);
    if (!targets)
        return usage(error);
    request.targets = *targets;

    request.port = Ports::loadChoice();
    if (parser.isSet(QStringLiteral("port"))) {
        const auto port = PortChoice::fromArgument(parser.value(QStringLiteral("port")), &error);
        if (!port)
            return usage(error);
        request.port = *port;
    }
    if (request.meter.kind == MeterAddress::Kind::Simulated &&
        request.port.kind != PortChoice::Kind::Simulated)
        return usage(QStringLiteral("The simulated meter (--meter sim) measures the simulated "
                                    "radio only: use --port sim"));
    // Shorter waits, for tests that let the radio or the meter fall silent.
    request.waitWindowMs = qEnvironmentVariableIntValue("ZOLTA2_WAIT_WINDOW_MS");
    request.meterAnswerMs = qEnvironmentVariableIntValue("ZOLTA2_METER_TIMEOUT_MS");
    request.tracePath = parser.value(QStringLiteral("trace"));

    {
        // A write that a killed run left unfinished is said first, as by every command.
        ServiceHistory history;
        for (const Prompts::Message& warning : interruptedWriteWarnings(&history))
            TerminalPrompts::error(warning.text);
    }

    AlignCommand command(request);
    if (!command.openTrace(&error)) {
        TerminalPrompts::error(QStringLiteral("The trace file %1 cannot be written: %2")
                                   .arg(request.tracePath, error));
        return exitcode::kUsage;
    }
    if (!onQuitSignals(
            &command, [&command](int signal) { command.interrupt(signal); }, &error))
        TerminalPrompts::error(error);

    int status = exitcode::kFailure;
    // Started from the event loop, so that a run that ends at once still
    // reaches a running loop with its exit.
    QTimer::singleShot(0, &command, [&] {
        QCoro::connect(command.run(), &command, [&status](int result) {
            status = result;
            QCoreApplication::exit(result);
        });
    });
    QCoreApplication::exec();
    return status;
}

} // namespace aligncommand
