#pragma once

#include <QtGlobal>

/// The simulated radio's transmitter as a power meter sees it.
///
/// The steady output for TX power softpot value v (0..255) is
///
///     P(v) = Psat * (1 - exp(-(v / knee)^3))
///
/// monotone in v, slow at the bottom and saturating towards the top, so that
/// a target near Psat may be out of reach. Psat is 5.6 W and knee 150 at the
/// band centre (425 MHz); Psat falls by 6 % at 25 MHz off centre (as the
/// square of the offset) and knee rises by 4 % per 25 MHz. Each simulated
/// unit spreads both by up to +-5 %, separately for each test frequency,
/// drawn from its unit seed: two seeds are two different radios.
///
/// After key-up or any change of the target (softpot, channel, power level)
/// the output moves towards the new steady value with a time constant of
/// 40 ms: within 1 % after about 185 ms. Key-down drops it to 0 W at once.
class SimTransmitter {
public:
    static constexpr double kNominalSaturationW = 5.6;
    static constexpr double kNominalKnee = 150.0;
    static constexpr qint64 kCentreHz = 425'000'000;
    static constexpr int kSettleTauMs = 40;

    explicit SimTransmitter(quint32 unitSeed = 1);

    void setUnitSeed(quint32 seed);
    quint32 unitSeed() const { return m_seed; }

    /// Steady output in watts at test frequency `index` (0..3, for the unit's
    /// spread), `frequencyHz`, for softpot value `softpot`.
    double steadyWatts(int index, qint64 frequencyHz, int softpot) const;

    /// Key-up, a change or key-down at `nowNs`: the output heads for
    /// `targetWatts` from where it is now (0 W: at once).
    void retarget(double targetWatts, qint64 nowNs);
    double targetWatts() const { return m_target; }
    /// The output at `nowNs` (not before the last retarget).
    double outputWatts(qint64 nowNs) const;

private:
    quint32 m_seed = 1;
    double m_saturationSpread[4] = {};
    double m_kneeSpread[4] = {};
    double m_from = 0;
    double m_target = 0;
    qint64 m_sinceNs = 0;
};
