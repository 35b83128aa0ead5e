#pragma once

#include "gui/screens/softpotscreen.h"

/// The temperature threshold screen: the two power-cutback thresholds (image
/// bytes 138 and 139). Edits stay in the working image; nothing reaches the
/// radio before Program.
class frmTemp : public SoftpotScreen {
    Q_OBJECT
public:
    static constexpr int kFirstIndex = 138;

    explicit frmTemp(TuningSession& session, QWidget* parent = nullptr);

protected:
    /// The radio's channel and monitor were never touched: nothing to restore.
    void queueClosing() override {}
};
