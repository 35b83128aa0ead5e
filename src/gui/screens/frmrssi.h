#pragma once

#include "gui/screens/softpotscreen.h"

/// The RSSI screen: six softpots (image bytes 102..107, live sets 94 02 k v
/// under keys 112..117), of which only the "Basic Level" (byte 105) is shown;
/// the other five follow it, each from its own default.
class frmRSSI : public SoftpotScreen {
    Q_OBJECT
public:
    static constexpr int kFirstIndex = 102;
    static constexpr int kCount = 6;
    static constexpr int kBasic = 3; ///< softpot k of the basic level (byte 105)
    static constexpr int kFirstKey = 112;

    explicit frmRSSI(TuningSession& session, QWidget* parent = nullptr);

    /// The change procedure; the screen's one softpot is control index 3.
    bool funcRSSIChange(int) { return funcChange(0); }
};
