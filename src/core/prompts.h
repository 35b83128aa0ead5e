#pragma once

#include "core/codepage.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <optional>

/// The one seam through which the tool asks the technician anything: message
/// boxes, file dialogs, the password prompt and the refusal beep. The real
/// implementation shows Qt dialogs; tests install a scripted one that records
/// every question and answers from a list.
class Prompts {
public:
    enum class Icon { None, Information, Exclamation, Critical, Question };
    enum class Buttons { Ok, OkCancel, RetryCancel, YesNo };
    enum class Answer { Ok, Cancel, Retry, Yes, No };

    struct Message {
        QString text;
        QString title; // empty: the application's short title is shown
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        QString details; // optional detailed text (for example why a port failed)
    };

    struct FileRequest {
        enum class Mode { Open, Save };
        Mode mode = Mode::Open;
        QString title;
        QStringList filters; // "Tuning File(*.tun)", "EEPROM File(*.eep)"
        int selectedFilter = 0;
        QString directory;
        QString fileName; // preselected name
        bool confirmOverwrite = true;
    };

    virtual ~Prompts() = default;

    virtual Answer message(const Message& message) = 0;
    /// The chosen path, or nullopt when the technician cancelled.
    virtual std::optional<QString> file(const FileRequest& request) = 0;
    /// The typed password, or nullopt when the technician cancelled.
    virtual std::optional<QString> password(const QString& title, const QString& label) = 0;
    virtual void beep() = 0;

    /// Runs on OK of the password entry with the typed text: true accepts it
    /// and closes the entry; false leaves it open (the check has said why).
    using PasswordCheck = std::function<bool(const QString& typed)>;
    /// Runs on OK of the password change with its three texts: true closes it.
    using PasswordChangeCheck =
        std::function<bool(const QString& current, const QString& fresh, const QString& repeated)>;

    /// The password entry, modal: true when `check` accepted a typed text,
    /// false when the technician cancelled. The plain form asks password()
    /// until the check accepts or the technician cancels.
    virtual bool passwordEntry(const PasswordCheck& check) {
        for (;;) {
            std::optional<QString> typed =
                password(QStringLiteral("Password"), QStringLiteral("Password"));
            if (!typed)
                return false;
            const bool accepted = check(*typed);
            cp1252::wipe(*typed);
            if (accepted)
                return true;
        }
    }
    /// The password change. Windows show it modeless and return at once; the
    /// plain form asks password() for the three texts until the check accepts
    /// or the technician cancels.
    virtual void passwordChange(const PasswordChangeCheck& check) {
        const QString title = QStringLiteral("Password Change");
        const QString labels[3] = {QStringLiteral("Password"), QStringLiteral("New Password"),
                                   QStringLiteral("Re-enter New Password")};
        for (;;) {
            std::optional<QString> texts[3];
            for (int k = 0; k < 3; ++k) {
                texts[k] = password(title, labels[k]);
                if (!texts[k])
                    return;
            }
            const bool accepted = check(*texts[0], *texts[1], *texts[2]);
            for (auto& text : texts)
                cp1252::wipe(*text);
            if (accepted)
                return;
        }
    }

    /// A message for nobody at the screen (the program is quitting): it goes
    /// where it can be read afterwards, standard error, never into a box.
    virtual void report(const Message& message) {
        QString text = message.text;
        if (!message.details.isEmpty())
            text += QLatin1Char('\n') + message.details;
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    /// From now on nobody answers (a quit that came from a signal): a message
    /// is reported instead of shown and takes its safe answer, and no dialog
    /// opens. Prompts that never wait for anybody need not care.
    virtual void setUnattended() {}

    /// The application's short title, shown by message boxes without a title.
    static QString applicationTitle() { return QStringLiteral("ZOLTA2"); }

    // Shorthands
    Answer info(const QString& text, const QString& title = {}) {
        return message({text, title, Icon::Information, Buttons::Ok, {}});
    }
    Answer exclamation(const QString& text, const QString& title = {}) {
        return message({text, title, Icon::Exclamation, Buttons::Ok, {}});
    }
    Answer critical(const QString& text, const QString& title = {}, const QString& details = {}) {
        return message({text, title, Icon::Critical, Buttons::Ok, details});
    }
};
