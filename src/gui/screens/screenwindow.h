#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QStatusBar;

/// What every window in the main window's client area shares, alignment
/// screens and the serial number screen alike: the small dialog font of their
/// twips layouts, placement at the top-left corner of the client area, Esc as
/// the cancel button and a status bar at the bottom.
class ScreenWindow : public QWidget {
    Q_OBJECT
public:
    /// Closes the screen (its MDI window when it has one); Esc does the same.
    void cmdCancel_Click();

    /// 15 twips are one pixel at 96 dpi.
    static QRect twips(int left, int top, int width, int height);

protected:
    explicit ScreenWindow(QWidget* parent = nullptr);

    /// The status bar at the bottom of the client area, showing `text`.
    QStatusBar* addStatusBar(const QString& text);

    void showEvent(QShowEvent* event) override;
};
