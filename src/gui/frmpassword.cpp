#include "gui/frmpassword.h"

#include "core/password.h"
#include "gui/mainwindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QLineEdit* passwordBox(QWidget* parent, const QString& name, int maxLength) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setEchoMode(QLineEdit::Password);
    // Every typed character shows as "*", whatever the style's mask character.
    box->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    if (maxLength > 0)
        box->setMaxLength(maxLength);
    box->setMinimumWidth(160);
    return box;
}

/// OK (the default button) and Cancel (Esc) in a row at the bottom.
QHBoxLayout* buttonRow(QDialog* dialog, QPushButton** ok, QPushButton** cancel) {
    *ok = new QPushButton(QStringLiteral("OK"), dialog);
    (*ok)->setObjectName(QStringLiteral("cmdPWChange"));
    (*ok)->setDefault(true);
    *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    (*cancel)->setObjectName(QStringLiteral("cmdPWCancel"));
    (*cancel)->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(*ok);
    row->addWidget(*cancel);
    return row;
}

/// Empties a box that held a password, its undo history included.
void clearBox(QLineEdit* box) {
    if (!box)
        return;
    box->clear();
    box->setModified(false);
}

} // namespace

// ---- entry -------------------------------------------------------------------

frmPassword2::frmPassword2(QWidget* owner, Prompts::PasswordCheck check)
    : QDialog(owner), m_check(std::move(check)) {
    setObjectName(QStringLiteral("frmPassword2"));
    setWindowTitle(QStringLiteral("Password"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* label = new QLabel(QStringLiteral("Password"), this);
    label->setObjectName(QStringLiteral("Label1"));
    m_text1 = passwordBox(this, QStringLiteral("Text1"), 0);
    label->setBuddy(m_text1);
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_text1, 1);
    layout->addLayout(row);
    layout->addLayout(buttonRow(this, &ok, &cancel));
    connect(ok, &QPushButton::clicked, this, &frmPassword2::cmdPWChange_Click);
    connect(cancel, &QPushButton::clicked, this, &frmPassword2::cmdPWCancel_Click);
    adjustSize();
}

frmPassword2::~frmPassword2() {
    clearBox(m_text1);
}

void frmPassword2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    // Centred on the window it belongs to.
    if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect main = owner->frameGeometry();
        const QRect own = frameGeometry();
        move(main.left() + (main.width() - own.width()) / 2,
             main.top() + (main.height() - own.height()) / 2);
    }
}

void frmPassword2::cmdPWChange_Click() {
    QPointer<frmPassword2> self(this);
    QString typed = m_text1->text();
    const bool accepted = m_check && m_check(typed);
    cp1252::wipe(typed);
    if (!self || !accepted)
        return;
    m_passOK = true;
    accept();
}

void frmPassword2::done(int result) {
    clearBox(m_text1);
    QDialog::done(result);
}

// ---- change ------------------------------------------------------------------

frmPassword1::frmPassword1(QWidget* owner, Prompts::PasswordChangeCheck check)
    : QDialog(owner), m_check(std::move(check)) {
    setObjectName(QStringLiteral("frmPassword1"));
    setWindowTitle(QStringLiteral("Password Change"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const QString captions[3] = {QStringLiteral("Password"), QStringLiteral("New Password"),
                                 QStringLiteral("Re-enter New Password")};
    auto* grid = new QGridLayout;
    for (int k = 0; k < 3; ++k) {
        auto* label = new QLabel(captions[k], this);
        label->setObjectName(QStringLiteral("Label%1").arg(k + 1));
        // The current password is not limited: an older one may be longer.
        m_text[k] = passwordBox(this, QStringLiteral("Text%1").arg(k + 1),
                                k == 0 ? 0 : passcode::kMaxLength);
        label->setBuddy(m_text[k]);
        grid->addWidget(label, k, 0);
        grid->addWidget(m_text[k], k, 1);
    }
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttonRow(this, &ok, &cancel));
    connect(ok, &QPushButton::clicked, this, &frmPassword1::cmdPWChange_Click);
    connect(cancel, &QPushButton::clicked, this, &frmPassword1::cmdPWCancel_Click);
    adjustSize();
}

frmPassword1::~frmPassword1() {
    for (QLineEdit* box : m_text)
        clearBox(box);
}

void frmPassword1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    // The top-left corner of the screen the tool is on.
    const QScreen* on = parentWidget() ? parentWidget()->window()->screen() : screen();
    move(on ? on->availableGeometry().topLeft() : QPoint(0, 0));
}

void frmPassword1::cmdPWChange_Click() {
    QPointer<frmPassword1> self(this);
    QString texts[3];
    for (int k = 0; k < 3; ++k)
        texts[k] = m_text[k]->text();
    const bool accepted = m_check && m_check(texts[0], texts[1], texts[2]);
    for (QString& text : texts)
        cp1252::wipe(text);
    if (self && accepted)
        accept();
}

void frmPassword1::done(int result) {
    for (QLineEdit* box : m_text)
        clearBox(box);
    QDialog::done(result);
}

void registerPasswordCommand(mfrmMain& main) {
    main.setCommandHandler(mfrmMain::Command::ChangePassword,
                           [&main] { passcode::subPasswordChange(*main.prompts()); });
}
