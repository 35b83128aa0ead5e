#pragma once

#include <QList>
#include <QString>
#include <array>

/// Every softpot of the tuning image by screen and name, as plain data for
/// callers without windows: the command-line tool lists them by their machine
/// names, and the service history names them as a technician reads them.
struct SoftpotEntry {
    QString screen; ///< "front-end-filter", "tx-power", "rssi", "squelch", "temperature"
    QString name;   ///< unique within its screen, e.g. "alkaline-high-1"
    int index = 0;  ///< image index, which is the EEPROM address
    /// The screen shows 255 minus the byte (the squelch levels).
    bool inverted = false;
    /// The screen as a technician knows it: "Front End Filter", "TX Power",
    /// "RSSI", "Squelch", "Temperature".
    QString screenTitle;
    /// The softpot as a technician reads it, without its test frequency:
    /// "Front end filter", "TX power, NiMH/NiCd high", "Squelch, wide basic level".
    QString title;
    /// 0..3: the softpot belongs to this test frequency, whose caption ends
    /// its readable name; -1: to none.
    int testFrequency = -1;

    /// The value as its screen shows it for `byte`.
    int shown(int byte) const { return inverted ? 255 - byte : byte; }
    /// The name a technician reads, with the radio's test frequency where
    /// it has one: "Front end filter, 410.0000MHz".
    QString readableName(const std::array<QString, 4>& testFrequencies) const;
};

/// Front end filter (4), TX power (16), RSSI (6), squelch (30) and
/// temperature (2), screen by screen, in image order within a screen.
const QList<SoftpotEntry>& softpotTable();
/// The softpot at image index `index`, or null.
const SoftpotEntry* softpotAt(int index);
