#pragma once

#include "session/core/prompts.h"

#include <QList>
#include <QString>

/// Prompts for the command-line tool: messages go to standard error, the
/// file dialog answers with the file named on the command line, and the
/// password comes from a file or from the terminal without echo.
class TerminalPrompts : public Prompts {
public:
    /// Information messages (the success reports) are left out when quiet;
    /// errors never are.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    /// The answer of every file dialog.
    void setFile(const QString& path) { m_file = path; }
    /// Read the password from this file (its first line) instead of the terminal.
    void setPasswordFile(const QString& path) { m_passwordFile = path; }

    Answer message(const Message& message) override;
    std::optional<QString> file(const FileRequest& request) override;
    std::optional<QString> password(const QString& title, const QString& label) override;
    void beep() override {}

    /// Every message shown so far.
    const QList<Message>& messages() const { return m_messages; }
    /// The password was asked for.
    bool passwordAsked() const { return m_passwordAsked; }
    /// Prints an error of the tool's own (also when quiet).
    static void error(const QString& text);

private:
    std::optional<QString> passwordFromFile();
    std::optional<QString> passwordFromTerminal(const QString& label);

    bool m_quiet = false;
    QString m_file;
    QString m_passwordFile;
    QList<Message> m_messages;
    bool m_passwordAsked = false;
    int m_passwordTries = 0;
};
