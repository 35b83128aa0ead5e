#pragma once

#include <functional>

class QObject;
class QString;

/// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the terminal, a closed
/// terminal) call `handler` with the signal's number from the event loop,
/// never from the signal handler itself, as long as `context` lives.
/// Call once per program; false with `error` set when the signals cannot be caught.
bool onQuitSignals(QObject* context, std::function<void(int signal)> handler, QString* error);
