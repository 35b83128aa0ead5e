#pragma once

#include "core/prompts.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class mfrmMain;

/// The password entry: one masked box, OK and Cancel. Shown modal; OK runs
/// the check, which closes the dialog when it accepts and otherwise leaves it
/// open with its text. Placed at the centre of the window it belongs to.
class frmPassword2 : public QDialog {
    Q_OBJECT
public:
    frmPassword2(QWidget* owner, Prompts::PasswordCheck check);
    ~frmPassword2() override;

    /// The check accepted a typed password.
    bool passOK() const { return m_passOK; }

    void cmdPWChange_Click();
    void cmdPWCancel_Click() { reject(); }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    Prompts::PasswordCheck m_check;
    QLineEdit* m_text1 = nullptr;
    bool m_passOK = false;
    bool m_placed = false;
};

/// The password change: the current password, the new one and its
/// repetition (at most 12 characters each), OK and Cancel. Shown modeless at
/// the top-left corner of the screen; OK runs the check, which closes the
/// dialog when it accepts and otherwise leaves it open with its texts.
class frmPassword1 : public QDialog {
    Q_OBJECT
public:
    frmPassword1(QWidget* owner, Prompts::PasswordChangeCheck check);
    ~frmPassword1() override;

    void cmdPWChange_Click();
    void cmdPWCancel_Click() { reject(); }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    Prompts::PasswordChangeCheck m_check;
    QLineEdit* m_text[3] = {};
    bool m_placed = false;
};

/// "&Change Password" of the main window shows the password change.
void registerPasswordCommand(mfrmMain& main);
