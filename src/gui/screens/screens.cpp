#include "gui/screens/screens.h"

#include "gui/screens/frmbpf.h"
#include "gui/screens/frmrssi.h"
#include "gui/screens/frmserial.h"
#include "gui/screens/frmsql.h"
#include "gui/screens/frmtemp.h"
#include "gui/screens/frmtxpower.h"
#include "gui/mainwindow.h"

namespace {

template <typename Screen> void add(mfrmMain& main, int index) {
    main.registerScreen(index,
                        [](mfrmMain* owner) -> QWidget* { return new Screen(owner->session()); });
}

} // namespace

void registerAlignmentScreens(mfrmMain& main) {
    add<frmTXPower>(main, mfrmMain::TXPower);
    add<frmBPF>(main, mfrmMain::BPF);
    add<frmSQL>(main, mfrmMain::SQL);
    add<frmRSSI>(main, mfrmMain::RSSI);
    // Registered although its button and menu entry stay hidden.
    add<frmTemp>(main, mfrmMain::Temp);
    main.registerScreen(mfrmMain::Serial, [](mfrmMain* owner) -> QWidget* {
        auto* screen = new frmSerial(owner->session());
        // Without the password the screen is never shown.
        if (!screen->blnSeriOK()) {
            delete screen;
            return nullptr;
        }
        return screen;
    });
}
