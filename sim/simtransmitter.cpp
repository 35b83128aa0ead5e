#include "simtransmitter.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

SimTransmitter::SimTransmitter(quint32 unitSeed) {
    setUnitSeed(unitSeed);
}

void SimTransmitter::setUnitSeed(quint32 seed) {
    m_seed = seed;
    QRandomGenerator random(seed);
    for (int i = 0; i < 4; ++i) {
        m_saturationSpread[i] = 0.05 * (2.0 * random.generateDouble() - 1.0);
        m_kneeSpread[i] = 0.05 * (2.0 * random.generateDouble() - 1.0);
    }
}

double SimTransmitter::steadyWatts(int index, qint64 frequencyHz, int softpot) const {
    const int i = std::clamp(index, 0, 3);
    const double offset = double(frequencyHz - kCentreHz) / 25e6;
    const double saturation =
        kNominalSaturationW * (1.0 - 0.06 * offset * offset) * (1.0 + m_saturationSpread[i]);
    const double knee = kNominalKnee * (1.0 + 0.04 * offset) * (1.0 + m_kneeSpread[i]);
    const double v = std::clamp(softpot, 0, 255);
    return std::max(0.0, saturation) * (1.0 - std::exp(-std::pow(v / knee, 3.0)));
}

void SimTransmitter::retarget(double targetWatts, qint64 nowNs) {
    m_from = targetWatts > 0 ? outputWatts(nowNs) : 0.0;
    m_target = std::max(0.0, targetWatts);
    m_sinceNs = nowNs;
}

double SimTransmitter::outputWatts(qint64 nowNs) const {
    if (m_target <= 0)
        return 0.0;
    const double t = double(std::max<qint64>(0, nowNs - m_sinceNs)) / 1e6; // ms
    return m_target + (m_from - m_target) * std::exp(-t / kSettleTauMs);
}
