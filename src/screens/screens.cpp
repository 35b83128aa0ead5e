#include "screens/screens.h"

#include "screens/frmbpf.h"
#include "screens/frmtxpower.h"
#include "session/mainwindow.h"

void registerAlignmentScreens(mfrmMain& main) {
    main.registerScreen(mfrmMain::TXPower, [](mfrmMain* owner) -> QWidget* {
        return new frmTXPower(owner->session());
    });
    main.registerScreen(mfrmMain::BPF,
                        [](mfrmMain* owner) -> QWidget* { return new frmBPF(owner->session()); });
}
