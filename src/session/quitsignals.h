#pragma once

class QString;
class QWidget;

/// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the terminal, a closed
/// terminal) close `window` the way File > Quit does, from the event loop:
/// a radio in tuning mode is taken out of it before the program ends.
/// Call once; false with `error` set when the signals cannot be caught.
bool closeOnQuitSignals(QWidget* window, QString* error);
