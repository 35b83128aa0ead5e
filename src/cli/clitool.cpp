#include "cli/clitool.h"

#include "core/password.h"
#include "core/codepage.h"
#include "core/filecommands.h"
#include "core/historyrecorder.h"
#include "core/softpottable.h"
#include "core/tuningsession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <unistd.h>

namespace {

void out(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void outJson(const QJsonValue& value) {
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    out(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
}

/// Characters of image bytes first..first+length-1, without trailing padding.
QString imageText(const TuneData::Image& image, int first, int length) {
    QByteArray bytes(reinterpret_cast<const char*>(image.data()) + first, length);
    QString text = cp1252::decode(bytes);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QChar(0) ||
                               text.back() == QChar(0xFF)))
        text.chop(1);
    return text;
}

/// The exit status an outcome of the session core stands for.
int exitStatus(const Outcome& outcome) {
    switch (outcome.kind) {
    case Outcome::Kind::Done:
        return exitcode::kDone;
    case Outcome::Kind::Refused:
        return exitcode::kRefused;
    case Outcome::Kind::FileProblem:
        return exitcode::kUsage;
    case Outcome::Kind::LinkFailure:
    case Outcome::Kind::Stopped:
        break;
    }
    return exitcode::kFailure;
}

} // namespace

CliTool::CliTool(const Options& options, TerminalPrompts& prompts, Ports& ports, LinkTrace* trace,
                 QObject* parent)
    : QObject(parent), m_options(options), m_prompts(prompts), m_ports(ports),
      m_session(new TuningSession(&prompts, this)),
      m_files(new FileCommands(*m_session, &prompts, this)) {
    const PortChoice port = options.port;
    m_session->setDeviceFactory([this, port] { return m_ports.createDevice(port); });
    if (trace)
        m_session->setTrace(trace);
    if (options.waitWindowMs > 0) {
        LinkTiming timing;
        timing.waitWindowMs = options.waitWindowMs;
        m_session->setTiming(timing);
    }
    m_files->setPasswordCheck([this] { return passcode::funcPasswordAsk(m_prompts); });
    // The EEPROM transfers go into the service history, as in the windows; a
    // history that cannot be kept is said once and changes nothing else.
    auto* history = new ServiceHistory(ServiceHistory::defaultPath(), this);
    connect(history, &ServiceHistory::unavailable, this,
            [](const QString& message) { TerminalPrompts::error(message); });
    m_session->setRecorder(new HistoryRecorder(history, this));
    connect(m_files, &FileCommands::transferProgress, this, &CliTool::showProgress);
}

CliTool::~CliTool() = default;

void CliTool::interrupt(int signal) {
    if (m_signal)
        return;
    m_signal = signal;
    // A read stops at once, a write before its first write frame too; one
    // whose frames go out runs to its end.
    if (m_files->busy() && m_files->quitPending()) {
        m_signalDuringWrite = true;
        TerminalPrompts::error(QStringLiteral(
            "The EEPROM write runs to its end first; then the radio leaves tuning mode."));
    }
    if (m_session->starting())
        m_session->closeForShutdown();
}

QCoro::Task<int> CliTool::run() {
    QPointer<CliTool> self(this);
    const Outcome started = co_await m_session->subTuningStart();
    if (!self)
        co_return exitcode::kFailure;
    int status = exitStatus(started);
    if (started && !m_signal)
        status = co_await command();
    if (!self)
        co_return status;
    if (m_session->blnTuning())
        co_await m_session->subTuningExit();
    if (!self)
        co_return status;
    // The promise that the radio always leaves tuning mode could not be kept.
    if (m_session->exitUnconfirmed()) {
        TerminalPrompts::error(QStringLiteral("The radio did not confirm that it left tuning "
                                              "mode: switch it off and on before using it."));
        if (status == exitcode::kDone)
            status = exitcode::kStillTuning;
    }
    // A write that ran on to its end has its own status: the work is done.
    if (m_signal && !m_signalDuringWrite) {
        TerminalPrompts::error(QStringLiteral("Interrupted."));
        co_return 128 + m_signal;
    }
    co_return status;
}

QCoro::Task<int> CliTool::command() {
    switch (m_options.command) {
    case Command::Info:
        co_return info();
    case Command::Softpots:
        co_return softpots();
    case Command::Read:
        co_return co_await transfer(false);
    case Command::Write:
        co_return co_await transfer(true);
    }
    co_return exitcode::kUsage;
}

int CliTool::info() const {
    const TuneData& data = m_session->data();
    const auto& work = data.bytTuneWork;
    const QString serial = imageText(work, TuneData::kSerialFirst, TuneData::kSerialLength);
    const QString model = imageText(work, 12, 12);
    const QString codeplug = QStringLiteral("%1.%2")
                                 .arg(work[30], 2, 16, QLatin1Char('0'))
                                 .arg(work[31], 2, 16, QLatin1Char('0'))
                                 .toUpper();
    const int eepromSize = data.blnEepromSmall ? 2048 : 4096;
    const QString radioType = data.blnEepromSmall ? QStringLiteral("small EEPROM (32 blocks)")
                                                  : QStringLiteral("large EEPROM (64 blocks)");
    if (m_options.json) {
        QJsonArray frequencies;
        for (int i = 0; i < 4; ++i)
            frequencies.append(QJsonObject{
                {QStringLiteral("caption"), data.strTestFreq[i]},
                {QStringLiteral("hz"), double(data.curTestFreq[i])},
                {QStringLiteral("txHighMax"), int(data.bytTXLimit[i])},
                {QStringLiteral("txHighMin"), int(data.bytTXLimit[i + 4])},
            });
        outJson(QJsonObject{
            {QStringLiteral("serialNumber"), serial},
            {QStringLiteral("serialBlank"), data.blnSerialBlank},
            {QStringLiteral("modelNumber"), model},
            {QStringLiteral("codeplugVersion"), codeplug},
            {QStringLiteral("eepromSize"), eepromSize},
            {QStringLiteral("radioType"),
             data.blnEepromSmall ? QStringLiteral("small") : QStringLiteral("large")},
            {QStringLiteral("testFrequencies"), frequencies},
        });
        return exitcode::kDone;
    }
    QString text;
    auto line = [&text](const QString& label, const QString& value) {
        text += QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -18).arg(value);
    };
    line(QStringLiteral("Serial number"), data.blnSerialBlank ? QStringLiteral("(blank)") : serial);
    line(QStringLiteral("Model number"), model);
    line(QStringLiteral("Codeplug version"), codeplug);
    line(QStringLiteral("EEPROM size"), QStringLiteral("%1 bytes").arg(eepromSize));
    line(QStringLiteral("Radio type"), radioType);
    text += QStringLiteral("\n%1 %2 %3\n")
                .arg(QStringLiteral("Test frequency"), -18)
                .arg(QStringLiteral("TX high max"), 12)
                .arg(QStringLiteral("TX high min"), 12);
    for (int i = 0; i < 4; ++i)
        text += QStringLiteral("%1 %2 %3\n")
                    .arg(data.strTestFreq[i], -18)
                    .arg(data.bytTXLimit[i], 12)
                    .arg(data.bytTXLimit[i + 4], 12);
    out(text);
    return exitcode::kDone;
}

int CliTool::softpots() const {
    const TuneData& data = m_session->data();
    if (m_options.json) {
        QJsonArray rows;
        for (const SoftpotEntry& entry : softpotTable()) {
            const int value = data.bytTuneWork[entry.index];
            rows.append(QJsonObject{
                {QStringLiteral("screen"), entry.screen},
                {QStringLiteral("name"), entry.name},
                {QStringLiteral("address"), entry.index},
                {QStringLiteral("byte"), value},
                {QStringLiteral("value"), entry.shown(value)},
            });
        }
        outJson(rows);
        return exitcode::kDone;
    }
    QString text = QStringLiteral("%1 %2 %3 %4 %5\n")
                       .arg(QStringLiteral("SCREEN"), -17)
                       .arg(QStringLiteral("NAME"), -20)
                       .arg(QStringLiteral("ADDRESS"), 7)
                       .arg(QStringLiteral("BYTE"), 5)
                       .arg(QStringLiteral("VALUE"), 5);
    for (const SoftpotEntry& entry : softpotTable()) {
        const int value = data.bytTuneWork[entry.index];
        text += QStringLiteral("%1 %2 %3 %4 %5\n")
                    .arg(entry.screen, -17)
                    .arg(entry.name, -20)
                    .arg(QStringLiteral("0x%1").arg(entry.index, 2, 16, QLatin1Char('0')), 7)
                    .arg(value, 5)
                    .arg(entry.shown(value), 5);
    }
    out(text);
    return exitcode::kDone;
}

QCoro::Task<int> CliTool::transfer(bool write) {
    QPointer<CliTool> self(this);
    // One co_await per statement, its result named: GCC 12 destroys the
    // result of a co_await inside a conditional expression twice.
    Outcome outcome;
    if (write)
        outcome = co_await m_files->subEEPROMWrite();
    else
        outcome = co_await m_files->subEEPROMRead();
    if (!self)
        co_return exitcode::kFailure;
    TerminalPrompts::endProgress();
    // The windows say nothing of these; a script is told.
    if (outcome.kind == Outcome::Kind::Refused && outcome.reason == Outcome::Reason::SerialBlank)
        TerminalPrompts::error(QStringLiteral(
            "The radio's serial number is blank: program a serial number before an EEPROM "
            "read or write."));
    if (outcome.kind == Outcome::Kind::Refused && outcome.reason == Outcome::Reason::Password &&
        !m_prompts.passwordGiven() && !m_signal)
        TerminalPrompts::error(QStringLiteral("No password given: nothing was done."));
    if (m_signalDuringWrite)
        TerminalPrompts::error(outcome ? QStringLiteral("The interrupt waited for the EEPROM "
                                                        "write, which has completed.")
                                       : QStringLiteral("The interrupt waited for the EEPROM "
                                                        "write, which did not complete."));
    co_return exitStatus(outcome);
}

void CliTool::showProgress(int done, int total) {
    // A bar only for a person watching; a script's log stays clean.
    if (m_options.quiet || !::isatty(STDERR_FILENO))
        return;
    TerminalPrompts::showProgress(done, total);
}
