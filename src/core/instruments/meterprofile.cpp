#include "core/instruments/meterprofile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace {

constexpr auto kSuffix = ".ini";
constexpr qint64 kMaxFileSize = 64 * 1024;

bool refuse(QString* error, const QString& source, int line, const QString& text) {
    if (error)
        *error = line > 0 ? QStringLiteral("%1, line %2: %3").arg(source).arg(line).arg(text)
                          : QStringLiteral("%1: %2").arg(source, text);
    return false;
}

/// A whole number of milliseconds within [low, high].
bool readMs(const QString& value, int low, int high, int* out) {
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *out = v;
    return true;
}

/// Printable ASCII only: what goes to the meter is a SCPI program message.
bool isCommandText(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return !text.isEmpty();
}

} // namespace

std::optional<MeterProfile> MeterProfile::parse(const QByteArray& text, const QString& id,
                                                const QString& source, QString* error) {
    MeterProfile profile;
    profile.id = id;
    profile.name = id;
    profile.source = source;
    bool measureSeen = false;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            refuse(error, source, lineNo, QStringLiteral("expected \"key = value\"."));
            return std::nullopt;
        }
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        const bool command = key == QLatin1String("configure") ||
                             key == QLatin1String("frequency") || key == QLatin1String("measure");
        if (command && !isCommandText(value)) {
            refuse(error, source, lineNo,
                   QStringLiteral("%1 needs a command of printable ASCII characters.").arg(key));
            return std::nullopt;
        }
        if (key == QLatin1String("name")) {
            profile.name = value;
        } else if (key == QLatin1String("configure")) {
            profile.configure << value;
        } else if (key == QLatin1String("frequency")) {
            if (!value.contains(QLatin1String("{hz}")) && !value.contains(QLatin1String("{mhz}"))) {
                refuse(error, source, lineNo,
                       QStringLiteral("the frequency command needs {hz} or {mhz} where the "
                                      "frequency goes."));
                return std::nullopt;
            }
            profile.frequency = value;
        } else if (key == QLatin1String("measure")) {
            if (!value.endsWith(QLatin1Char('?'))) {
                refuse(error, source, lineNo,
                       QStringLiteral("the measure command must be a query (end in \"?\")."));
                return std::nullopt;
            }
            profile.measure = value;
            measureSeen = true;
        } else if (key == QLatin1String("unit")) {
            if (value.compare(QLatin1String("W"), Qt::CaseInsensitive) == 0) {
                profile.dbm = false;
            } else if (value.compare(QLatin1String("dBm"), Qt::CaseInsensitive) == 0) {
                profile.dbm = true;
            } else {
                refuse(error, source, lineNo,
                       QStringLiteral("unit is W or dBm, not %1.").arg(value));
                return std::nullopt;
            }
        } else if (key == QLatin1String("settle_ms")) {
            if (!readMs(value, 0, 60000, &profile.settleMs)) {
                refuse(error, source, lineNo,
                       QStringLiteral("settle_ms is 0 to 60000 milliseconds, not %1.").arg(value));
                return std::nullopt;
            }
        } else if (key == QLatin1String("timeout_ms")) {
            if (!readMs(value, 100, 60000, &profile.timeoutMs)) {
                refuse(
                    error, source, lineNo,
                    QStringLiteral("timeout_ms is 100 to 60000 milliseconds, not %1.").arg(value));
                return std::nullopt;
            }
        } else {
            refuse(error, source, lineNo, QStringLiteral("unknown key \"%1\".").arg(key));
            return std::nullopt;
        }
    }
    if (!measureSeen) {
        refuse(error, source, 0, QStringLiteral("no measure query (such as measure = READ?)."));
        return std::nullopt;
    }
    return profile;
}

std::optional<MeterProfile> MeterProfile::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(error, path, 0, file.errorString());
        return std::nullopt;
    }
    // Profiles are a few lines; a huge file is some other file.
    const QByteArray text = file.read(kMaxFileSize + 1);
    if (text.size() > kMaxFileSize) {
        refuse(error, path, 0, QStringLiteral("too large for a meter profile."));
        return std::nullopt;
    }
    return parse(text, QFileInfo(path).completeBaseName(), path, error);
}

QString MeterProfile::frequencyCommand(qint64 hz) const {
    if (frequency.isEmpty())
        return {};
    QString command = frequency;
    command.replace(QLatin1String("{hz}"), QString::number(hz));
    command.replace(QLatin1String("{mhz}"), QString::number(double(hz) / 1e6, 'f', 6));
    return command;
}

namespace meterprofiles {

QString userFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/ZOLTA2/meters");
}

QStringList searchPath() {
    QStringList path{userFolder()};
    // Installed next to the program, wherever the install was moved to...
    const QString appDir = QCoreApplication::applicationDirPath();
    if (!appDir.isEmpty())
        path << QDir::cleanPath(appDir + QLatin1Char('/') +
                                QStringLiteral(ZOLTA_METERS_INSTALL_FROM_BIN));
    // ...and in the system's data folders.
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        path << dir + QStringLiteral("/zolta2/meters");
    path.removeDuplicates();
    path << QStringLiteral(":/meters");
    return path;
}

Listing available(const QStringList& path) {
    Listing listing;
    QSet<QString> seen;
    for (const QString& folder : path) {
        const QDir dir(folder);
        const QStringList files = dir.entryList({QStringLiteral("*") + QLatin1String(kSuffix)},
                                                QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& file : files) {
            const QString id = QFileInfo(file).completeBaseName();
            if (seen.contains(id))
                continue;
            seen.insert(id);
            QString error;
            if (auto profile = MeterProfile::load(dir.filePath(file), &error))
                listing.profiles << *profile;
            else
                listing.problems << error;
        }
    }
    std::sort(listing.profiles.begin(), listing.profiles.end(),
              [](const MeterProfile& a, const MeterProfile& b) { return a.id < b.id; });
    return listing;
}

std::optional<MeterProfile> find(const QString& nameOrPath, QString* error,
                                 const QStringList& path) {
    const QString wanted = nameOrPath.trimmed();
    if (wanted.contains(QLatin1Char('/')))
        return MeterProfile::load(wanted, error);
    for (const QString& folder : path) {
        const QString file = QDir(folder).filePath(wanted + QLatin1String(kSuffix));
        if (QFileInfo::exists(file))
            return MeterProfile::load(file, error); // a broken user file is said, not skipped
    }
    if (error) {
        QStringList ids;
        for (const MeterProfile& p : available(path).profiles)
            ids << p.id;
        *error = QStringLiteral("No meter profile named \"%1\"; there are: %2.")
                     .arg(wanted, ids.join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

MeterProfile builtInDefault() {
    const QString file =
        QStringLiteral(":/meters/") + MeterProfile::defaultId() + QLatin1String(kSuffix);
    if (auto profile = MeterProfile::load(file))
        return *profile;
    // Only a broken build gets here; the defaults of the class still work.
    MeterProfile profile;
    profile.id = MeterProfile::defaultId();
    profile.name = QStringLiteral("Generic SCPI power meter");
    return profile;
}

} // namespace meterprofiles
