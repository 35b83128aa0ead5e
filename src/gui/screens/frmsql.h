#pragma once

#include "gui/screens/softpotscreen.h"

#include <array>

class QTabWidget;

/// The squelch screen: the opening squelch of the wide and the narrow band,
/// one "Basic Level" per band on its own tab. Values are shown as 255 minus
/// the stored byte; each basic level moves one follower byte live, and
/// Program moves its whole 15-byte group by the same amount.
class frmSQL : public SoftpotScreen {
    Q_OBJECT
public:
    static constexpr int kWideBasic = 118;
    static constexpr int kWideFollower = 120;
    static constexpr int kWideFirst = 108;
    static constexpr int kNarrowBasic = 133;
    static constexpr int kNarrowFollower = 135;
    static constexpr int kNarrowFirst = 123;
    static constexpr int kGroupSize = 15;
    /// Live-set keys shared by the two bands, in opposite order.
    static constexpr int kKeyA = 80;
    static constexpr int kKeyB = 96;
    enum Row { Wide = 0, Narrow = 1 };

    explicit frmSQL(TuningSession& session, QWidget* parent = nullptr);

    /// Band byte of the channel command, "01" on the "Wide" tab, "00" on "Narrow".
    QString strBand() const;

    /// The change procedures; each works on its own band's basic level.
    bool funcSQLWideChange(int) { return funcChange(Wide); }
    bool funcSQLNarrowChange(int) { return funcChange(Narrow); }

    /// The tab control's click: the band follows the tab on view.
    void SSTab1_Click(int tab);

protected:
    int band() const override { return m_band; }
    void prepareProgram() override;

private:
    QTabWidget* m_tabs = nullptr;
    int m_band = 1;
};
