#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

/// What one family of power meters needs to be told, as data: meters differ
/// only in their command strings. A profile is a small text file of
/// `key = value` lines (`#` starts a comment line):
///
///     name = Generic SCPI power meter
///     configure = UNIT:POW W          (repeatable, sent in order at connect)
///     frequency = SENS:FREQ {hz}      (before the first reading at a new frequency)
///     measure = READ?                 (the query that answers one reading)
///     unit = W                        (the unit of the answers: W or dBm)
///     settle_ms = 300                 (wait after key-up or a change before reading)
///     timeout_ms = 3000               (longest wait for an answer)
///
/// `{hz}` in the frequency command becomes the frequency in hertz, `{mhz}`
/// in megahertz.
class MeterProfile {
public:
    /// The profile used when none is chosen.
    static QString defaultId() { return QStringLiteral("generic-scpi"); }

    QString id;   ///< the file's base name, by which it is chosen
    QString name; ///< for people
    QStringList configure;
    QString frequency;
    QString measure = QStringLiteral("READ?");
    bool dbm = false; ///< answers are dBm, not watts
    int settleMs = 300;
    int timeoutMs = 3000;
    QString source; ///< the file it came from

    /// Nothing, with the file and line in `error`, when `text` is no valid profile.
    static std::optional<MeterProfile> parse(const QByteArray& text, const QString& id,
                                             const QString& source, QString* error = nullptr);
    static std::optional<MeterProfile> load(const QString& path, QString* error = nullptr);

    /// The frequency command for `hz`; empty when the profile has none.
    QString frequencyCommand(qint64 hz) const;
};

/// Where profiles come from: the user's own folder first, then the installed
/// ones, then those built into the program. A profile of the same name
/// earlier in the path hides a later one, so a user can change a shipped one.
namespace meterprofiles {

/// $XDG_DATA_HOME/ZOLTA2/meters: where a user adds profiles.
QString userFolder();
/// The folders searched, in order; the last is the built-in one.
QStringList searchPath();

struct Listing {
    QList<MeterProfile> profiles; ///< by id, each id once
    QStringList problems;         ///< files that are no valid profile, with the reason
};
Listing available(const QStringList& path = searchPath());

/// The profile named `nameOrPath` (an id, or the path of a profile file).
std::optional<MeterProfile> find(const QString& nameOrPath, QString* error = nullptr,
                                 const QStringList& path = searchPath());

/// The generic profile as built into the program.
MeterProfile builtInDefault();

} // namespace meterprofiles
