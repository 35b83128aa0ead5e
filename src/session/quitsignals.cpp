#include "session/quitsignals.h"

#include "session/core/quitsignal.h"
#include "session/mainwindow.h"

#include <QString>

bool closeOnQuitSignals(mfrmMain* window, QString* error) {
    return onQuitSignals(
        window, [window](int signal) { window->quitOnSignal(signal); }, error);
}
