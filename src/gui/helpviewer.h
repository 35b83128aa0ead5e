#pragma once

#include <QStringList>
#include <QWidget>

class QTextBrowser;

/// The tool's help window: an HTML browser over the help pages, opened at the
/// table of contents, with Back, Forward and Contents.
class HelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);

    /// Shows `file` (an absolute path to a page) and brings the window up.
    void showPage(const QString& file);
    QString currentFile() const;
    QTextBrowser* browser() const { return m_browser; }

    /// Where help pages are looked for, in order: the installed pages, found
    /// from `appDir` (the executable's folder) by the path that leads from the
    /// install's bin folder to its help folder, so that a moved install still
    /// finds them; then `sourceHelpDir`, the pages beside the sources, which a
    /// tool run from its build tree uses. An empty `sourceHelpDir` is left out.
    static QStringList searchPath(const QString& appDir, const QString& sourceHelpDir);
    /// searchPath() for this executable and the source tree it was built from.
    static QStringList defaultSearchPath();
    /// The first existing `fileName` on `searchPath`, or empty.
    static QString findHelpFile(const QString& fileName, const QStringList& searchPath);

private:
    QTextBrowser* m_browser;
    QString m_home;
};
