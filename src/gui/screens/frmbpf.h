#pragma once

#include "gui/screens/softpotscreen.h"

/// The front end filter screen: one independent softpot per test frequency
/// (image bytes 40..43, live sets 91 02 i v under keys 64..67). Only the row
/// of the selected test frequency can be changed.
class frmBPF : public SoftpotScreen {
    Q_OBJECT
public:
    static constexpr int kFirstIndex = 40;
    static constexpr int kFirstKey = 64;

    explicit frmBPF(TuningSession& session, QWidget* parent = nullptr);
};
