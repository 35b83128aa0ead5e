#include "gui/widgetprompts.h"

#include "gui/frmpassword.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>

namespace {

/// `path` when it is a folder, else its nearest folder above, else the home
/// folder. The file dialog takes a path that is no folder for a file name
/// and proposes it: a missing ~/Documents would become "Documents.eep".
QString existingFolder(const QString& path) {
    if (!path.isEmpty()) {
        QString folder = QDir::cleanPath(QDir(path).absolutePath());
        for (;;) {
            if (QFileInfo(folder).isDir())
                return folder;
            const QString parent = QFileInfo(folder).absolutePath();
            if (parent == folder)
                break;
            folder = parent;
        }
    }
    return QDir::homePath();
}

} // namespace

Prompts::Answer WidgetPrompts::message(const Message& message) {
    if (m_unattended) {
        // Nobody will press a button: the answer that changes nothing.
        report(message);
        switch (message.buttons) {
        case Buttons::Ok:
            return Answer::Ok;
        case Buttons::YesNo:
            return Answer::No;
        case Buttons::OkCancel:
        case Buttons::RetryCancel:
            break;
        }
        return Answer::Cancel;
    }
    QMessageBox box(m_parent);
    box.setWindowTitle(message.title.isEmpty() ? applicationTitle() : message.title);
    box.setText(message.text);
    switch (message.icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Exclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (message.buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case Buttons::RetryCancel:
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Retry);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    }
    if (!message.details.isEmpty())
        box.setDetailedText(message.details);

    // Closing the box with Esc or its close button counts as its "no" answer.
    switch (box.exec()) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Retry:
        return Answer::Retry;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        break;
    }
    switch (message.buttons) {
    case Buttons::Ok:
        return Answer::Ok;
    case Buttons::YesNo:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

std::optional<QString> WidgetPrompts::file(const FileRequest& request) {
    if (m_unattended)
        return std::nullopt;
    QFileDialog dialog(m_parent, request.title, existingFolder(request.directory));
    dialog.setNameFilters(request.filters);
    if (request.selectedFilter >= 0 && request.selectedFilter < request.filters.size())
        dialog.selectNameFilter(request.filters.at(request.selectedFilter));
    if (request.mode == FileRequest::Mode::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A name typed without extension gets the one of the chosen filter.
        static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
        if (request.selectedFilter >= 0 && request.selectedFilter < request.filters.size()) {
            const auto match = pattern.match(request.filters.at(request.selectedFilter));
            if (match.hasMatch())
                dialog.setDefaultSuffix(match.captured(1));
        }
        if (!request.confirmOverwrite)
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> WidgetPrompts::password(const QString& title, const QString& label) {
    if (m_unattended)
        return std::nullopt;
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(title.isEmpty() ? applicationTitle() : title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

void WidgetPrompts::beep() {
    QApplication::beep();
}

bool WidgetPrompts::passwordEntry(const PasswordCheck& check) {
    if (m_unattended)
        return false;
    frmPassword2 dialog(m_parent, check);
    dialog.exec();
    return dialog.passOK();
}

void WidgetPrompts::passwordChange(const PasswordChangeCheck& check) {
    if (m_unattended)
        return;
    if (m_change) {
        m_change->raise();
        m_change->activateWindow();
        return;
    }
    auto* dialog = new frmPassword1(m_parent, check);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_change = dialog;
    dialog->show();
}
