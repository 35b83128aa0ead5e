#include "screens/screens.h"

#include "screens/frmbpf.h"
#include "session/mainwindow.h"

void registerAlignmentScreens(mfrmMain& main) {
    main.registerScreen(mfrmMain::BPF,
                        [](mfrmMain* owner) -> QWidget* { return new frmBPF(owner->session()); });
}
