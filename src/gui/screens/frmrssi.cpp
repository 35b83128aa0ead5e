#include "gui/screens/frmrssi.h"

#include "link/frames.h"
#include "gui/screens/screenlayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>

namespace {

// Client area 5820 x 2340 twips.
constexpr int kClientWidth = 5820;
constexpr int kClientHeight = 2340;

} // namespace

using namespace screenlayout;

frmRSSI::frmRSSI(TuningSession& session, QWidget* parent) : SoftpotScreen(session, parent) {
    setObjectName(QStringLiteral("frmRSSI"));
    setWindowTitle(QStringLiteral("RSSI"));
    const QRect client = twips(0, 0, kClientWidth, kClientHeight);
    setFixedSize(client.size());

    label(this, QStringLiteral("lblRSSI_0"), QStringLiteral("Basic Level"),
          twips(240, 600, 975, 255));
    QLabel* def = label(this, QStringLiteral("lblRSSIDef_3"), QStringLiteral("255"),
                        twips(1320, 600, 615, 255));
    auto* bar = make<QScrollBar>(this, QStringLiteral("scrRSSI_3"), twips(2040, 600, 2775, 255));
    bar->setOrientation(Qt::Horizontal);
    auto* box = make<QLineEdit>(this, QStringLiteral("txtRSSIWork_3"), twips(4920, 600, 615, 270));
    box->setText(QStringLiteral("255"));
    auto* defHeading = label(this, QStringLiteral("lblDef"), QStringLiteral("Default Softpot"),
                             twips(1320, 120, 735, 375));
    auto* workHeading = label(this, QStringLiteral("lblRSSIWork"),
                              QStringLiteral("Working Softpot"), twips(4920, 120, 735, 375));
    for (QLabel* heading : {defHeading, workHeading})
        heading->setWordWrap(true);
    label(this, QStringLiteral("lblStatusMin"), QStringLiteral("0"), twips(2280, 240, 255, 255));
    label(this, QStringLiteral("lblStatusMax"), QStringLiteral("255"), twips(4320, 240, 375, 255));

    QList<Follower> followers;
    for (int k = 0; k < kCount; ++k)
        if (k != kBasic)
            followers.append({kFirstIndex + k, k, kFirstKey + k});
    addSoftpot({kFirstIndex + kBasic, frames::kOpRssi, kBasic, kFirstKey + kBasic}, box, bar, def,
               followers);

    QList<QPushButton*> freqButtons;
    for (int i = 0; i < 4; ++i) {
        freqButtons << button(this, QStringLiteral("cmdRSSIFreq_%1").arg(i),
                              QLatin1String(kDesignFreq[i]),
                              twips(120 + 1440 * (i % 2), 1080 + 480 * (i / 2), 1335, 375));
    }
    setFrequencyButtons(freqButtons, false);

    QPushButton* mon = button(this, QStringLiteral("btnRSSIMon"), QStringLiteral("MONI"),
                              twips(3000, 1560, 1095, 375));
    QPushButton* reset = button(this, QStringLiteral("cmdRSSIReset"), QStringLiteral("Reset"),
                                twips(4200, 1080, 1455, 375));
    QPushButton* cancel = button(this, QStringLiteral("cmdRSSICancel"), QStringLiteral("Cancel"),
                                 twips(4200, 1560, 1455, 375));
    QPushButton* prog = button(this, QStringLiteral("cmdRSSIProg"), QStringLiteral("Program"),
                               twips(4200, 1560, 1455, 375));
    // Cancel lies beneath Program and is never seen: Esc is its only use.
    cancel->stackUnder(prog);
    cancel->setFocusPolicy(Qt::NoFocus);
    setMonitorButton(mon);
    setCommandButtons(prog, reset, cancel);
    setProgramBlock(kFirstIndex, kFirstIndex + kCount - 1);

    QList<QWidget*> tabOrder{freqButtons.begin(), freqButtons.end()};
    tabOrder << bar << box << mon << reset << prog;
    chainTabOrder(tabOrder);

    QStatusBar* status =
        addStatusBar(QStringLiteral("Connect radio to signal generator and tune the RSSI"));
    const int statusTop = twips(0, 1560 + 375, 0, 0).top() + 1;
    status->setGeometry(0, statusTop, client.width(), client.height() - statusTop);

    subFormLoad();
}
