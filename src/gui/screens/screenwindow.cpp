#include "gui/screens/screenwindow.h"

#include <QLabel>
#include <QMdiSubWindow>
#include <QShortcut>
#include <QStatusBar>

ScreenWindow::ScreenWindow(QWidget* parent) : QWidget(parent) {
    // The layouts are laid out in twips for an 8-point dialog font (about 11
    // pixels); a larger desktop font would clip captions and headings.
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &ScreenWindow::cmdCancel_Click);
}

QRect ScreenWindow::twips(int left, int top, int width, int height) {
    auto px = [](int tw) { return (tw + 7) / 15; };
    return QRect(px(left), px(top), px(width), px(height));
}

QStatusBar* ScreenWindow::addStatusBar(const QString& text) {
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    auto* panel = new QLabel(text, bar);
    panel->setObjectName(QStringLiteral("StatusBar1Panel1"));
    bar->addWidget(panel, 1);
    return bar;
}

void ScreenWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Screens sit at the top-left corner of the main window's client area.
    if (auto* window = qobject_cast<QMdiSubWindow*>(parentWidget()))
        window->move(0, 0);
}

void ScreenWindow::cmdCancel_Click() {
    if (auto* window = qobject_cast<QMdiSubWindow*>(parentWidget()))
        window->close(); // closes this widget first, which runs closeEvent
    else
        close();
}
