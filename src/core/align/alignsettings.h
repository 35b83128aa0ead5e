#pragma once

#include <QString>

class QSettings;

/// How an automatic TX power alignment protects the transmitter and which
/// targets it aligns to, as kept in the settings store. The caller hands in
/// the store (already in the tool's group).
struct AlignSettings {
    static constexpr int kDefaultKeyDownLimitMs = 10000;
    static constexpr int kDefaultPauseMs = 1000;
    static constexpr int kDefaultCommandTimeoutMs = 5000;
    static constexpr int kDefaultMaxReadings = 12;

    /// The target profile: a name or the path of a profile file.
    QString targets = QStringLiteral("default");
    /// Longest time the transmitter stays keyed for one row; a row that
    /// needs longer ends with its best reading.
    int keyDownLimitMs = kDefaultKeyDownLimitMs;
    /// Pause with the transmitter released between two rows.
    int pauseMs = kDefaultPauseMs;
    /// Longest wait for the radio to acknowledge the commands of a step.
    int commandTimeoutMs = kDefaultCommandTimeoutMs;
    /// Most readings for one row.
    int maxReadings = kDefaultMaxReadings;

    /// Damaged or missing values take their defaults.
    static AlignSettings load(const QSettings& settings);
    void save(QSettings& settings) const;
};
