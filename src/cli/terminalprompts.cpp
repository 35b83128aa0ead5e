#include "cli/terminalprompts.h"

#include "core/codepage.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

/// A wrong password may be typed again this often on a terminal.
constexpr int kTerminalTries = 3;

/// A progress bar stands on the last line of standard error, without its newline.
bool g_progressShown = false;

void print(const QString& text) {
    TerminalPrompts::endProgress();
    std::fprintf(stderr, "zolta2-cli: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

/// While alive, the quit signals interrupt a blocking read instead of
/// restarting it, so that Ctrl+C at the password prompt is not held up
/// until Enter. The signal itself still reaches the event loop.
class InterruptibleReads {
public:
    InterruptibleReads() {
        for (int i = 0; i < 3; ++i) {
            struct sigaction action {};
            ::sigaction(kSignals[i], nullptr, &m_saved[i]);
            action = m_saved[i];
            action.sa_flags &= ~SA_RESTART;
            ::sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~InterruptibleReads() {
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &m_saved[i], nullptr);
    }

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_saved[3]{};
};

} // namespace

void TerminalPrompts::error(const QString& text) {
    print(text);
}

void TerminalPrompts::showProgress(int done, int total) {
    if (total <= 0)
        return;
    constexpr int kWidth = 40;
    const int filled = done * kWidth / total;
    std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(filled, '#').constData(),
                 QByteArray(kWidth - filled, ' ').constData(), (done * 100 + total / 2) / total);
    std::fflush(stderr);
    g_progressShown = true;
}

void TerminalPrompts::endProgress() {
    if (!g_progressShown)
        return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    g_progressShown = false;
}

Prompts::Answer TerminalPrompts::message(const Message& message) {
    report(message);
    // No one to ask: questions take their safe answer.
    switch (message.buttons) {
    case Buttons::Ok:
    case Buttons::OkCancel:
        return message.buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    case Buttons::RetryCancel:
        return Answer::Cancel;
    case Buttons::YesNo:
        return Answer::No;
    }
    return Answer::Cancel;
}

void TerminalPrompts::report(const Message& message) {
    if (m_quiet && message.icon != Icon::Critical && message.icon != Icon::Exclamation)
        return;
    QString text = message.text;
    if (!message.details.isEmpty())
        text += QStringLiteral("\n") + message.details;
    print(text);
}

std::optional<QString> TerminalPrompts::file(const FileRequest&) {
    if (m_file.isEmpty())
        return std::nullopt;
    return m_file;
}

std::optional<QString> TerminalPrompts::password(const QString&, const QString& label) {
    ++m_passwordTries;
    std::optional<QString> given;
    if (m_filePassword) {
        // A file is read once: a wrong password in it is not tried again.
        if (m_passwordTries == 1)
            given = m_filePassword;
        cp1252::wipe(*m_filePassword);
    } else if (m_passwordTries <= kTerminalTries) {
        given = passwordFromTerminal(label);
    }
    m_passwordGiven = m_passwordGiven || given.has_value();
    return given;
}

bool TerminalPrompts::readPasswordFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QByteArray line = file.readLine(1024);
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        cp1252::wipe(line);
        return false;
    }
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    m_filePassword = QString::fromUtf8(line);
    cp1252::wipe(line);
    return true;
}

std::optional<QString> TerminalPrompts::passwordFromTerminal(const QString& label) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        print(QStringLiteral("No terminal to ask for the password on: give it with "
                             "--password-file FILE."));
        return std::nullopt;
    }
    struct termios saved {};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const QByteArray prompt = label.toLocal8Bit() + ": ";
    [[maybe_unused]] ssize_t written = ::write(tty, prompt.constData(), size_t(prompt.size()));

    QByteArray typed;
    bool complete = false;
    {
        InterruptibleReads interruptible;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(tty, &c, 1);
            if (n <= 0)
                break; // end of input, or a quit signal
            if (c == '\n' || c == '\r') {
                complete = true;
                break;
            }
            typed.append(c);
        }
    }
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    if (!complete) {
        written = ::write(tty, "\n", 1);
    }
    ::close(tty);
    if (!complete) {
        cp1252::wipe(typed);
        return std::nullopt;
    }
    QString password = QString::fromLocal8Bit(typed);
    cp1252::wipe(typed);
    return password;
}
