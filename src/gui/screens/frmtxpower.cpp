#include "gui/screens/frmtxpower.h"

#include "link/frames.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <algorithm>

namespace {

// Client area and the tab pages, in twips. Each page holds a high-power and
// a low-power section of four rows: frequency button, default value, scroll
// bar, working value.
constexpr int kClientWidth = 6360;
constexpr int kClientHeight = 6660;
constexpr int kTabsTop = 120;
constexpr int kTabsHeight = 5580;
constexpr int kRowPitch = 480;
constexpr int kHiRowTop = 840;
constexpr int kLoRowTop = 3060;
constexpr int kButtonTop = 5820;

const char* const kDesignFreq[4] = {"400.0000MHz", "410.0000MHz", "430.0000MHz", "450.0000MHz"};

struct SetInfo {
    const char* name; // control name part: txt<name>Work, scr<name>, lbl<name>Def, cmd<name>Freq
    int firstIndex;   // image index at frequency 0
    int firstNumber;  // live softpot number at frequency 0
    int firstKey;     // queue key at frequency 0
    int power;        // 0 high, 1 low
};

// Both battery types preview on the same live softpot numbers.
constexpr SetInfo kSets[4] = {
    {"AlHi", 44, 4, 48, 0}, // frmTXPower::AlHi
    {"AlLo", 52, 12, 52, 1},
    {"NiHi", 48, 4, 32, 0},
    {"NiLo", 56, 12, 36, 1},
};

template <typename W> W* make(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& geometry) {
    auto* l = make<QLabel>(parent, name, geometry);
    l->setText(text);
    return l;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& text,
                    const QRect& geometry) {
    auto* b = make<QPushButton>(parent, name, geometry);
    b->setText(text);
    return b;
}

} // namespace

int frmTXPower::imageIndex(Set set, int i) {
    return kSets[set].firstIndex + i;
}

frmTXPower::frmTXPower(TuningSession& session, QWidget* parent) : SoftpotScreen(session, parent) {
    setObjectName(QStringLiteral("frmTXPower"));
    setWindowTitle(QStringLiteral("TX Power"));
    const QRect client = twips(0, 0, kClientWidth, kClientHeight);
    setFixedSize(client.size());

    m_tabs = make<QTabWidget>(this, QStringLiteral("SSTab1"),
                              twips(120, kTabsTop, kClientWidth - 240, kTabsHeight));
    struct Page {
        const char* tab;
        const char* battery; // "Ni" or "Al": heading names lblTX<battery>Def/Work
        Set hi;
        Set lo;
    };
    const Page pages[2] = {{"NiMH/NiCD", "Ni", NiHi, NiLo}, {"Alkaline", "Al", AlHi, AlLo}};

    // Controls per set and frequency, registered below in the order of opening.
    struct Controls {
        QPushButton* freq;
        QLabel* def;
        QScrollBar* bar;
        QLineEdit* box;
    };
    std::array<std::array<Controls, 4>, 4> controls{};

    for (int p = 0; p < 2; ++p) {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("SSTab1Page%1").arg(p));
        const QString battery = QString::fromLatin1(pages[p].battery);
        auto* def = label(page, QStringLiteral("lblTX%1Def").arg(battery),
                          QStringLiteral("Default Softpot"), twips(1650, 60, 615, 375));
        auto* work = label(page, QStringLiteral("lblTX%1Work").arg(battery),
                           QStringLiteral("Working Softpot"), twips(5160, 60, 735, 375));
        for (QLabel* heading : {def, work})
            heading->setWordWrap(true);
        label(page, QStringLiteral("lblStatusMin_%1").arg(p), QStringLiteral("Min"),
              twips(2280, 540, 495, 255));
        auto* max = label(page, QStringLiteral("lblStatusMax_%1").arg(p), QStringLiteral("Max"),
                          twips(4560, 540, 495, 255));
        max->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

        QList<QWidget*> tabOrder;
        for (int section = 0; section < 2; ++section) {
            const Set set = section == 0 ? pages[p].hi : pages[p].lo;
            const SetInfo& info = kSets[set];
            const int top = section == 0 ? kHiRowTop : kLoRowTop;
            auto* caption =
                label(page, QStringLiteral("Label1_%1").arg(2 * p + section),
                      section == 0 ? QStringLiteral("Hi Power") : QStringLiteral("Low Power"),
                      twips(120, top - 300, 1935, 255));
            QFont bold = caption->font();
            bold.setBold(true);
            caption->setFont(bold);

            QList<QPushButton*> buttons;
            for (int i = 0; i < 4; ++i) {
                const int rowTop = top + kRowPitch * i;
                const QString name = QString::fromLatin1(info.name);
                Controls& c = controls[set][i];
                c.freq = button(page, QStringLiteral("cmd%1Freq_%2").arg(name).arg(i),
                                QString::fromLatin1(kDesignFreq[i]), twips(120, rowTop, 1440, 375));
                c.def = label(page, QStringLiteral("lbl%1Def_%2").arg(name).arg(i),
                              QStringLiteral("0"), twips(1650, rowTop, 540, 255));
                c.bar = make<QScrollBar>(page, QStringLiteral("scr%1_%2").arg(name).arg(i),
                                         twips(2280, rowTop, 2775, 255));
                c.bar->setOrientation(Qt::Horizontal);
                c.box = make<QLineEdit>(page, QStringLiteral("txt%1Work_%2").arg(name).arg(i),
                                        twips(5160, rowTop, 615, 270));
                c.box->setText(QStringLiteral("0"));
                buttons.append(c.freq);
                tabOrder << c.freq << c.bar << c.box;
            }
            setFrequencyButtons(buttons, true, info.power);
        }
        for (int k = 1; k < tabOrder.size(); ++k)
            setTabOrder(tabOrder[k - 1], tabOrder[k]);
        m_tabs->addTab(page, QString::fromLatin1(pages[p].tab));
    }

    // Opening fills, per frequency, alkaline high and low, then NiMH/NiCd high
    // and low: the tab in view at opening (NiMH/NiCD) is previewed last.
    for (int i = 0; i < 4; ++i) {
        for (Set set : {AlHi, AlLo, NiHi, NiLo}) {
            const SetInfo& info = kSets[set];
            const Controls& c = controls[set][i];
            Softpot softpot{info.firstIndex + i, frames::kOpTxPower, info.firstNumber + i,
                            info.firstKey + i};
            softpot.frequency = i;
            softpot.power = info.power;
            addSoftpot(softpot, c.box, c.bar, c.def);
        }
    }

    const QRect buttonRow = twips(0, kButtonTop, 0, 375);
    auto place = [&](const char* name, const QString& text, int left) {
        return button(this, QString::fromLatin1(name), text,
                      QRect(twips(left, 0, 0, 0).left(), buttonRow.top(),
                            twips(0, 0, 1335, 0).width(), buttonRow.height()));
    };
    QPushButton* ptt = place("btnTXPTT", QStringLiteral("PTT ON"), 240);
    QPushButton* reset = place("cmdTXReset", QStringLiteral("Reset"), 1800);
    QPushButton* prog = place("cmdTXProg", QStringLiteral("Program"), 3240);
    QPushButton* cancel = place("cmdTXCancel", QStringLiteral("Cancel"), 4680);
    setPttButton(ptt);
    setCommandButtons(prog, reset, cancel);
    setProgramBlock(kFirstIndex, kLastIndex);
    setTabOrder(ptt, reset);
    setTabOrder(reset, prog);
    setTabOrder(prog, cancel);

    QStatusBar* status =
        addStatusBar(QStringLiteral("Connect radio to power meter and tune to required Tx power"));
    const int statusTop = buttonRow.bottom() + 9;
    status->setGeometry(0, statusTop, client.width(), client.height() - statusTop);

    subFormLoad();
    // Unlike the other screens, the selection at opening is sent: the radio
    // is told to receive on frequency 0 after the live sets.
    subTXRXRequest();
    connect(m_tabs, &QTabWidget::currentChanged, this, &frmTXPower::SSTab1_Click);
}

void frmTXPower::loadSoftpot(int i) {
    SoftpotScreen::loadSoftpot(i);
    // The limits differ per row; a typed value outside them is silently
    // refused, so the technician can read them here.
    const QString limits =
        QStringLiteral("Min %1, Max %2").arg(scrollBar(i)->minimum()).arg(scrollBar(i)->maximum());
    scrollBar(i)->setToolTip(limits);
    valueBox(i)->setToolTip(limits);
}

std::pair<int, int> frmTXPower::barLimits(int i) const {
    const int frequency = i / 4;
    const auto& limit = session()->data().bytTXLimit;
    if (softpot(i).power == 0) {
        // Limits the wrong way round (damaged limit points) would leave the
        // bar only its Min, above the Max: hold it at the lower Max instead.
        const int max = limit[frequency];
        return {std::min<int>(limit[frequency + 4], max), max};
    }
    return {0, limit[frequency + 4]};
}

std::pair<int, int> frmTXPower::validRange(int i) const {
    // A typed value must fit the bar it moves: the power limits of its row.
    return {scrollBar(i)->minimum(), scrollBar(i)->maximum()};
}

void frmTXPower::SSTab1_Click(int tab) {
    if (!session())
        return;
    // The keys are those of the NiMH/NiCd changes whichever tab comes into view.
    const Set hi = tab == 0 ? NiHi : AlHi;
    const Set lo = tab == 0 ? NiLo : AlLo;
    const auto& work = session()->data().bytTuneWork;
    for (int i = 0; i < 4; ++i) {
        queueLiveSet(frames::kOpTxPower, kSets[hi].firstNumber + i, kSets[NiHi].firstKey + i,
                     work[imageIndex(hi, i)]);
        queueLiveSet(frames::kOpTxPower, kSets[lo].firstNumber + i, kSets[NiLo].firstKey + i,
                     work[imageIndex(lo, i)]);
    }
}

void frmTXPower::subReset() {
    // The battery type in view is reset last, so that the radio previews it.
    if (m_tabs->currentIndex() == 1) {
        subNiReset();
        subAlReset();
    } else {
        subAlReset();
        subNiReset();
    }
}

void frmTXPower::subAlReset() {
    for (int i = 0; i < 4; ++i) {
        resetSoftpot(row(AlHi, i));
        resetSoftpot(row(AlLo, i));
    }
}

void frmTXPower::subNiReset() {
    for (int i = 0; i < 4; ++i) {
        resetSoftpot(row(NiHi, i));
        resetSoftpot(row(NiLo, i));
    }
}
