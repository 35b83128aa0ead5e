#pragma once

#include "cli/terminalprompts.h"
#include "core/ports.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class FileCommands;
class LinkTrace;
class TuningSession;

/// Exit status of the tool.
namespace exitcode {
constexpr int kDone = 0;
constexpr int kFailure = 1; ///< the radio or the link failed
constexpr int kUsage = 2;
constexpr int kRefused = 3; ///< password, serial or model mismatch, size marker, blank serial
/// The job is done, but the radio did not confirm that it left tuning mode.
constexpr int kStillTuning = 4;
} // namespace exitcode

/// One run of a command against the radio: a tuning session is started, the
/// command does its work through the session core, and the session ends
/// (the radio leaves tuning mode) whatever happened, also after a quit signal.
class CliTool : public QObject {
    Q_OBJECT
public:
    enum class Command { Info, Softpots, Read, Write };
    struct Options {
        Command command = Command::Info;
        PortChoice port;
        QString file; ///< read and write: the EEPROM file
        bool json = false;
        bool quiet = false;
        int waitWindowMs = 0; ///< the link's wait window; 0: the standard one
    };

    CliTool(const Options& options, TerminalPrompts& prompts, Ports& ports,
            LinkTrace* trace = nullptr, QObject* parent = nullptr);
    ~CliTool() override;

    /// Runs the command; the exit status.
    QCoro::Task<int> run();
    /// A quit signal: a read stops at once, a start stops at its next step;
    /// a write runs to its end, since a radio left half written is worse.
    /// The session then ends and run() returns 128 + the signal's number,
    /// or the write's own status when it ran on.
    void interrupt(int signal);

private:
    QCoro::Task<int> command();
    int info() const;
    int softpots() const;
    QCoro::Task<int> transfer(bool write);
    void showProgress(int done, int total);

    Options m_options;
    TerminalPrompts& m_prompts;
    Ports& m_ports;
    TuningSession* m_session;
    FileCommands* m_files;
    int m_signal = 0;
    bool m_signalDuringWrite = false; // the write ran on to its end
};
