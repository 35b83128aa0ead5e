#include "gui/aboutdialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef ZOLTA_VERSION_MAJOR
#define ZOLTA_VERSION_MAJOR 0
#endif
#ifndef ZOLTA_VERSION_MINOR
#define ZOLTA_VERSION_MINOR 0
#endif

frmAbout::frmAbout(QWidget* mainWindow) : QDialog(mainWindow), m_main(mainWindow) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("Quorvel"));
    setModal(true);

    auto* title = new QLabel(QStringLiteral("Quorvel"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto* subtitle = new QLabel(QStringLiteral("UHF portable radio alignment tool"), this);
    subtitle->setObjectName(QStringLiteral("lblProduct"));

    auto* versionCaption = new QLabel(QStringLiteral("Version"), this);
    versionCaption->setObjectName(QStringLiteral("lblVersion"));
    auto* lblVer = new QLabel(versionText(ZOLTA_VERSION_MAJOR, ZOLTA_VERSION_MINOR), this);
    lblVer->setObjectName(QStringLiteral("lblVer"));
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(versionCaption);
    versionRow->addWidget(lblVer);
    versionRow->addStretch();

    auto* date = new QLabel(QStringLiteral("Date : 18th June 2004"), this);
    date->setObjectName(QStringLiteral("lblDate"));

    auto* owner =
        new QLabel(QStringLiteral("\u00A9 2004 Quorvel service tools. All rights reserved."), this);
    owner->setObjectName(QStringLiteral("lblOwner"));

    auto* notice = new QGroupBox(QStringLiteral("Warning"), this);
    notice->setObjectName(QStringLiteral("fraNotice"));
    auto* noticeText = new QLabel(
        QStringLiteral(
            "<p>This alignment tool is licensed for use by authorised service centres only. "
            "It is protected by copyright law and international treaties.</p>"
            "<p>Unauthorised reproduction or distribution of this tool, or of any part of "
            "it, may result in civil and criminal penalties and will be prosecuted to the "
            "full extent of the law.</p>"),
        notice);
    noticeText->setObjectName(QStringLiteral("lblNotice"));
    noticeText->setWordWrap(true);
    auto* noticeLayout = new QVBoxLayout(notice);
    noticeLayout->addWidget(noticeText);

    auto* cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    connect(cmdOk, &QPushButton::clicked, this, &frmAbout::cmdOk_Click);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(cmdOk);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addSpacing(8);
    layout->addLayout(versionRow);
    layout->addWidget(date);
    layout->addWidget(owner);
    layout->addSpacing(4);
    layout->addWidget(notice);
    layout->addLayout(buttonRow);
    setFixedWidth(420);
}

QString frmAbout::versionText(int major, int minor) {
    return QStringLiteral("R%1.%2")
        .arg(major, 2, 10, QLatin1Char('0'))
        .arg(minor, 2, 10, QLatin1Char('0'));
}

QPoint frmAbout::centredOn(const QRect& outer, const QSize& own) {
    return {outer.left() + (outer.width() - own.width()) / 2,
            outer.top() + (outer.height() - own.height()) / 2};
}

void frmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Outer frames on both sides, as the window manager draws them.
    if (m_main)
        move(centredOn(m_main->frameGeometry(), frameGeometry().size()));
}
