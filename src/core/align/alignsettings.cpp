#include "core/align/alignsettings.h"

#include <QSettings>

namespace {
const QString kTargets = QStringLiteral("AlignTargets");
const QString kKeyDownLimit = QStringLiteral("AlignKeyDownLimitMs");
const QString kPause = QStringLiteral("AlignPauseMs");
const QString kCommandTimeout = QStringLiteral("AlignCommandTimeoutMs");
const QString kMaxReadings = QStringLiteral("AlignMaxReadings");

/// A whole number within [low, high], else `fallback`.
int readInt(const QSettings& settings, const QString& key, int low, int high, int fallback) {
    bool ok = false;
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}
} // namespace

AlignSettings AlignSettings::load(const QSettings& settings) {
    AlignSettings s;
    const QString targets = settings.value(kTargets).toString().trimmed();
    if (!targets.isEmpty())
        s.targets = targets;
    // A damaged limit is the default one rather than none: the limit protects
    // the transmitter.
    s.keyDownLimitMs = readInt(settings, kKeyDownLimit, 100, 120000, kDefaultKeyDownLimitMs);
    s.pauseMs = readInt(settings, kPause, 0, 600000, kDefaultPauseMs);
    s.commandTimeoutMs = readInt(settings, kCommandTimeout, 100, 60000, kDefaultCommandTimeoutMs);
    s.maxReadings = readInt(settings, kMaxReadings, 2, 100, kDefaultMaxReadings);
    return s;
}

void AlignSettings::save(QSettings& settings) const {
    settings.setValue(kTargets, targets);
    settings.setValue(kKeyDownLimit, keyDownLimitMs);
    settings.setValue(kPause, pauseMs);
    settings.setValue(kCommandTimeout, commandTimeoutMs);
    settings.setValue(kMaxReadings, maxReadings);
}
