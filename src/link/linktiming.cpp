#include "link/linktiming.h"

#include <QByteArray>
#include <QtGlobal>

LinkTiming LinkTiming::standard() {
    LinkTiming timing;
    bool ok = false;
    const int window = qEnvironmentVariableIntValue("ZOLTA2_WAIT_WINDOW_MS", &ok);
    if (ok && window > 0)
        timing.waitWindowMs = window;
    return timing;
}
