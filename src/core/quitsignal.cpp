#include "core/quitsignal.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int signal) {
    // Only async-signal-safe work here: the event loop does the rest.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

QString failure() {
    return QStringLiteral("cannot catch quit signals: %1")
        .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool onQuitSignals(QObject* context, std::function<void(int signal)> handler, QString* error) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        *error = failure();
        return false;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [handler = std::move(handler)] {
                         char bytes[16];
                         ssize_t n = 0;
                         while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
                             for (ssize_t i = 0; i < n; ++i)
                                 handler(int(bytes[i]));
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(sig, &action, nullptr) != 0) {
            *error = failure();
            return false;
        }
    }
    return true;
}
