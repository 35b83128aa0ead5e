#pragma once

#include "core/prompts.h"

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
    /// Takes the password from the first line of this file, read now, instead
    /// of the terminal; false with `error` set when the file cannot be read.
    bool readPasswordFile(const QString& path, QString* error);

    Answer message(const Message& message) override;
    std::optional<QString> file(const FileRequest& request) override;
    std::optional<QString> password(const QString& title, const QString& label) override;
    void beep() override {}
    /// Printed as every message is (information left out when quiet).
    void report(const Message& message) override;

    /// A password was given (typed, or taken from the file).
    bool passwordGiven() const { return m_passwordGiven; }
    /// Prints an error of the tool's own (also when quiet).
    static void error(const QString& text);
    /// Draws the progress bar on the last line of standard error; the next
    /// message starts a line of its own.
    static void showProgress(int done, int total);
    /// Ends the line of a progress bar, if one is shown.
    static void endProgress();

private:
    std::optional<QString> passwordFromTerminal(const QString& label);

    bool m_quiet = false;
    QString m_file;
    std::optional<QString> m_filePassword;
    bool m_passwordGiven = false;
    int m_passwordTries = 0;
};
