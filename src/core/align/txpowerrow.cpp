#include "core/align/txpowerrow.h"

namespace txpower {

namespace {

struct SetInfo {
    int firstIndex;
    int firstKey;
    const char* box; // the screen's value box names: txt<box>Work_<i>
};

SetInfo info(Battery battery, Level level) {
    if (battery == Battery::Alkaline)
        return level == Level::High ? SetInfo{44, 48, "AlHi"} : SetInfo{52, 52, "AlLo"};
    return level == Level::High ? SetInfo{48, 32, "NiHi"} : SetInfo{56, 36, "NiLo"};
}

Battery other(Battery battery) {
    return battery == Battery::Nimh ? Battery::Alkaline : Battery::Nimh;
}

} // namespace

int Row::imageIndex() const {
    return info(battery, level).firstIndex + frequency;
}

int Row::key() const {
    return info(battery, level).firstKey + frequency;
}

int Row::twinKey() const {
    return info(other(battery), level).firstKey + frequency;
}

QString Row::name() const {
    return QStringLiteral("%1-%2-%3")
        .arg(batteryName(battery), levelName(level))
        .arg(frequency + 1);
}

QString Row::boxName() const {
    return QStringLiteral("txt%1Work_%2")
        .arg(QLatin1String(info(battery, level).box))
        .arg(frequency);
}

QString Row::caption() const {
    return QStringLiteral("%1 %2").arg(battery == Battery::Nimh ? QStringLiteral("NiMH/NiCd")
                                                                : QStringLiteral("Alkaline"),
                                       levelName(level));
}

QString batteryName(Battery battery) {
    return battery == Battery::Nimh ? QStringLiteral("nimh") : QStringLiteral("alkaline");
}

QString levelName(Level level) {
    return level == Level::High ? QStringLiteral("high") : QStringLiteral("low");
}

std::optional<Battery> batteryFromName(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("nimh") || n == QLatin1String("nicd"))
        return Battery::Nimh;
    if (n == QLatin1String("alkaline"))
        return Battery::Alkaline;
    return std::nullopt;
}

std::optional<Level> levelFromName(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("high"))
        return Level::High;
    if (n == QLatin1String("low"))
        return Level::Low;
    return std::nullopt;
}

QList<Row> rowsOf(Battery battery) {
    QList<Row> rows;
    for (Level level : {Level::High, Level::Low})
        for (int i = 0; i < 4; ++i)
            rows.append(Row{battery, level, i});
    return rows;
}

QList<Row> allRows() {
    return rowsOf(Battery::Nimh) + rowsOf(Battery::Alkaline);
}

std::optional<Row> rowAt(int index) {
    for (const Row& row : allRows())
        if (row.imageIndex() == index)
            return row;
    return std::nullopt;
}

} // namespace txpower
