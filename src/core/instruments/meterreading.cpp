#include "core/instruments/meterreading.h"

#include <cmath>
#include <limits>

QString MeterResult::statusName(MeterStatus status) {
    switch (status) {
    case MeterStatus::Ok:
        return QStringLiteral("ok");
    case MeterStatus::NoMeter:
        return QStringLiteral("no meter");
    case MeterStatus::NotAnswering:
        return QStringLiteral("not answering");
    case MeterStatus::Lost:
        return QStringLiteral("connection lost");
    case MeterStatus::MeterError:
        return QStringLiteral("meter error");
    case MeterStatus::BadAnswer:
        return QStringLiteral("bad answer");
    case MeterStatus::Overload:
        return QStringLiteral("overload");
    case MeterStatus::NoReading:
        return QStringLiteral("no reading");
    case MeterStatus::Busy:
        return QStringLiteral("busy");
    case MeterStatus::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

double MeterReading::wattsToDbm(double watts) {
    if (!(watts > 0))
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(watts * 1000.0);
}

double MeterReading::dbmToWatts(double dbm) {
    return std::pow(10.0, (dbm - 30.0) / 10.0);
}

double MeterReading::addLoss(double watts, double lossDb) {
    return watts * std::pow(10.0, lossDb / 10.0);
}

QString MeterReading::text() const {
    if (!ok())
        return message;
    const double d = dbm();
    const QString dbmText =
        std::isfinite(d) ? QStringLiteral("%1 dBm").arg(d, 0, 'f', 2) : QStringLiteral("no power");
    return QStringLiteral("%1 W (%2)").arg(watts, 0, 'f', 3).arg(dbmText);
}
