#include "session/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <cmath>
#include <unistd.h>

namespace {
QString& overrideFile() {
    static QString path;
    return path;
}
} // namespace

void AppSettings::useFile(const QString& iniPath) {
    overrideFile() = iniPath;
}

QString AppSettings::file() {
    return overrideFile();
}

std::unique_ptr<QSettings> AppSettings::open() {
    std::unique_ptr<QSettings> settings;
    if (overrideFile().isEmpty())
        settings = std::make_unique<QSettings>(QStringLiteral("ZOLTA2"), QStringLiteral("ZOLTA2"));
    else
        settings = std::make_unique<QSettings>(overrideFile(), QSettings::IniFormat);
    settings->beginGroup(group());
    return settings;
}

QVariant AppSettings::value(const QString& key, const QVariant& defaultValue) {
    return open()->value(key, defaultValue);
}

void AppSettings::setValue(const QString& key, const QVariant& value) {
    open()->setValue(key, value);
}

void AppSettings::remove(const QString& key) {
    open()->remove(key);
}

bool AppSettings::sync(QString* error) {
    auto settings = open();
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    if (error)
        *error = settings->status() == QSettings::AccessError
                     ? QStringLiteral("The settings file %1 cannot be written.")
                           .arg(settings->fileName())
                     : QStringLiteral("The settings file %1 is damaged.").arg(settings->fileName());
    return false;
}

int AppSettings::parsePortNo(const QString& text) {
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return 1;
    const double whole = std::floor(number);
    if (whole < 1 || whole > maxPortNo)
        return 1;
    return static_cast<int>(whole);
}

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() = default;

QString InstanceLock::defaultPath() {
    // Not FILE.lock: QSettings locks that one itself while it writes FILE,
    // and would wait for ever on the instance's lock at the first sync.
    if (!AppSettings::file().isEmpty())
        return AppSettings::file() + QStringLiteral(".instance.lock");
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty() || !QFileInfo(dir).isWritable())
        return QDir(QDir::tempPath()).filePath(QStringLiteral("zolta2-%1.lock").arg(getuid()));
    return QDir(dir).filePath(QStringLiteral("zolta2.lock"));
}

bool InstanceLock::acquire() {
    if (m_lock && m_lock->isLocked())
        return true;
    m_path = defaultPath();
    m_lock = std::make_unique<QLockFile>(m_path);
    // Only a living process holds the lock; one left by a crash is removed.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    if (m_lock->error() == QLockFile::LockFailedError)
        return false;
    // The lock cannot even be created (read-only location): do not refuse to
    // start over it, a single instance is a convenience, not a safety rule.
    return true;
}
