#include "gui/screens/frmtemp.h"

#include "gui/screens/screenlayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>

namespace {

constexpr int kClientWidth = 5820;
constexpr int kClientHeight = 2340;
// Row 1 ("Lo") stands above row 0 ("EL").
constexpr int kRowTop[2] = {1080, 600};

} // namespace

using namespace screenlayout;

frmTemp::frmTemp(TuningSession& session, QWidget* parent) : SoftpotScreen(session, parent) {
    setObjectName(QStringLiteral("frmTemp"));
    setWindowTitle(QStringLiteral("Temp"));
    const QRect client = twips(0, 0, kClientWidth, kClientHeight);
    setFixedSize(client.size());

    auto* defHeading = label(this, QStringLiteral("lblDef"), QStringLiteral("Default Softpot"),
                             twips(1920, 120, 735, 375));
    auto* workHeading = label(this, QStringLiteral("lblTempWork"),
                              QStringLiteral("Working Softpot"), twips(5040, 120, 735, 375));
    for (QLabel* heading : {defHeading, workHeading})
        heading->setWordWrap(true);
    label(this, QStringLiteral("lblStatusMin"), QStringLiteral("0"), twips(2760, 300, 255, 255));
    label(this, QStringLiteral("lblStatusMax"), QStringLiteral("255"), twips(4560, 300, 375, 255));

    const QString captions[2] = {QStringLiteral("EL Power Threshold"),
                                 QStringLiteral("Lo Power Threshold")};
    QList<QWidget*> tabOrder;
    QLineEdit* boxes[2] = {};
    QScrollBar* bars[2] = {};
    QLabel* defs[2] = {};
    for (int i : {1, 0}) {
        const int top = kRowTop[i];
        label(this, QStringLiteral("lblTemp_%1").arg(i), captions[i], twips(120, top, 1680, 255));
        QLabel* def = label(this, QStringLiteral("lblTempDef_%1").arg(i), QString(),
                            twips(1920, top, 615, 255));
        auto* bar = make<QScrollBar>(this, QStringLiteral("scrTemp_%1").arg(i),
                                     twips(2640, top, 2295, 255));
        bar->setOrientation(Qt::Horizontal);
        auto* box = make<QLineEdit>(this, QStringLiteral("txtTempWork_%1").arg(i),
                                    twips(5040, top, 615, 270));
        box->setMaxLength(3);
        tabOrder << bar << box;
        boxes[i] = box;
        bars[i] = bar;
        defs[i] = def;
    }
    // Rows are registered by array index, row 0 being byte 138. No live opcode:
    // the thresholds are not sent before Program.
    for (int i = 0; i < 2; ++i)
        addSoftpot({kFirstIndex + i, 0, 0, 0}, boxes[i], bars[i], defs[i]);

    QPushButton* reset = button(this, QStringLiteral("cmdTempReset"), QStringLiteral("Reset"),
                                twips(2640, 1560, 1455, 375));
    QPushButton* cancel = button(this, QStringLiteral("cmdTempCancel"), QStringLiteral("Cancel"),
                                 twips(4200, 1560, 1455, 375));
    QPushButton* prog = button(this, QStringLiteral("cmdTempProg"), QStringLiteral("Program"),
                               twips(4200, 1560, 1455, 375));
    // Cancel lies beneath Program and is never seen: Esc is its only use.
    cancel->stackUnder(prog);
    cancel->setFocusPolicy(Qt::NoFocus);
    setCommandButtons(prog, reset, cancel);
    setProgramBlock(kFirstIndex, kFirstIndex + 1);
    tabOrder << reset << prog;
    chainTabOrder(tabOrder);

    QStatusBar* status = addStatusBar(
        QStringLiteral("Adjust the power cutback threshold to suit your application."));
    const int statusTop = twips(0, 1560 + 375, 0, 0).top() + 1;
    status->setGeometry(0, statusTop, client.width(), client.height() - statusTop);

    subFormLoad();
}
