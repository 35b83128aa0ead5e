#include "session/appsettings.h"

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
