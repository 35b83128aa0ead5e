#pragma once

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

/// Small helpers the screens build their fixed layouts with: every control
/// gets its object name (tests find it by that) and its place.
namespace screenlayout {

/// Design-time captions of the four frequency buttons; the test frequencies
/// read from the radio replace them at load.
inline const char* const kDesignFreq[4] = {"400.0000MHz", "410.0000MHz", "430.0000MHz",
                                           "450.0000MHz"};

template <typename W> W* make(QWidget* parent, const QString& name, const QRect& geometry) {
    auto* w = new W(parent);
    w->setObjectName(name);
    w->setGeometry(geometry);
    return w;
}

inline QLabel* label(QWidget* parent, const QString& name, const QString& text,
                     const QRect& geometry) {
    auto* l = make<QLabel>(parent, name, geometry);
    l->setText(text);
    return l;
}

inline QPushButton* button(QWidget* parent, const QString& name, const QString& text,
                           const QRect& geometry) {
    auto* b = make<QPushButton>(parent, name, geometry);
    b->setText(text);
    return b;
}

/// Tab order along `widgets`, in the given order.
inline void chainTabOrder(const QList<QWidget*>& widgets) {
    for (int k = 1; k < widgets.size(); ++k)
        QWidget::setTabOrder(widgets[k - 1], widgets[k]);
}

} // namespace screenlayout
