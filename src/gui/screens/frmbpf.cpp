#include "gui/screens/frmbpf.h"

#include "link/frames.h"
#include "gui/screens/screenlayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>

namespace {

// Client area 6045 x 3360 twips; row i at top 720 + 480 i.
constexpr int kClientWidth = 6045;
constexpr int kClientHeight = 3360;
constexpr int kRowTop = 720;
constexpr int kRowPitch = 480;

const char* const kPlaceholder[4] = {"150", "210", "240", "255"};

} // namespace

using namespace screenlayout;

frmBPF::frmBPF(TuningSession& session, QWidget* parent) : SoftpotScreen(session, parent) {
    setObjectName(QStringLiteral("frmBPF"));
    setWindowTitle(QStringLiteral("Front End Filter"));
    const QRect client = twips(0, 0, kClientWidth, kClientHeight);
    setFixedSize(client.size());

    auto* def = label(this, QStringLiteral("LabelDef"), QStringLiteral("Default Softpot"),
                      twips(1560, 240, 735, 375));
    auto* work = label(this, QStringLiteral("lblBPFWork"), QStringLiteral("Working Softpot"),
                       twips(5160, 240, 735, 375));
    for (QLabel* heading : {def, work})
        heading->setWordWrap(true);
    label(this, QStringLiteral("lblStatusMin"), QStringLiteral("0"), twips(2520, 360, 255, 255));
    label(this, QStringLiteral("lblStatusMax"), QStringLiteral("255"), twips(4560, 360, 375, 255));

    QList<QWidget*> tabOrder;
    QList<QPushButton*> freqButtons;
    for (int i = 0; i < 4; ++i) {
        const int top = kRowTop + kRowPitch * i;
        QPushButton* freq = button(this, QStringLiteral("cmdBPFFreq_%1").arg(i),
                                   QLatin1String(kDesignFreq[i]), twips(120, top, 1335, 375));
        QLabel* defLabel = label(this, QStringLiteral("lblBPFDef_%1").arg(i),
                                 QLatin1String(kPlaceholder[i]), twips(1560, top, 615, 255));
        auto* bar =
            make<QScrollBar>(this, QStringLiteral("scrBPF_%1").arg(i), twips(2280, top, 2775, 255));
        bar->setOrientation(Qt::Horizontal);
        auto* box = make<QLineEdit>(this, QStringLiteral("txtBPFWork_%1").arg(i),
                                    twips(5160, top, 615, 270));
        box->setMaxLength(3);
        box->setText(QString::fromLatin1(kPlaceholder[i]));

        freqButtons.append(freq);
        tabOrder << freq << bar << box;
        addSoftpot({kFirstIndex + i, frames::kOpFrontEnd, i, kFirstKey + i}, box, bar, defLabel);
    }
    setFrequencyButtons(freqButtons, true);

    QPushButton* mon = button(this, QStringLiteral("btnBPFMon"), QStringLiteral("MONI"),
                              twips(240, 2640, 1335, 375));
    QPushButton* reset = button(this, QStringLiteral("cmdBPFReset"), QStringLiteral("Reset"),
                                twips(2760, 2640, 1455, 375));
    QPushButton* cancel = button(this, QStringLiteral("cmdBPFCancel"), QStringLiteral("Cancel"),
                                 twips(4440, 2640, 1455, 375));
    QPushButton* prog = button(this, QStringLiteral("cmdBPFProg"), QStringLiteral("Program"),
                               twips(4440, 2640, 1455, 375));
    // Cancel lies beneath Program and is never seen: Esc is its only use, so
    // it takes no focus either.
    cancel->stackUnder(prog);
    cancel->setFocusPolicy(Qt::NoFocus);
    setMonitorButton(mon);
    setCommandButtons(prog, reset, cancel);
    setProgramBlock(kFirstIndex, kFirstIndex + 3);

    tabOrder << mon << reset << prog;
    chainTabOrder(tabOrder);

    QStatusBar* status = addStatusBar(
        QStringLiteral("Connect radio to signal generator and tune for maximum sensitivity"));
    const int statusTop = twips(0, 2640 + 375, 0, 0).top() + 1;
    status->setGeometry(0, statusTop, client.width(), client.height() - statusTop);

    subFormLoad();
}
