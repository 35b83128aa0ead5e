#include "session/core/softpottable.h"

namespace {

QList<SoftpotEntry> build() {
    QList<SoftpotEntry> table;
    auto add = [&table](const char* screen, const QString& name, int index, bool inverted = false) {
        table.append({QString::fromLatin1(screen), name, index, inverted});
    };
    // Test frequencies are numbered 1..4 as the screens' buttons are ordered.
    for (int i = 0; i < 4; ++i)
        add("front-end-filter", QStringLiteral("freq-%1").arg(i + 1), 40 + i);

    // EEPROM order: alkaline high, NiMH/NiCd high, alkaline low, NiMH/NiCd low.
    const struct {
        const char* name;
        int first;
    } power[] = {{"alkaline-high", 44}, {"nimh-high", 48}, {"alkaline-low", 52}, {"nimh-low", 56}};
    for (const auto& group : power)
        for (int i = 0; i < 4; ++i)
            add("tx-power", QStringLiteral("%1-%2").arg(QLatin1String(group.name)).arg(i + 1),
                group.first + i);

    // The RSSI screen edits the basic level; the other five follow it.
    for (int k = 0; k < 6; ++k)
        add("rssi", k == 3 ? QStringLiteral("basic-level") : QStringLiteral("level-%1").arg(k),
            102 + k);

    // Two groups of fifteen; each has a basic level (the screen's row).
    const struct {
        const char* name;
        int first;
        int basic;
    } squelch[] = {{"wide", 108, 118}, {"narrow", 123, 133}};
    for (const auto& group : squelch)
        for (int k = 0; k < 15; ++k) {
            const int index = group.first + k;
            add("squelch",
                index == group.basic
                    ? QStringLiteral("%1-basic-level").arg(QLatin1String(group.name))
                    : QStringLiteral("%1-%2").arg(QLatin1String(group.name)).arg(k),
                index, true);
        }

    add("temperature", QStringLiteral("el-power-threshold"), 138);
    add("temperature", QStringLiteral("lo-power-threshold"), 139);
    return table;
}

} // namespace

const QList<SoftpotEntry>& softpotTable() {
    static const QList<SoftpotEntry> table = build();
    return table;
}
