#include "session/quitsignals.h"

#include "session/core/quitsignal.h"

#include <QString>
#include <QWidget>

bool closeOnQuitSignals(QWidget* window, QString* error) {
    return onQuitSignals(
        window, [window](int) { window->close(); }, error);
}
