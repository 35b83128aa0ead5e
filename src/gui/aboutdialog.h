#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QPushButton;

/// The About box: product, version, date, rights owner and legal notice.
/// Shown modal, centred on the main window.
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* mainWindow);

    /// "R" + major + "." + minor, two digits each ("R01.01" for 1.1).
    static QString versionText(int major, int minor);
    /// Top-left corner that centres a window of `own` size on `outer`.
    static QPoint centredOn(const QRect& outer, const QSize& own);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void cmdOk_Click() { accept(); }

    QWidget* m_main;
};
