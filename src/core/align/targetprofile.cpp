#include "core/align/targetprofile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace {

constexpr auto kSuffix = ".ini";
constexpr qint64 kMaxFileSize = 64 * 1024;
/// A test frequency named by its value matches within this much: the radio
/// keeps them in steps of 50 Hz.
constexpr qint64 kFrequencySlackHz = 500;

bool refuse(QString* error, const QString& source, int line, const QString& text) {
    if (error)
        *error = line > 0 ? QStringLiteral("%1, line %2: %3").arg(source).arg(line).arg(text)
                          : QStringLiteral("%1: %2").arg(source, text);
    return false;
}

/// The words of a key; false with the reason for a word that is none of them.
bool parseKey(const QString& key, TargetProfile::Entry* entry, QString* why) {
    static const QRegularExpression mhz(QStringLiteral("^(\\d+(?:\\.\\d*)?)mhz$"));
    bool levelSeen = false;
    bool frequencySeen = false;
    const QStringList words =
        key.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const QString w = word.toLower();
        if (const auto level = txpower::levelFromName(w)) {
            if (levelSeen) {
                *why = QStringLiteral("\"%1\" names the power level twice.").arg(key);
                return false;
            }
            entry->level = *level;
            levelSeen = true;
        } else if (const auto battery = txpower::batteryFromName(w)) {
            if (entry->battery) {
                *why = QStringLiteral("\"%1\" names the battery type twice.").arg(key);
                return false;
            }
            entry->battery = battery;
        } else if (w.size() == 2 && w[0] == QLatin1Char('f') && w[1] >= QLatin1Char('1') &&
                   w[1] <= QLatin1Char('4')) {
            if (frequencySeen) {
                *why = QStringLiteral("\"%1\" names the test frequency twice.").arg(key);
                return false;
            }
            entry->frequency = w[1].unicode() - '1';
            frequencySeen = true;
        } else if (const auto m = mhz.match(w); m.hasMatch()) {
            const double value = m.captured(1).toDouble();
            if (frequencySeen || !(value >= 1 && value <= 100000)) {
                *why = frequencySeen
                           ? QStringLiteral("\"%1\" names the test frequency twice.").arg(key)
                           : QStringLiteral("%1 is no test frequency.").arg(word);
                return false;
            }
            entry->frequencyHz = std::llround(value * 1e6);
            frequencySeen = true;
        } else {
            *why = QStringLiteral("unknown word \"%1\": a key is high or low, with nimh or "
                                  "alkaline and a test frequency (f1 to f4, or such as 410MHz) "
                                  "if wanted.")
                       .arg(word);
            return false;
        }
    }
    if (!levelSeen) {
        *why = QStringLiteral("\"%1\" names no power level (high or low).").arg(key);
        return false;
    }
    return true;
}

/// "4.0 W ±3 %" and its spellings.
bool parseValue(const QString& value, PowerTarget* target, QString* why) {
    static const QRegularExpression grammar(
        QStringLiteral("^(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*(?:W)?\\s*(?:\\x{00B1}|\\+-|\\+/-)?\\s*"
                       "(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*%$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = grammar.match(value);
    if (!m.hasMatch()) {
        *why = QStringLiteral("\"%1\" is no target: write the power and the tolerance, such as "
                              "4.0 W ±3 %.")
                   .arg(value);
        return false;
    }
    const double watts = m.captured(1).toDouble();
    const double percent = m.captured(2).toDouble();
    if (!(watts > 0) || watts > TargetProfile::kMaxWatts) {
        *why = QStringLiteral("the target power is more than 0 and at most %1 W, not %2.")
                   .arg(TargetProfile::kMaxWatts)
                   .arg(m.captured(1));
        return false;
    }
    if (!(percent > 0) || percent > 100 * TargetProfile::kMaxTolerance) {
        *why = QStringLiteral("the tolerance is more than 0 and at most %1 %, not %2 %.")
                   .arg(100 * TargetProfile::kMaxTolerance)
                   .arg(m.captured(2));
        return false;
    }
    target->watts = watts;
    target->tolerance = percent / 100.0;
    return true;
}

bool sameKey(const TargetProfile::Entry& a, const TargetProfile::Entry& b) {
    return a.level == b.level && a.battery == b.battery && a.frequency == b.frequency &&
           a.frequencyHz == b.frequencyHz;
}

} // namespace

QString PowerTarget::text() const {
    return QStringLiteral("%1 W \u00B1%2 %")
        .arg(watts, 0, 'f', 2)
        .arg(QString::number(tolerance * 100, 'g', 4));
}

std::optional<TargetProfile> TargetProfile::parse(const QByteArray& text, const QString& id,
                                                  const QString& source, QString* error) {
    TargetProfile profile;
    profile.id = id;
    profile.name = id;
    profile.source = source;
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
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
            profile.name = value;
            continue;
        }
        Entry entry;
        entry.line = lineNo;
        QString why;
        if (!parseKey(key, &entry, &why) || !parseValue(value, &entry.target, &why)) {
            refuse(error, source, lineNo, why);
            return std::nullopt;
        }
        for (const Entry& earlier : std::as_const(profile.entries))
            if (sameKey(earlier, entry)) {
                refuse(error, source, lineNo,
                       QStringLiteral("\"%1\" is given twice (first on line %2).")
                           .arg(key)
                           .arg(earlier.line));
                return std::nullopt;
            }
        profile.entries.append(entry);
    }
    // Every row of every radio needs a target, whatever its test frequencies.
    for (txpower::Level level : {txpower::Level::High, txpower::Level::Low})
        for (txpower::Battery battery : {txpower::Battery::Nimh, txpower::Battery::Alkaline}) {
            const bool covered =
                std::any_of(profile.entries.cbegin(), profile.entries.cend(), [&](const Entry& e) {
                    return e.level == level && (!e.battery || *e.battery == battery) &&
                           e.frequency < 0 && e.frequencyHz == 0;
                });
            if (!covered) {
                refuse(error, source, 0,
                       QStringLiteral("no target for %1 %2 at every test frequency: add a line "
                                      "such as \"%2 = %3\".")
                           .arg(txpower::batteryName(battery), txpower::levelName(level),
                                level == txpower::Level::High ? QStringLiteral("4.0 W ±3 %")
                                                              : QStringLiteral("1.0 W ±5 %")));
                return std::nullopt;
            }
        }
    return profile;
}

std::optional<TargetProfile> TargetProfile::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(error, path, 0, file.errorString());
        return std::nullopt;
    }
    // Profiles are a few lines; a huge file is some other file.
    const QByteArray text = file.read(kMaxFileSize + 1);
    if (text.size() > kMaxFileSize) {
        refuse(error, path, 0, QStringLiteral("too large for a target profile."));
        return std::nullopt;
    }
    return parse(text, QFileInfo(path).completeBaseName(), path, error);
}

PowerTarget TargetProfile::target(const txpower::Row& row, qint64 frequencyHz) const {
    PowerTarget found;
    int bestScore = -1;
    for (const Entry& e : entries) {
        if (e.level != row.level || (e.battery && *e.battery != row.battery))
            continue;
        if (e.frequency >= 0 && e.frequency != row.frequency)
            continue;
        if (e.frequencyHz > 0 && std::abs(e.frequencyHz - frequencyHz) > kFrequencySlackHz)
            continue;
        const int score = (e.frequency >= 0 || e.frequencyHz > 0 ? 2 : 0) + (e.battery ? 1 : 0);
        if (score >= bestScore) { // a later line wins between equals
            bestScore = score;
            found = e.target;
        }
    }
    return found;
}

namespace targetprofiles {

QString userFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/ZOLTA2/targets");
}

QStringList searchPath() {
    QStringList path{userFolder()};
    // Installed next to the program, wherever the install was moved to...
    const QString appDir = QCoreApplication::applicationDirPath();
    if (!appDir.isEmpty())
        path << QDir::cleanPath(appDir + QLatin1Char('/') +
                                QStringLiteral(ZOLTA_TARGETS_INSTALL_FROM_BIN));
    // ...and in the system's data folders.
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        path << dir + QStringLiteral("/zolta2/targets");
    path.removeDuplicates();
    path << QStringLiteral(":/targets");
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
            if (auto profile = TargetProfile::load(dir.filePath(file), &error))
                listing.profiles << *profile;
            else
                listing.problems << error;
        }
    }
    std::sort(listing.profiles.begin(), listing.profiles.end(),
              [](const TargetProfile& a, const TargetProfile& b) { return a.id < b.id; });
    return listing;
}

std::optional<TargetProfile> find(const QString& nameOrPath, QString* error,
                                  const QStringList& path) {
    const QString wanted = nameOrPath.trimmed();
    if (wanted.contains(QLatin1Char('/')))
        return TargetProfile::load(wanted, error);
    for (const QString& folder : path) {
        const QString file = QDir(folder).filePath(wanted + QLatin1String(kSuffix));
        if (QFileInfo::exists(file))
            return TargetProfile::load(file, error); // a broken user file is said, not skipped
    }
    if (error) {
        QStringList ids;
        for (const TargetProfile& p : available(path).profiles)
            ids << p.id;
        *error = QStringLiteral("No target profile named \"%1\"; there are: %2.")
                     .arg(wanted, ids.join(QStringLiteral(", ")));
    }
    return std::nullopt;
}

TargetProfile builtInDefault() {
    const QString file =
        QStringLiteral(":/targets/") + TargetProfile::defaultId() + QLatin1String(kSuffix);
    if (auto profile = TargetProfile::load(file))
        return *profile;
    // Only a broken build gets here: the documented default targets.
    TargetProfile profile;
    profile.id = TargetProfile::defaultId();
    profile.name = QStringLiteral("Default TX power targets");
    profile.entries.append({txpower::Level::High, std::nullopt, -1, 0, {4.0, 0.03}, 0});
    profile.entries.append({txpower::Level::Low, std::nullopt, -1, 0, {1.0, 0.05}, 0});
    return profile;
}

} // namespace targetprofiles
