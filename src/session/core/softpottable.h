#pragma once

#include <QList>
#include <QString>

/// Every softpot of the tuning image by screen and name, as plain data for
/// callers without windows (a service record of a radio's alignment). The
/// alignment screens keep their own, richer tables.
struct SoftpotEntry {
    QString screen; ///< "front-end-filter", "tx-power", "rssi", "squelch", "temperature"
    QString name;   ///< unique within its screen, e.g. "alkaline-high-1"
    int index = 0;  ///< image index, which is the EEPROM address
    /// The screen shows 255 minus the byte (the squelch levels).
    bool inverted = false;

    /// The value as its screen shows it for `byte`.
    int shown(int byte) const { return inverted ? 255 - byte : byte; }
};

/// Front end filter (4), TX power (16), RSSI (6), squelch (30) and
/// temperature (2), screen by screen, in image order within a screen.
const QList<SoftpotEntry>& softpotTable();
