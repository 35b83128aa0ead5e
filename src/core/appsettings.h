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

    /// Use this INI file instead of the per-user store (empty: back to the
    /// store). False, with the reason, and nothing changed, when the file's
    /// folder does not exist.
    static bool useFile(const QString& iniPath, QString* error = nullptr);
    /// The INI file in use, or empty for the per-user store.
    static QString file();

    /// A settings object already inside the "Dornel" group.
    static std::unique_ptr<QSettings> open();

    static QVariant value(const QString& key, const QVariant& defaultValue = {});
    static void setValue(const QString& key, const QVariant& value);
    static void remove(const QString& key);
    /// False (with a reason) when the store cannot be written: what this run
    /// changes would not be kept.
    static bool writable(QString* error = nullptr);
    /// Writes pending changes; false (with a reason) when the store cannot be written.
    static bool sync(QString* error = nullptr);
};
