#pragma once

#include "core/prompts.h"

#include <QPointer>
#include <QWidget>

/// The real prompts: Qt message boxes, file dialogs and the password input,
/// all modal to the given parent window. The only place in the tool that
/// shows these dialogs.
class WidgetPrompts : public Prompts {
public:
    explicit WidgetPrompts(QWidget* parent = nullptr) : m_parent(parent) {}

    void setParent(QWidget* parent) { m_parent = parent; }

    Answer message(const Message& message) override;
    std::optional<QString> file(const FileRequest& request) override;
    std::optional<QString> password(const QString& title, const QString& label) override;
    void beep() override;
    /// The entry dialog frmPassword2, modal.
    bool passwordEntry(const PasswordCheck& check) override;
    /// The change dialog frmPassword1, modeless; one at a time (a second
    /// request brings the open one to the front).
    void passwordChange(const PasswordChangeCheck& check) override;
    /// No box or dialog opens from now on: messages go to standard error.
    void setUnattended() override { m_unattended = true; }

private:
    QPointer<QWidget> m_parent;
    QPointer<QWidget> m_change;
    bool m_unattended = false;
};
