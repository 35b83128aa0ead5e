#pragma once

#include "gui/screens/softpotscreen.h"

#include <array>

class QTabWidget;

/// The TX power screen: sixteen softpots (image bytes 44..59), two battery
/// types on two tabs, each at high and low power on the four test
/// frequencies. Exactly one row is editable, on both tabs at once: the
/// frequency and power at which the radio is asked to transmit. The PTT
/// button keys the transmitter; closing releases it.
class frmTXPower : public SoftpotScreen {
    Q_OBJECT
public:
    /// The four sets of softpots, in the order in which opening fills them.
    enum Set { AlHi, AlLo, NiHi, NiLo };
    static constexpr int kFirstIndex = 44;
    static constexpr int kLastIndex = 59;

    explicit frmTXPower(TuningSession& session, QWidget* parent = nullptr);

    /// Row of softpot `set` at test frequency `i` (0..3).
    static int row(Set set, int i) { return 4 * i + set; }
    /// Image index (= EEPROM address) of softpot `set` at test frequency `i`.
    static int imageIndex(Set set, int i);

    QTabWidget* SSTab1() const { return m_tabs; }

    // The change procedures of one set, by frequency index.
    bool funcNiHiChange(int ControlNo) { return funcChange(row(NiHi, ControlNo)); }
    bool funcNiLoChange(int ControlNo) { return funcChange(row(NiLo, ControlNo)); }
    bool funcAlHiChange(int ControlNo) { return funcChange(row(AlHi, ControlNo)); }
    bool funcAlLoChange(int ControlNo) { return funcChange(row(AlLo, ControlNo)); }

    /// The tab now in view: the radio previews its battery type.
    void SSTab1_Click(int tab);

protected:
    void loadSoftpot(int i) override;
    std::pair<int, int> barLimits(int i) const override;
    std::pair<int, int> validRange(int i) const override;
    bool enterCommits() const override { return true; }
    void subReset() override;

private:
    void subAlReset();
    void subNiReset();

    QTabWidget* m_tabs = nullptr;
};
