// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/progress_bar.h"

#include "platform/ask.h"
#include "platform/ui/busy.h"

#include <QApplication>
#include <QDateTime>

#include <algorithm>

namespace ui {

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    // A question is seen over the value the program set.
    sys::setBeforeAsk(&ProgressBar::presentAll);
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(false);
}

void ProgressBar::setMin(long v) {
    QProgressBar::setMinimum(static_cast<int>(v));
    value_ = QProgressBar::value();
}

void ProgressBar::setMax(long v) {
    QProgressBar::setMaximum(static_cast<int>(v));
    value_ = QProgressBar::value();
}

void ProgressBar::setValue(long v) {
    BusyScope::keepAlive();
    value_ = std::clamp<long>(v, minimum(), std::max<long>(minimum(), maximum()));
    if (value_ == QProgressBar::value())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (value_ == minimum() || value_ == maximum() || now - lastShown_ >= 100) {
        lastShown_ = now;
        present();
    }
}

void ProgressBar::presentAll() {
    if (!QApplication::instance())
        return;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* bar = qobject_cast<ProgressBar*>(w); bar && bar->QProgressBar::value() != bar->value_)
            bar->present();
}

void ProgressBar::present() {
    // QProgressBar repaints at once whenever the bar grows by a pixel; the paint is done here
    // instead, once.
    const bool visible = isVisible();
    if (visible)
        setUpdatesEnabled(false);
    QProgressBar::setValue(static_cast<int>(value_));
    if (visible) {
        setUpdatesEnabled(true);
        repaint();
    }
}

} // namespace ui
