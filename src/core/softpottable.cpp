#include "core/softpottable.h"

namespace {

QList<SoftpotEntry> build() {
    QList<SoftpotEntry> table;
    auto add = [&table](const char* screen, const QString& name, int index, const char* screenTitle,
                        const QString& title, int frequency = -1, bool inverted = false) {
        table.append({QString::fromLatin1(screen), name, index, inverted,
                      QString::fromLatin1(screenTitle), title, frequency});
    };
    // Test frequencies are numbered 1..4 as the screens' buttons are ordered.
    for (int i = 0; i < 4; ++i)
        add("front-end-filter", QStringLiteral("freq-%1").arg(i + 1), 40 + i, "Front End Filter",
            QStringLiteral("Front end filter"), i);

    // EEPROM order: alkaline high, NiMH/NiCd high, alkaline low, NiMH/NiCd low.
    const struct {
        const char* name;
        const char* title;
        int first;
    } power[] = {{"alkaline-high", "alkaline high", 44},
                 {"nimh-high", "NiMH/NiCd high", 48},
                 {"alkaline-low", "alkaline low", 52},
                 {"nimh-low", "NiMH/NiCd low", 56}};
    for (const auto& group : power)
        for (int i = 0; i < 4; ++i)
            add("tx-power", QStringLiteral("%1-%2").arg(QLatin1String(group.name)).arg(i + 1),
                group.first + i, "TX Power",
                QStringLiteral("TX power, %1").arg(QLatin1String(group.title)), i);

    // The RSSI screen edits the basic level; the other five follow it.
    for (int k = 0; k < 6; ++k)
        add("rssi", k == 3 ? QStringLiteral("basic-level") : QStringLiteral("level-%1").arg(k),
            102 + k, "RSSI",
            k == 3 ? QStringLiteral("RSSI basic level")
                   : QStringLiteral("RSSI level %1").arg(k + 1));

    // Two tables of fifteen; each has a basic level (the screen's row).
    const struct {
        const char* name;
        int first;
        int basic;
    } squelch[] = {{"wide", 108, 118}, {"narrow", 123, 133}};
    for (const auto& group : squelch)
        for (int k = 0; k < 15; ++k) {
            const int index = group.first + k;
            const bool basic = index == group.basic;
            const QLatin1String bandwidth(group.name);
            add("squelch",
                basic ? QStringLiteral("%1-basic-level").arg(bandwidth)
                      : QStringLiteral("%1-%2").arg(bandwidth).arg(k),
                index, "Squelch",
                basic ? QStringLiteral("Squelch, %1 basic level").arg(bandwidth)
                      : QStringLiteral("Squelch, %1 level %2").arg(bandwidth).arg(k + 1),
                -1, true);
        }

    add("temperature", QStringLiteral("el-power-threshold"), 138, "Temperature",
        QStringLiteral("EL power threshold"));
    add("temperature", QStringLiteral("lo-power-threshold"), 139, "Temperature",
        QStringLiteral("Lo power threshold"));
    return table;
}

} // namespace

QString SoftpotEntry::readableName(const std::array<QString, 4>& testFrequencies) const {
    if (testFrequency < 0)
        return title;
    // Before a session has read them, the frequencies are known by number only.
    const QString& caption = testFrequencies[testFrequency];
    return title + QStringLiteral(", ") +
           (caption.isEmpty() ? QStringLiteral("test frequency %1").arg(testFrequency + 1)
                              : caption);
}

const QList<SoftpotEntry>& softpotTable() {
    static const QList<SoftpotEntry> table = build();
    return table;
}

const SoftpotEntry* softpotAt(int index) {
    for (const SoftpotEntry& entry : softpotTable())
        if (entry.index == index)
            return &entry;
    return nullptr;
}
