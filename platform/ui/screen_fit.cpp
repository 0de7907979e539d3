// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>

namespace ui {

// Shrinks and moves a window into the room its screen leaves and, where a fixed layout no longer
// fits, scrolls it by moving the window's child widgets. The event filter drives this: the first
// show calls fit, a resize calls place, which works out the scroll bars, and a wheel turn goes to
// the vertical bar. The bars' valueChanged leads to scrollTo, and offset_ records how far the
// children have been moved, which keeps them in step with the bars.
void fitToScreen(QWidget* window, const QRect& available) {
    const QRect frame = window->frameGeometry();
    if (available.isEmpty() || available.contains(frame))
        return;
    // The area bounds the outer frame while resize takes the inner size, so the frame's extra is
    // taken off first and added back for the move.
    const QSize margins = frame.size() - window->size();
    window->resize(window->size().boundedTo(available.size() - margins));
    const QSize outer = window->size() + margins;
    // QRect::right() is the last pixel inside, hence the + 1. If a minimum size keeps the window
    // wider than the area, the max stops clamp's upper bound from falling below its lower one, and
    // the left edge wins.
    const int x =
        std::clamp(frame.x(), available.left(), std::max(available.left(), available.right() + 1 - outer.width()));
    const int y =
        std::clamp(frame.y(), available.top(), std::max(available.top(), available.bottom() + 1 - outer.height()));
    window->move(x, y);
}

void fitToItsScreen(QWidget* window) {
    if (QScreen* s = window->screen())
        fitToScreen(window, s->availableGeometry());
}

ScrolledLayout::ScrolledLayout(QWidget* window, QSize layout)
    : QObject(window), window_(window), layout_(layout), h_(new QScrollBar(Qt::Horizontal, window)),
      v_(new QScrollBar(Qt::Vertical, window)) {
    for (QScrollBar* b : {h_, v_}) {
        b->setFocusPolicy(Qt::NoFocus); // not a stop of the tab order
        b->hide();
        connect(b, &QScrollBar::valueChanged, this, [this] { scrollTo(QPoint(h_->value(), v_->value())); });
    }
    window->installEventFilter(this);
    followFocus_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { scrollIntoView(now); });
}

ScrolledLayout::~ScrolledLayout() {
    disconnect(followFocus_);
}

void ScrolledLayout::fit(const QRect& available) {
    fitToScreen(window_, available);
    place();
    scrollIntoView(window_->focusWidget());
}

bool ScrolledLayout::eventFilter(QObject* o, QEvent* e) {
    if (o != window_)
        return false;
    switch (e->type()) {
    case QEvent::Show:
        if (!fitted_ && window_->screen()) {
            fitted_ = true;
            fit(window_->screen()->availableGeometry());
        }
        break;
    case QEvent::Resize:
        place();
        break;
    case QEvent::Wheel:
        // A wheel turned over the window itself, or over a control that takes none, scrolls it.
        if (v_->isVisible()) {
            QApplication::sendEvent(v_, e);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

void ScrolledLayout::place() {
    const int ext = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_);
    const int width = window_->width();
    const int height = window_->height();
    bool needH = width < layout_.width();
    bool needV = height < layout_.height();
    // Each bar takes room from the other direction. With a 400x300 layout, a 390x305 window and
    // 16-pixel bars, the width calls for the horizontal bar; that leaves 289 of height, so the
    // vertical bar is needed too.
    needV = needV || (needH && height - ext < layout_.height());
    needH = needH || (needV && width - ext < layout_.width());
    const int viewW = width - (needV ? ext : 0);
    const int viewH = height - (needH ? ext : 0);
    h_->setGeometry(0, height - ext, viewW, ext);
    v_->setGeometry(width - ext, 0, ext, viewH);
    h_->setRange(0, needH ? layout_.width() - viewW : 0);
    v_->setRange(0, needV ? layout_.height() - viewH : 0);
    h_->setPageStep(viewW);
    v_->setPageStep(viewH);
    h_->setSingleStep(20);
    v_->setSingleStep(20);
    h_->setVisible(needH);
    v_->setVisible(needV);
    h_->raise();
    v_->raise();
    scrollTo(QPoint(h_->value(), v_->value()));
}

void ScrolledLayout::scrollTo(QPoint offset) {
    // Going from offset 0 to 30 gives -30, so the children move up or left.
    const QPoint delta = offset_ - offset;
    if (delta.isNull())
        return;
    // The controls keep their places in the layout; the whole of it moves under the window.
    for (QObject* o : window_->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w != h_ && w != v_ && !w->isWindow())
            w->move(w->pos() + delta);
    }
    offset_ = offset;
}

void ScrolledLayout::scrollIntoView(QWidget* w) {
    if (!w || (!v_->isVisible() && !h_->isVisible()) || !window_->isAncestorOf(w) || w->isWindow())
        return;
    // Climbs to the window's direct child, whose geometry is in window coordinates; the
    // isAncestorOf check above guarantees that the loop ends.
    while (w->parentWidget() != window_)
        w = w->parentWidget();
    const QRect r = w->geometry();
    const int viewW = v_->isVisible() ? v_->x() : window_->width();
    const int viewH = h_->isVisible() ? h_->y() : window_->height();
    // With a bottom at 250 and a view 200 high the bar advances by 51, which puts the last pixel
    // at 199.
    if (r.bottom() >= viewH)
        v_->setValue(v_->value() + r.bottom() - viewH + 1);
    if (r.top() < 0)
        v_->setValue(v_->value() + r.top());
    if (r.right() >= viewW)
        h_->setValue(h_->value() + r.right() - viewW + 1);
    if (r.left() < 0)
        h_->setValue(h_->value() + r.left());
}

} // namespace ui
