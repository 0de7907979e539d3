// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/combo_box.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

namespace ui {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->installEventFilter(this);
    // Qt also activates an entry when a typed text equal to it is finished (Enter, focus leaving);
    // those activations come before editingFinished reaches this connection, made after Qt's own.
    QObject::connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { editEnding_ = false; });
    QObject::connect(this, &QComboBox::activated, this, [this] {
        if (!editEnding_)
            emit clicked();
    });
}

void ComboBox::setText(const QString& text) {
    const int i = findText(text, Qt::MatchExactly);
    setCurrentIndex(i);
    setEditText(text);
}

// A typed text equal to an entry makes that entry the current one, so that the open list shows
// it and the arrow keys step from it; this is no pick, and no Click comes.
void ComboBox::followTypedText() {
    const int i = findText(currentText(), Qt::MatchExactly);
    if (i >= 0 && i != currentIndex())
        setCurrentIndex(i);
}

void ComboBox::showPopup() {
    followTypedText();
    QComboBox::showPopup();
}

bool ComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::FocusOut)
            editEnding_ = true;
        else if (event->type() == QEvent::FocusIn)
            editEnding_ = false;
        else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            editEnding_ = key == Qt::Key_Return || key == Qt::Key_Enter;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void ComboBox::keyPressEvent(QKeyEvent* e) {
    // Enter finishes the typed text; the arrow keys step through the entries, each step a pick.
    editEnding_ = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down || e->key() == Qt::Key_PageUp ||
        e->key() == Qt::Key_PageDown)
        followTypedText();
    QComboBox::keyPressEvent(e);
    editEnding_ = false;
}

void ComboBox::focusOutEvent(QFocusEvent* e) {
    editEnding_ = true;
    QComboBox::focusOutEvent(e);
    editEnding_ = false;
}

void ComboBox::wheelEvent(QWheelEvent* e) {
    editEnding_ = false;
    followTypedText();
    QComboBox::wheelEvent(e);
}

} // namespace ui
