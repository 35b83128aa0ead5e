#include "core/instruments/metersettings.h"

#include "core/instruments/meterprofile.h"
#include "core/instruments/meterreading.h"

#include <QSettings>
#include <cmath>

namespace {
const QString kAddress = QStringLiteral("MeterAddress");
const QString kProfile = QStringLiteral("MeterProfile");
const QString kLoss = QStringLiteral("MeterLossDb");
} // namespace

MeterSettings MeterSettings::load(const QSettings& settings) {
    MeterSettings s;
    s.address = settings.value(kAddress).toString().trimmed();
    const QString profile = settings.value(kProfile).toString().trimmed();
    s.profile = profile.isEmpty() ? MeterProfile::defaultId() : profile;
    bool ok = false;
    const double loss = settings.value(kLoss, 0.0).toDouble(&ok);
    // A damaged value is no loss rather than a wrong one.
    s.lossDb =
        ok && std::isfinite(loss) && loss >= 0 && loss <= MeterReading::kMaxLossDb ? loss : 0.0;
    return s;
}

void MeterSettings::save(QSettings& settings) const {
    settings.setValue(kAddress, address);
    settings.setValue(kProfile, profile);
    settings.setValue(kLoss, lossDb);
}
