#pragma once

class QString;
class mfrmMain;

/// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the terminal, a closed
/// terminal) reach `window`'s quitOnSignal() from the event loop: a radio in
/// tuning mode is taken out of it before the program ends.
/// Call once; false with `error` set when the signals cannot be caught.
bool closeOnQuitSignals(mfrmMain* window, QString* error);
