#include "screens/frmbpf.h"

#include "link/frames.h"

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

const char* const kDesignFreq[4] = {"400.0000MHz", "410.0000MHz", "430.0000MHz", "450.0000MHz"};
const char* const kPlaceholder[4] = {"150", "210", "240", "255"};

template <typename W> W* make(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* l = make<QLabel>(parent, QString::fromLatin1(name), geometry);
    l->setText(text);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* b = make<QPushButton>(parent, QString::fromLatin1(name), geometry);
    b->setText(text);
    return b;
}

} // namespace

frmBPF::frmBPF(TuningSession& session, QWidget* parent) : SoftpotScreen(session, parent) {
    setObjectName(QStringLiteral("frmBPF"));
    setWindowTitle(QStringLiteral("Front End Filter"));
    const QRect client = twips(0, 0, kClientWidth, kClientHeight);
    setFixedSize(client.size());

    auto* def =
        label(this, "LabelDef", QStringLiteral("Default Softpot"), twips(1560, 240, 735, 375));
    auto* work =
        label(this, "lblBPFWork", QStringLiteral("Working Softpot"), twips(5160, 240, 735, 375));
    for (QLabel* heading : {def, work})
        heading->setWordWrap(true);
    label(this, "lblStatusMin", QStringLiteral("0"), twips(2520, 360, 255, 255));
    label(this, "lblStatusMax", QStringLiteral("255"), twips(4560, 360, 375, 255));

    QList<QWidget*> tabOrder;
    QList<QPushButton*> freqButtons;
    for (int i = 0; i < 4; ++i) {
        const int top = kRowTop + kRowPitch * i;
        QPushButton* freq =
            button(this, "", QString::fromLatin1(kDesignFreq[i]), twips(120, top, 1335, 375));
        freq->setObjectName(QStringLiteral("cmdBPFFreq_%1").arg(i));
        QLabel* defLabel =
            label(this, "", QString::fromLatin1(kPlaceholder[i]), twips(1560, top, 615, 255));
        defLabel->setObjectName(QStringLiteral("lblBPFDef_%1").arg(i));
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

    QPushButton* mon =
        button(this, "btnBPFMon", QStringLiteral("MONI"), twips(240, 2640, 1335, 375));
    QPushButton* reset =
        button(this, "cmdBPFReset", QStringLiteral("Reset"), twips(2760, 2640, 1455, 375));
    QPushButton* cancel =
        button(this, "cmdBPFCancel", QStringLiteral("Cancel"), twips(4440, 2640, 1455, 375));
    QPushButton* prog =
        button(this, "cmdBPFProg", QStringLiteral("Program"), twips(4440, 2640, 1455, 375));
    // Cancel lies beneath Program and is never seen: Esc is its only use, so
    // it takes no focus either.
    cancel->stackUnder(prog);
    cancel->setFocusPolicy(Qt::NoFocus);
    setMonitorButton(mon);
    setCommandButtons(prog, reset, cancel);
    setProgramBlock(kFirstIndex, kFirstIndex + 3);

    tabOrder << mon << reset << prog;
    for (int k = 1; k < tabOrder.size(); ++k)
        setTabOrder(tabOrder[k - 1], tabOrder[k]);

    QStatusBar* status = addStatusBar(
        QStringLiteral("Connect radio to signal generator and tune for maximum sensitivity"));
    const int statusTop = twips(0, 2640 + 375, 0, 0).top() + 1;
    status->setGeometry(0, statusTop, client.width(), client.height() - statusTop);

    subFormLoad();
}
