#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

/// The sixteen TX power softpots as rows: a battery type, a power level and
/// a test frequency. Everything the radio needs to know about a row (its
/// EEPROM address, its live softpot number, its queue key, the channel and
/// the power code of the transmit request) follows from these three.
namespace txpower {

enum class Battery { Nimh, Alkaline };
enum class Level { High, Low };

struct Row {
    Battery battery = Battery::Nimh;
    Level level = Level::High;
    int frequency = 0; ///< test frequency 0..3, as the screen's buttons are ordered

    /// Image index, which is the EEPROM address: alkaline high 44.., NiMH/NiCd
    /// high 48.., alkaline low 52.., NiMH/NiCd low 56...
    int imageIndex() const;
    /// Softpot number of the live set: 4.. at high power, 12.. at low power;
    /// both battery types share them.
    int liveNumber() const { return (level == Level::High ? 4 : 12) + frequency; }
    /// Queue key of the live set: NiMH/NiCd 32.. (high) and 36.. (low),
    /// alkaline 48.. and 52...
    int key() const;
    /// The key of the other battery type's softpot on the same live number.
    int twinKey() const;
    /// Channel code of the row's test frequency: 4 for the first .. 1 for the fourth.
    int channel() const { return 4 - frequency; }
    /// Power code of the transmit request: 0 high, 1 low.
    int powerCode() const { return level == Level::High ? 0 : 1; }

    /// "nimh-high-1": battery, level and test frequency numbered from 1, as
    /// the softpot table names it.
    QString name() const;
    /// The name of the row's value box on the TX power screen ("txtNiHiWork_0"),
    /// by which the service history names a softpot of a Program.
    QString boxName() const;
    /// "NiMH/NiCd high" or "Alkaline low", for people.
    QString caption() const;

    bool operator==(const Row&) const = default;
};

QString batteryName(Battery battery); ///< "nimh", "alkaline"
QString levelName(Level level);       ///< "high", "low"
std::optional<Battery> batteryFromName(const QString& name);
std::optional<Level> levelFromName(const QString& name);

/// The eight rows of one battery type in the order a run takes them: high
/// power at the four test frequencies, then low power.
QList<Row> rowsOf(Battery battery);
/// Every row: NiMH/NiCd first (the screen's first tab), then alkaline.
QList<Row> allRows();

/// The row whose softpot is at image index `index` (44..59).
std::optional<Row> rowAt(int index);

} // namespace txpower

Q_DECLARE_METATYPE(txpower::Row)
