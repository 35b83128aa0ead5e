#include "screens/screens.h"

#include "screens/frmbpf.h"
#include "screens/frmserial.h"
#include "screens/frmtxpower.h"
#include "session/mainwindow.h"

void registerAlignmentScreens(mfrmMain& main) {
    main.registerScreen(mfrmMain::TXPower, [](mfrmMain* owner) -> QWidget* {
        return new frmTXPower(owner->session());
    });
    main.registerScreen(mfrmMain::BPF,
                        [](mfrmMain* owner) -> QWidget* { return new frmBPF(owner->session()); });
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
