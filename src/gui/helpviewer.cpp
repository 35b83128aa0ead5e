#include "gui/helpviewer.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(QStringLiteral("Quorvel Help"));
    resize(760, 600);

    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("helpBrowser"));
    // Links to the web open outside; pages of the help open here.
    m_browser->setOpenExternalLinks(true);

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("helpToolbar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* home = bar->addAction(
        QIcon::fromTheme(QStringLiteral("go-home"), QIcon(QStringLiteral(":/icons/home.png"))),
        QStringLiteral("&Contents"));
    QAction* back = bar->addAction(
        QIcon::fromTheme(QStringLiteral("go-previous"), QIcon(QStringLiteral(":/icons/back.png"))),
        QStringLiteral("&Back"));
    QAction* forward = bar->addAction(
        QIcon::fromTheme(QStringLiteral("go-next"), QIcon(QStringLiteral(":/icons/forward.png"))),
        QStringLiteral("&Forward"));
    back->setShortcut(QKeySequence::Back);
    forward->setShortcut(QKeySequence::Forward);
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(home, &QAction::triggered, m_browser, &QTextBrowser::home);
    connect(back, &QAction::triggered, m_browser, &QTextBrowser::backward);
    connect(forward, &QAction::triggered, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = m_browser->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Quorvel Help")
                                       : QStringLiteral("Quorvel Help \u2013 ") + title);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_browser);
}

void HelpViewer::showPage(const QString& file) {
    const QUrl url = QUrl::fromLocalFile(file);
    if (m_home != file) {
        m_home = file;
        m_browser->clearHistory();
    }
    m_browser->setSearchPaths({QFileInfo(file).absolutePath()});
    m_browser->setSource(url);
    show();
    raise();
    activateWindow();
}

QString HelpViewer::currentFile() const {
    return m_browser->source().toLocalFile();
}

QStringList HelpViewer::searchPath(const QString& appDir, const QString& sourceHelpDir) {
    QStringList path{
        QDir::cleanPath(QDir(appDir).filePath(QStringLiteral(ZOLTA_HELP_INSTALL_FROM_BIN)))};
    if (!sourceHelpDir.isEmpty())
        path << QDir::cleanPath(sourceHelpDir);
    path.removeDuplicates();
    return path;
}

QStringList HelpViewer::defaultSearchPath() {
#ifdef ZOLTA_HELP_DIR
    const QString sourceHelpDir = QStringLiteral(ZOLTA_HELP_DIR);
#else
    const QString sourceHelpDir;
#endif
    return searchPath(QCoreApplication::applicationDirPath(), sourceHelpDir);
}

QString HelpViewer::findHelpFile(const QString& fileName, const QStringList& searchPath) {
    for (const QString& dir : searchPath) {
        const QFileInfo info(QDir(dir).filePath(fileName));
        if (info.isFile() && info.isReadable())
            return info.absoluteFilePath();
    }
    return {};
}
