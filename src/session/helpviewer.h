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

    /// Where help pages are looked for, in order: beside the executable
    /// (help/, ../help, ../share/zolta2/help) and the source tree's help/.
    static QStringList defaultSearchPath();
    /// The first existing `fileName` on `searchPath`, or empty.
    static QString findHelpFile(const QString& fileName, const QStringList& searchPath);

private:
    QTextBrowser* m_browser;
    QString m_home;
};
