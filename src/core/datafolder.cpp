#include "core/datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kName = QStringLiteral("ZOLTA2");
constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwner =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther;

/// An environment variable that names a folder, when it holds an absolute path.
std::optional<QString> absoluteFolder(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return std::nullopt;
    return QDir::cleanPath(value);
}

} // namespace

namespace datafolder {

std::optional<QString> path(QString* why) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Relative values are ignored, as the XDG rules say: they would be taken
    // from whatever the working folder happens to be.
    if (const auto data = absoluteFolder("XDG_DATA_HOME"))
        return *data + QLatin1Char('/') + kName;
    if (const auto home = absoluteFolder("HOME"))
        return *home + QStringLiteral("/.local/share/") + kName;
    if (why) {
        const QString home = qEnvironmentVariable("HOME");
        *why = home.isEmpty() ? QStringLiteral("HOME is not set")
                              : QStringLiteral("HOME (%1) is not an absolute path").arg(home);
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (!data.isEmpty())
            *why += QStringLiteral(", and XDG_DATA_HOME (%1) is not an absolute path").arg(data);
    }
    return std::nullopt;
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty()) {
        if (why)
            *why = QStringLiteral("the system names no data folder for this user");
        return std::nullopt;
    }
    return QDir(folder).filePath(kName);
#endif
}

QString below(const QString& name) {
    const auto folder = path();
    return folder ? QDir(*folder).filePath(name) : QString();
}

bool makeFolder(const QString& folder, const QString& ownFrom, QString* error) {
    const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString own = ownFrom.isEmpty() ? QString() : QDir::cleanPath(ownFrom);
    // From the top down, so that each folder is made (or narrowed) before
    // anything is made in it.
    QStringList chain;
    for (QString at = target; !at.isEmpty(); at = QFileInfo(at).path()) {
        chain.prepend(at);
        if (at == QFileInfo(at).path()) // the root
            break;
    }
    for (const QString& at : chain) {
        const bool ours = !own.isEmpty() && (at == own || at.startsWith(own + QLatin1Char('/')));
        const QFileInfo info(at);
        if (info.isDir()) {
            // Narrowed only: the owner's own bits stay as they are.
            if (ours && (info.permissions() & kOthers) != 0)
                QFile::setPermissions(at, info.permissions() & kOwner); // at worst it stays
            continue;
        }
        if (!QDir().mkdir(at, kPrivateFolder)) {
            if (error)
                *error = QStringLiteral("the folder %1 cannot be created")
                             .arg(QDir::toNativeSeparators(at));
            return false;
        }
    }
    return true;
}

bool makeDataFolder(const QString& folder, QString* error) {
    return makeFolder(folder, path().value_or(QString()), error);
}

bool makePrivateFile(const QString& file, QString* error) {
    QFile f(file);
    if (f.exists()) {
        // Best effort: a file someone else owns stays as it is, and is used.
        if ((f.permissions() & kOthers) != 0)
            f.setPermissions(f.permissions() & kOwner);
        return true;
    }
    // Another program may make it at the same moment.
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile) || f.exists())
        return true;
    if (error)
        *error = f.errorString();
    return false;
}

} // namespace datafolder
