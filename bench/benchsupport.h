#pragma once

// What the benchmark programs share: their command line, prompts that answer
// without a window and remember what was asked, the process's own figures
// from /proc, and the simulated radio's state file.

#include "core/appsettings.h"
#include "core/prompts.h"

#include <QApplication>
#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace benchsupport {

/// Each benchmark is a driver that starts the simulated radio and runs its
/// own program again with --once as the tool process, which needs widgets.
inline std::unique_ptr<QCoreApplication> makeApplication(int& argc, char* argv[], bool* once) {
    *once = false;
    for (int i = 1; i < argc; ++i)
        *once = *once || qstrcmp(argv[i], "--once") == 0;
    std::unique_ptr<QCoreApplication> app;
    if (*once)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZOLTA2"));
    return app;
}

/// Runs this program again as the tool process with `args`: offscreen unless
/// a platform is asked for, and with a runtime folder of its own under
/// `scratch` when the environment has none. Its error output is the driver's.
inline void startToolProcess(QProcess& tool, const QString& scratch, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!env.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
        const QString runtime = QDir(scratch).filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QCoreApplication::applicationFilePath(), args);
}

/// The options every benchmark has: the radio program and a Markdown copy
/// of the results, and the internal ones the driver hands the tool process.
struct CommonOptions {
    QCommandLineOption sim{QStringLiteral("sim"), QStringLiteral("The zolta2-sim program to use."),
                           QStringLiteral("PATH"), QStringLiteral(ZOLTA_SIM_EXE)};
    QCommandLineOption markdown{QStringLiteral("markdown"),
                                QStringLiteral("Also write the results as Markdown to FILE."),
                                QStringLiteral("FILE")};
    QCommandLineOption once{QStringLiteral("once"),
                            QStringLiteral("Internal: run as the tool process.")};
    QCommandLineOption device{QStringLiteral("device"),
                              QStringLiteral("Internal: the radio's device path."),
                              QStringLiteral("PATH")};
    QCommandLineOption state{QStringLiteral("state"),
                             QStringLiteral("Internal: the radio's state file."),
                             QStringLiteral("FILE")};
    QCommandLineOption settings{QStringLiteral("settings"),
                                QStringLiteral("Internal: settings INI file."),
                                QStringLiteral("FILE")};

    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({sim, markdown, once, device, state, settings});
    }
    /// For the tool process: the driver's options are all there (a message on
    /// stderr otherwise), and the settings are the driver's file, never the
    /// technician's own.
    bool toolReady(const QCommandLineParser& parser, const char* program) const {
        if (!parser.isSet(device) || !parser.isSet(state) || !parser.isSet(settings)) {
            std::fprintf(stderr, "%s: --once needs --device, --state and --settings\n", program);
            return false;
        }
        AppSettings::useFile(parser.value(settings));
        return true;
    }
};

/// Answers every question without a window and remembers it: a bench run in
/// which the tool asked anything, or refused a key, did not go as planned.
class BenchPrompts : public Prompts {
public:
    Answer message(const Message& m) override {
        asked << m.text;
        return m.buttons == Buttons::RetryCancel ? Answer::Cancel : Answer::Ok;
    }
    std::optional<QString> file(const FileRequest&) override { return std::nullopt; }
    std::optional<QString> password(const QString&, const QString&) override {
        return std::nullopt;
    }
    void beep() override { ++beeps; }
    QStringList asked;
    int beeps = 0;
};

/// A field of /proc/self/status in kB ("VmHWM"), -1 when missing.
inline qint64 procStatusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

/// The process's open file descriptors and what each one is, as
/// "fd -> target"; the listing's own descriptor is left out.
inline QStringList openDescriptors() {
    QStringList out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray name(entry->d_name);
        if (name.toInt() == own)
            continue;
        char target[512];
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + name).constData(), target, sizeof target - 1);
        out << QString::fromLatin1(name) + QStringLiteral(" -> ") +
                   (n > 0 ? QString::fromLocal8Bit(target, int(n)) : QStringLiteral("?"));
    }
    ::closedir(dir);
    out.sort();
    return out;
}

/// The simulated radio's --state file; empty when missing or unreadable.
inline QJsonObject readState(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace benchsupport
