#include "support/scriptedprompts.h"

Prompts::Answer ScriptedPrompts::message(const Message& message) {
    if (unattended) {
        report(message);
        return message.buttons == Buttons::Ok      ? Answer::Ok
               : message.buttons == Buttons::YesNo ? Answer::No
                                                   : Answer::Cancel;
    }
    asked.append({Asked::Kind::Message, message, {}, {}, {}});
    if (onMessage)
        onMessage(message);
    if (!answers.empty()) {
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    switch (message.buttons) {
    case Buttons::RetryCancel:
        return Answer::Retry;
    case Buttons::YesNo:
        return Answer::Yes;
    default:
        return Answer::Ok;
    }
}

std::optional<QString> ScriptedPrompts::file(const FileRequest& request) {
    if (unattended)
        return std::nullopt;
    asked.append({Asked::Kind::File, {}, request, {}, {}});
    if (files.empty())
        return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
}

std::optional<QString> ScriptedPrompts::password(const QString& title, const QString& label) {
    if (unattended)
        return std::nullopt;
    asked.append({Asked::Kind::Password, {}, {}, title, label});
    if (passwords.empty())
        return std::nullopt;
    auto p = passwords.front();
    passwords.pop_front();
    return p;
}

QList<Prompts::Message> ScriptedPrompts::messages() const {
    QList<Message> out;
    for (const auto& a : asked)
        if (a.kind == Asked::Kind::Message)
            out.append(a.message);
    return out;
}

QStringList ScriptedPrompts::texts() const {
    QStringList out;
    for (const auto& m : messages())
        out.append(m.text);
    return out;
}

int ScriptedPrompts::count(const QString& text) const {
    return int(texts().count(text));
}

void ScriptedPrompts::reset() {
    asked.clear();
    reported.clear();
    answers.clear();
    files.clear();
    passwords.clear();
    beeps = 0;
}
