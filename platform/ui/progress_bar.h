// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress bar that paints a pass's progress without slowing it.

#include "platform/progress.h"

#include <QProgressBar>
#include <QWidget>

namespace ui {

class ProgressBar : public QProgressBar, public sys::ProgressSink {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setMin(long v) override;
    void setMax(long v) override;
    // Clamped to Min..Max. The value is kept here and handed to the bar (and painted) at most
    // ten times a second and at either end of the range, so a pass over 100,000 records costs
    // nothing measurable yet the bar moves.
    void setValue(long v) override;
    long value() const override { return value_; }
    // Every bar shows its last value at once: before a message box opens, so that the box is
    // seen over the value the program set.
    static void presentAll();

private:
    void present();
    long value_ = 0;
    qint64 lastShown_ = 0;
};

} // namespace ui
