#pragma once

// What the benchmark programs share: prompts that answer without a window and
// remember what was asked, the process's own figures from /proc, and the
// simulated radio's state file.

#include "session/core/prompts.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <dirent.h>
#include <optional>
#include <unistd.h>

namespace benchsupport {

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
