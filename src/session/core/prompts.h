#pragma once

#include <QString>
#include <QStringList>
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
