#include "gui/screens/frmsql.h"

#include "link/frames.h"
#include "gui/screens/screenlayout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>

namespace {

// Client area 6015 x 3105 twips; the tab control covers the top 1815.
constexpr int kClientWidth = 6015;
constexpr int kClientHeight = 3105;
constexpr int kTabHeight = 1815;
// Rows on a tab are given from the tab control's top; its page starts below the tab headers.
constexpr int kTabHeaders = 360;

QRect onTab(int left, int top, int width, int height) {
    return SoftpotScreen::twips(left, top - kTabHeaders, width, height);
}

} // namespace

using namespace screenlayout;

frmSQL::frmSQL(TuningSession& session, QWidget* parent) : SoftpotScreen(session, parent) {
    setObjectName(QStringLiteral("frmSQL"));
    setWindowTitle(QStringLiteral("SQL"));
    const QRect client = twips(0, 0, kClientWidth, kClientHeight);
    setFixedSize(client.size());

    // Cancel lies beneath the tab control and is never seen: Esc is its only use.
    QPushButton* cancel = button(this, QStringLiteral("cmdSQLCancel"), QStringLiteral("Cancel"),
                                 twips(60, 60, 1035, 375));
    cancel->setFocusPolicy(Qt::NoFocus);

    m_tabs =
        make<QTabWidget>(this, QStringLiteral("SSTab1"), twips(0, 0, kClientWidth, kTabHeight));
    struct Band {
        const char* tab;
        const char* prefix;
        const char* workHeading;
        int defHeading;
        int basic;
        int basicNumber;
        int basicKey;
        int follower;
        int followerNumber;
        int followerKey;
    };
    // Each band's basic level and follower share the two keys in opposite order:
    // a narrow live set replaces a wide one still waiting, and the other way round.
    const Band bands[2] = {
        {"Wide", "Wide", "lblSQLWideWork", 0, kWideBasic, kWideBasic - kWideFirst, kKeyA,
         kWideFollower, kWideFollower - kWideFirst, kKeyB},
        {"Narrow", "Narrow", "lblSQLNarrowWork_3", 2, kNarrowBasic, kNarrowBasic - kWideFirst,
         kKeyB, kNarrowFollower, kNarrowFollower - kWideFirst, kKeyA},
    };
    QList<QWidget*> rowWidgets;
    for (int b = 0; b < 2; ++b) {
        const Band& band = bands[b];
        const QString prefix = QStringLiteral("SQL") + QLatin1String(band.prefix);
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("SSTab1Page%1").arg(b));
        label(page, QStringLiteral("lbl%1Level").arg(prefix), QStringLiteral("Basic Level"),
              onTab(240, 1080, 975, 255));
        QLabel* def = label(page, QStringLiteral("lbl%1Def_0").arg(prefix), QStringLiteral("150"),
                            onTab(1440, 1080, 615, 255));
        auto* bar = make<QScrollBar>(page, QStringLiteral("scr%1_0").arg(prefix),
                                     onTab(2160, 1080, 2775, 255));
        bar->setOrientation(Qt::Horizontal);
        auto* box = make<QLineEdit>(page, QStringLiteral("txt%1Work_0").arg(prefix),
                                    onTab(5040, 1080, 615, 270));
        box->setText(QStringLiteral("150"));
        QLabel* defHeading = label(page, QStringLiteral("lbldef_%1").arg(band.defHeading),
                                   QStringLiteral("Default Softpot"), onTab(1440, 600, 735, 375));
        QLabel* workHeading = label(page, QLatin1String(band.workHeading),
                                    QStringLiteral("Working Softpot"), onTab(5040, 600, 735, 375));
        for (QLabel* heading : {defHeading, workHeading})
            heading->setWordWrap(true);
        label(page, QStringLiteral("lblStatusMin_%1").arg(b), QStringLiteral("0"),
              onTab(2400, 720, 255, 255));
        label(page, QStringLiteral("lblStatusMax_%1").arg(b), QStringLiteral("255"),
              onTab(4440, 720, 375, 255));
        m_tabs->addTab(page, QLatin1String(band.tab));
        rowWidgets << bar << box;

        addSoftpot({band.basic, frames::kOpSquelch, band.basicNumber, band.basicKey, true}, box,
                   bar, def, {{band.follower, band.followerNumber, band.followerKey}});
    }
    m_tabs->setCurrentIndex(0);
    connect(m_tabs, &QTabWidget::currentChanged, this, &frmSQL::SSTab1_Click);

    QList<QPushButton*> freqButtons;
    for (int i = 0; i < 4; ++i) {
        freqButtons << button(this, QStringLiteral("cmdSQLFreq_%1").arg(i),
                              QLatin1String(kDesignFreq[i]),
                              twips(120 + 1500 * (i % 2), 1920 + 480 * (i / 2), 1395, 375));
    }
    setFrequencyButtons(freqButtons, false);
    QPushButton* reset = button(this, QStringLiteral("cmdSQLReset"), QStringLiteral("Reset"),
                                twips(4440, 1920, 1455, 375));
    QPushButton* prog = button(this, QStringLiteral("cmdSQLProg"), QStringLiteral("Program"),
                               twips(4440, 2400, 1455, 375));
    setCommandButtons(prog, reset, cancel);
    setProgramBlock(kWideFirst, kNarrowFirst + kGroupSize - 1);

    QList<QWidget*> tabOrder{freqButtons.begin(), freqButtons.end()};
    tabOrder << m_tabs << rowWidgets << reset << prog;
    chainTabOrder(tabOrder);

    QStatusBar* status = addStatusBar(
        QStringLiteral("Connect radio to signal generator and tune the opening squelch"));
    const int statusTop = twips(0, 2400 + 375, 0, 0).top() + 1;
    status->setGeometry(0, statusTop, client.width(), client.height() - statusTop);

    subFormLoad();
}

QString frmSQL::strBand() const {
    return frames::hexByte(m_band);
}

void frmSQL::SSTab1_Click(int tab) {
    // The radio listens with the bandwidth of the tab on view, on the selected channel.
    m_band = tab == 0 ? 1 : 0;
    queueChannel();
}

void frmSQL::prepareProgram() {
    // Each group moves by as much as its basic level has moved from its default.
    TuneData& data = session()->data();
    const int firsts[2] = {kWideFirst, kNarrowFirst};
    for (int row : {Wide, Narrow}) {
        const int basic = softpot(row).imageIndex;
        data.bytTuneWork[basic] = uint8_t(boxByte(row));
        const int delta = data.bytTuneWork[basic] - data.bytTuneDef[basic];
        for (int index = firsts[row]; index < firsts[row] + kGroupSize; ++index)
            data.bytTuneWork[index] = shiftedDefault(index, delta);
    }
}
