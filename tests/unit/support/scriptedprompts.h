#pragma once

#include "core/prompts.h"

#include <QList>
#include <deque>
#include <functional>

/// Prompts for tests: records every question and answers from scripts.
/// Unscripted message boxes answer with their first button (Ok or Retry);
/// unscripted file dialogs and password prompts are cancelled.
class ScriptedPrompts : public Prompts {
public:
    struct Asked {
        enum class Kind { Message, File, Password } kind;
        Message message;
        FileRequest file;
        QString passwordTitle;
        QString passwordLabel;
    };

    Answer message(const Message& message) override;
    std::optional<QString> file(const FileRequest& request) override;
    std::optional<QString> password(const QString& title, const QString& label) override;
    void beep() override { ++beeps; }
    /// Recorded in `reported`.
    void report(const Message& message) override { reported.append(message); }
    /// From now on messages are recorded in `reported`, not asked.
    void setUnattended() override { unattended = true; }

    /// Answers for the next message boxes, in order.
    std::deque<Answer> answers;
    /// Answers for the next file dialogs (nullopt: cancel).
    std::deque<std::optional<QString>> files;
    /// Typed texts for the next password boxes, in order (nullopt: cancel).
    /// The entry takes one text per OK; the change takes three (current,
    /// new, repeated).
    std::deque<std::optional<QString>> passwords;
    /// Runs while a message box is "open" (inside message()), before it is answered.
    std::function<void(const Message&)> onMessage;

    QList<Asked> asked;
    /// Messages reported rather than asked (nobody was there to answer).
    QList<Message> reported;
    bool unattended = false;
    int beeps = 0;

    QList<Message> messages() const;
    QStringList texts() const;
    int count(const QString& text) const;
    void reset();
};
