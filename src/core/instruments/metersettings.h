#pragma once

#include <QString>

class QSettings;

/// The meter the technician set up, as kept in the settings store: its
/// address, its profile and the loss between radio and meter. The caller
/// hands in the store (already in the tool's group).
struct MeterSettings {
    QString address; ///< empty: no meter
    QString profile = QStringLiteral("generic-scpi");
    double lossDb = 0; ///< attenuator and cable loss

    static MeterSettings load(const QSettings& settings);
    void save(QSettings& settings) const;
};
