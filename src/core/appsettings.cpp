#include "core/appsettings.h"

#include "core/datafolder.h"

#include <QDir>
#include <QFileInfo>

namespace {
QString& overrideFile() {
    static QString path;
    return path;
}
} // namespace

bool AppSettings::useFile(const QString& iniPath, QString* error) {
    // A folder is never made for a file named by the user: a mistyped path
    // would silently keep the settings somewhere nobody looks.
    const QString folder = QFileInfo(iniPath).absolutePath();
    if (!iniPath.isEmpty() && !QFileInfo(folder).isDir()) {
        if (error)
            *error =
                QStringLiteral("The settings file %1 cannot be used: its folder %2 does not exist.")
                    .arg(QDir::toNativeSeparators(iniPath), QDir::toNativeSeparators(folder));
        return false;
    }
    overrideFile() = iniPath;
    return true;
}

QString AppSettings::file() {
    return overrideFile();
}

std::unique_ptr<QSettings> AppSettings::open() {
    std::unique_ptr<QSettings> settings;
    // The settings hold the password code: the file is the user's alone
    // (0600) before anything is written to it. The per-user store's folder
    // is the tool's own (0700); a file named by the user stays where it is.
    if (overrideFile().isEmpty()) {
        settings = std::make_unique<QSettings>(QStringLiteral("ZOLTA2"), QStringLiteral("ZOLTA2"));
        const QString folder = QFileInfo(settings->fileName()).absolutePath();
        if (datafolder::makeFolder(folder, folder, nullptr))
            datafolder::makePrivateFile(settings->fileName(), nullptr);
    } else {
        settings = std::make_unique<QSettings>(overrideFile(), QSettings::IniFormat);
        if (!QFileInfo::exists(overrideFile()) &&
            QFileInfo(QFileInfo(overrideFile()).absolutePath()).isDir())
            datafolder::makePrivateFile(overrideFile(), nullptr);
    }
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

bool AppSettings::writable(QString* error) {
    auto settings = open();
    if (settings->isWritable())
        return true;
    if (error)
        *error = QStringLiteral("The settings file %1 cannot be written: the comm port choice "
                                "and a changed password will not be kept.")
                     .arg(settings->fileName());
    return false;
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
