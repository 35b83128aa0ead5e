#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

/// The per-user settings store: application "ZOLTA2", group "Dornel".
///
/// Everything that reads or writes a setting goes through here, so that a
/// test (or `--settings FILE`) can point the whole tool at an INI file of its
/// own and never touch the technician's real settings.
class AppSettings {
public:
    /// The group that holds every key of the tool.
    static QString group() { return QStringLiteral("Dornel"); }

    /// Use this INI file instead of the per-user store (empty: back to the store).
    static void useFile(const QString& iniPath);
    /// The INI file in use, or empty for the per-user store.
    static QString file();

    /// A settings object already inside the "Dornel" group.
    static std::unique_ptr<QSettings> open();

    static QVariant value(const QString& key, const QVariant& defaultValue = {});
    static void setValue(const QString& key, const QVariant& value);
    static void remove(const QString& key);
    /// Writes pending changes; false (with a reason) when the store cannot be written.
    static bool sync(QString* error = nullptr);

    /// "PortNo" as stored text to a port number: decimals round down, and
    /// anything that is not a usable port number (text, 0, negative, too
    /// large) falls back to port 1.
    static int parsePortNo(const QString& text);

    /// Highest port number accepted from "PortNo".
    static constexpr int maxPortNo = 99;
};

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
    std::unique_ptr<class QLockFile> m_lock;
};
