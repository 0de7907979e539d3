// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows that fit the screen: on a screen smaller than a window (a high scale on a small display)
// the window is made to fit the available area, and a window whose controls sit at fixed places
// scrolls so that every control, and the focused one first of all, can be reached.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScrollBar;
class QWidget;

namespace ui {

// Makes `window` (shown, so its frame is known) no larger than `available` and moves it inside.
void fitToScreen(QWidget* window, const QRect& available);
// The same, on the screen the window is on.
void fitToItsScreen(QWidget* window);

// For a window whose controls are placed at fixed points within `layout`: when shown the first
// time it fits its screen; while it is smaller than its layout, scroll bars move the whole layout
// under it, the wheel scrolls it, and the control that takes the focus is scrolled into view.
class ScrolledLayout : public QObject {
    Q_OBJECT
public:
    ScrolledLayout(QWidget* window, QSize layout);
    ~ScrolledLayout() override;
    void fit(const QRect& available); // fitToScreen, then the scroll bars and the focus into view
    QScrollBar* horizontal() const { return h_; }
    QScrollBar* vertical() const { return v_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void place();
    void scrollTo(QPoint offset);
    void scrollIntoView(QWidget* w);

    QWidget* window_;
    QSize layout_;
    QScrollBar* h_;
    QScrollBar* v_;
    QPoint offset_;
    bool fitted_ = false;
    QMetaObject::Connection followFocus_;
};

} // namespace ui
