#pragma once

#include "core/align/txpowerrow.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

/// The power a row is aligned to: a target and a tolerance around it.
struct PowerTarget {
    double watts = 0;
    double tolerance = 0; ///< a fraction: 0.03 is +-3 %

    /// "4.00 W ±3 %"
    QString text() const;
    bool operator==(const PowerTarget&) const = default;
};

/// The targets of an automatic TX power alignment, as data: a small text
/// file of `key = value` lines (`#` starts a comment line).
///
///     name = Default TX power targets
///     high = 4.0 W ±3 %           every battery type, every test frequency
///     low = 1.0 W ±5 %
///     alkaline high = 3.8 W ±3 %  one battery type (nimh or alkaline)
///     nimh low f2 = 1.1 W ±5 %    one test frequency: f1..f4 as the
///     high 450MHz = 3.9 W ±3 %    screen's buttons, or its frequency
///
/// A key is the power level with, optionally, a battery type and a test
/// frequency. The most particular line for a row wins: one naming the
/// frequency before one that does not, then one naming the battery type.
/// The tolerance may be written ±3 %, +-3 % or 3 %; the W may be left out.
/// Every power level needs a line without a frequency, so that every row of
/// every radio has a target.
class TargetProfile {
public:
    /// The profile used when none is chosen.
    static QString defaultId() { return QStringLiteral("default"); }
    static constexpr double kMaxWatts = 100.0;
    static constexpr double kMaxTolerance = 0.5;

    struct Entry {
        txpower::Level level = txpower::Level::High;
        std::optional<txpower::Battery> battery;
        int frequency = -1;     ///< 0..3 (f1..f4), or -1
        qint64 frequencyHz = 0; ///< a test frequency by its value, or 0
        PowerTarget target;
        int line = 0;
    };

    QString id;     ///< the file's base name, by which it is chosen
    QString name;   ///< for people
    QString source; ///< the file it came from
    QList<Entry> entries;

    /// Nothing, with the file and line in `error`, when `text` is no valid profile.
    static std::optional<TargetProfile> parse(const QByteArray& text, const QString& id,
                                              const QString& source, QString* error = nullptr);
    static std::optional<TargetProfile> load(const QString& path, QString* error = nullptr);

    /// The target of `row` on a radio whose test frequency of that row is `frequencyHz`.
    PowerTarget target(const txpower::Row& row, qint64 frequencyHz) const;
};

/// Where target profiles come from: the user's own folder first, then the
/// installed ones, then the one built into the program. A profile of the
/// same name earlier in the path hides a later one.
namespace targetprofiles {

/// $XDG_DATA_HOME/ZOLTA2/targets: where a user adds profiles.
QString userFolder();
/// The folders searched, in order; the last is the built-in one.
QStringList searchPath();

struct Listing {
    QList<TargetProfile> profiles; ///< by id, each id once
    QStringList problems;          ///< files that are no valid profile, with the reason
};
Listing available(const QStringList& path = searchPath());

/// The profile named `nameOrPath` (an id, or the path of a profile file).
std::optional<TargetProfile> find(const QString& nameOrPath, QString* error = nullptr,
                                  const QStringList& path = searchPath());

/// The default profile as built into the program.
TargetProfile builtInDefault();

} // namespace targetprofiles
