#pragma once

#include <QString>
#include <memory>

class QLockFile;

/// Refuses a second running instance of the tool for the same user.
///
/// The lock is a QLockFile in the per-user runtime directory (or the temp
/// directory), or beside the INI file when AppSettings::useFile() is in force.
/// A lock left behind by a crashed instance is taken over.
class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// True when this process now holds the lock (no other instance runs).
    bool acquire();
    QString path() const { return m_path; }

    static QString defaultPath();

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
