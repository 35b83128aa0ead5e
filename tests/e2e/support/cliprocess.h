#pragma once

// The command-line tool run to its end as a separate process.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// How a run of the command-line tool ended; code -1 when it crashed or
/// did not finish within a minute (then it is killed).
struct Run {
    int code = -1;
    QString out;
    QString err;
};

/// Runs zolta2-cli with `args` in `env`, with no input; through `wrapper`
/// (with `wrapperArgs` before the tool's path) when one is given; in the
/// folder `workingDirectory` when one is given.
inline Run runCli(const QStringList& args, const QProcessEnvironment& env,
                  const QString& wrapper = {}, const QStringList& wrapperArgs = {},
                  const QString& workingDirectory = {}) {
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    if (wrapper.isEmpty())
        process.start(QStringLiteral(ZOLTA_CLI_EXE), args);
    else
        process.start(wrapper, wrapperArgs + QStringList{QStringLiteral(ZOLTA_CLI_EXE)} + args);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(1000);
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}
