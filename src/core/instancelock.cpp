#include "core/instancelock.h"

#include "core/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <unistd.h>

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
