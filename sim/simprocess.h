#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

/// The zolta2-sim program as a separate process, for end-to-end tests and
/// benchmarks: started on a pseudo-terminal, stopped with SIGTERM (so that it
/// writes its out files) when it is no longer needed.
class SimProcess {
public:
    /// `program` is the zolta2-sim executable to run.
    explicit SimProcess(const QString& program) : m_program(program) {}
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// Starts the program with `extraArgs` and waits (up to 5 s) for the first
    /// line of its output (and the second, with --meter-port). Returns the
    /// device path; empty on failure (see errorText()).
    QString start(const QStringList& extraArgs = {});
    /// SIGTERM, then waits for the exit. Safe to call when not running.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString devicePath() const { return m_path; }
    /// With --meter-port: the simulated meter's address (tcp:127.0.0.1:PORT).
    QString meterAddress() const { return m_meterAddress; }
    /// What went wrong with start(), with the program's error output.
    QString errorText() const { return m_error; }
    int exitCode() const { return m_process.exitCode(); }

    /// Reads the JSON object the program writes with --state. Empty object
    /// with `error` set when the file is missing or not a JSON object.
    static QJsonObject readState(const QString& path, QString* error = nullptr);

private:
    QString m_program;
    QProcess m_process;
    QString m_path;
    QString m_meterAddress;
    QString m_error;
};
