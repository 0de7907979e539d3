// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tests read off a control to compare it with its layout table.

#include "platform/toolkit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>

namespace layout {

// A place and size in twips as the window shows it, in pixels.
inline QRect pixels(const QRect& twips) {
    return QRect(ui::twips(twips.x()), ui::twips(twips.y()), ui::twips(twips.width()), ui::twips(twips.height()));
}

// The caption or initial text a user sees on the control ("" for one that shows none); a button's
// caption as written, whatever lines it wraps into.
inline QString shownText(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text().remove(QLatin1Char('\n'));
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* d = qobject_cast<ui::DataControl*>(w))
        return d->caption();
    if (auto* c = qobject_cast<QComboBox*>(w); c && !qobject_cast<ui::DriveList*>(w))
        return c->currentText();
    return QString();
}

} // namespace layout
