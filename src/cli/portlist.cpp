#include "cli/portlist.h"

#include "link/serialdevice.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

namespace portlist {

namespace {

/// Empty when this user may open `path`, otherwise why not.
QString refusal(const QString& path) {
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0)
        return {};
    SerialDevice::Access access;
    if (!SerialDevice::queryAccess(path, &access))
        return QStringLiteral("%1 does not exist.").arg(path);
    return SerialDevice::permissionAdvice(access);
}

} // namespace

QString describe(const QList<SerialPortEntry>& entries, bool json) {
    if (json) {
        QJsonArray ports;
        for (const SerialPortEntry& entry : entries) {
            const QString why = refusal(entry.location);
            ports.append(QJsonObject{
                {QStringLiteral("device"), entry.location},
                {QStringLiteral("description"), entry.description},
                {QStringLiteral("byId"), entry.stableName},
                {QStringLiteral("access"), why.isEmpty()},
                {QStringLiteral("diagnosis"), why},
            });
        }
        return QString::fromUtf8(QJsonDocument(ports).toJson(QJsonDocument::Indented));
    }
    if (entries.isEmpty())
        return QStringLiteral("No serial ports found.\n");
    QString text;
    for (const SerialPortEntry& entry : entries) {
        const QString why = refusal(entry.location);
        text +=
            QStringLiteral("%1  %2  %3\n")
                .arg(entry.location,
                     entry.description.isEmpty() ? QStringLiteral("-") : entry.description,
                     why.isEmpty() ? QStringLiteral("may be opened") : QStringLiteral("no access"));
        if (!entry.stableName.isEmpty())
            text += QStringLiteral("    by id: %1\n").arg(entry.stableName);
        if (!why.isEmpty())
            text += QStringLiteral("    %1\n")
                        .arg(QString(why).replace(QLatin1Char('\n'), QStringLiteral("\n    ")));
    }
    return text;
}

} // namespace portlist
