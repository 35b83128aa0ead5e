#include "core/ports.h"

#include "link/serialdevice.h"
#include "core/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <algorithm>
#include <cmath>

namespace {
const QString simText = QStringLiteral("sim");
const QString portNoKey = QStringLiteral("PortNo");
const QString portDeviceKey = QStringLiteral("PortDevice");

QString canonical(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    return target.isEmpty() ? path : target;
}
} // namespace

std::optional<PortChoice> PortChoice::fromArgument(const QString& argument, QString* error) {
    const QString text = argument.trimmed();
    if (text.compare(simText, Qt::CaseInsensitive) == 0)
        return simulated();
    bool isNumber = false;
    const int n = text.toInt(&isNumber);
    if (isNumber) {
        if (n >= 1 && n <= Ports::maxPortNo)
            return numbered(n);
        if (error)
            *error = QStringLiteral("Port number %1 is out of range (1 to %2).")
                         .arg(text)
                         .arg(Ports::maxPortNo);
        return std::nullopt;
    }
    if (text.startsWith(QLatin1Char('/')))
        return path(QDir::cleanPath(text));
    if (error)
        *error = QStringLiteral("\"%1\" is not a port: give a device path such as /dev/ttyUSB0, "
                                "a port number, or sim for the simulated radio.")
                     .arg(argument);
    return std::nullopt;
}

QString PortChoice::shortName() const {
    switch (kind) {
    case Kind::Numbered:
        return QString::number(number);
    case Kind::Simulated:
        return QStringLiteral("Simulated radio");
    case Kind::Device:
        break;
    }
    return SerialDevice::shortName(device);
}

QString PortChoice::settingText() const {
    switch (kind) {
    case Kind::Numbered:
        return {};
    case Kind::Simulated:
        return simText;
    case Kind::Device:
        break;
    }
    return device;
}

bool PortChoice::operator==(const PortChoice& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Numbered:
        return number == other.number;
    case Kind::Simulated:
        return true;
    case Kind::Device:
        break;
    }
    return device == other.device || canonical(device) == canonical(other.device);
}

QString SerialPortEntry::caption() const {
    QString text = location;
    if (!description.isEmpty())
        text += QStringLiteral(" \u2013 ") + description;
    if (!stableName.isEmpty())
        text += QStringLiteral(" (%1)").arg(QFileInfo(stableName).fileName());
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

Ports::Ports() : m_lister(&Ports::systemPorts) {}

int Ports::parsePortNo(const QString& text) {
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return 1;
    const double whole = std::floor(number);
    if (whole < 1 || whole > maxPortNo)
        return 1;
    return static_cast<int>(whole);
}

int Ports::savedPortNo() {
    return parsePortNo(AppSettings::value(portNoKey, QStringLiteral("1")).toString());
}

QString Ports::deviceForNumber(int n) {
    const QString fallback = QStringLiteral("/dev/ttyS%1").arg(n - 1);
    const QString mapped =
        AppSettings::value(QStringLiteral("Port%1Device").arg(n)).toString().trimmed();
    return mapped.isEmpty() ? fallback : mapped;
}

QString Ports::devicePath(const PortChoice& choice) {
    switch (choice.kind) {
    case PortChoice::Kind::Numbered:
        return deviceForNumber(choice.number);
    case PortChoice::Kind::Simulated:
        return {};
    case PortChoice::Kind::Device:
        break;
    }
    return choice.device;
}

QList<SerialPortEntry> Ports::systemPorts() {
    // The stable names are symbolic links to the nodes QSerialPortInfo reports.
    QHash<QString, QString> stable;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link :
         byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        stable.insert(link.canonicalFilePath(), link.absoluteFilePath());

    QList<SerialPortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry entry;
        entry.location = info.systemLocation();
        entry.description = info.description();
        entry.stableName = stable.value(canonical(entry.location));
        entries << entry;
    }
    return entries;
}

QList<SerialPortEntry> Ports::listSerialPorts() const {
    QList<SerialPortEntry> entries = m_lister ? m_lister() : QList<SerialPortEntry>{};
    // The numbered ports have their own entries already.
    QStringList numbered;
    for (int n = 1; n <= 4; ++n)
        numbered << canonical(deviceForNumber(n));
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const SerialPortEntry& e) {
                                     return numbered.contains(canonical(e.location));
                                 }),
                  entries.end());
    std::sort(
        entries.begin(), entries.end(),
        [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.location < b.location; });
    return entries;
}

LinkDevice* Ports::createDevice(const PortChoice& choice) const {
    if (choice.kind == PortChoice::Kind::Simulated)
        return m_simulated ? m_simulated() : nullptr;
    return new SerialDevice(devicePath(choice));
}

PortChoice Ports::loadChoice() {
    const QString device = AppSettings::value(portDeviceKey).toString().trimmed();
    if (device.compare(simText, Qt::CaseInsensitive) == 0)
        return PortChoice::simulated();
    if (device.startsWith(QLatin1Char('/')))
        return PortChoice::path(device);
    // Anything else under "PortDevice" is not ours to guess: the numbered port holds.
    return PortChoice::numbered(savedPortNo());
}

void Ports::saveChoice(const PortChoice& choice, int lastNumber) {
    auto settings = AppSettings::open();
    settings->setValue(portNoKey, QString::number(lastNumber));
    if (choice.kind == PortChoice::Kind::Numbered)
        settings->remove(portDeviceKey);
    else
        settings->setValue(portDeviceKey, choice.settingText());
}
