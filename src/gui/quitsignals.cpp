#include "gui/quitsignals.h"

#include "core/quitsignal.h"
#include "gui/mainwindow.h"

#include <QString>

bool closeOnQuitSignals(mfrmMain* window, QString* error) {
    return onQuitSignals(
        window, [window](int signal) { window->quitOnSignal(signal); }, error);
}
