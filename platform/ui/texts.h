// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Captions that wrap as the desktop wraps them, and text boxes that filter typing.

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace ui {

// The lines a caption wraps into at `width` pixels, broken where the Unicode line-break rules allow
// (no line starts with "ー", "・", "、" or a closing bracket; a Latin word stays whole, full-width
// ones such as "ｔｉｔｌｅ" too). A piece wider than the width alone is cut where it must.
QStringList breakLines(const QString& text, const QFont& font, int width);
// Wraps a button's caption into the lines the button shows.
void wrapCaption(QPushButton* b);

// A command that would write, in a window that works read-only: the caption greyed and the reason
// as its tooltip, while a click still runs the handler, which says why it does nothing. An empty
// reason shows the button as usual.
void showReadOnly(QPushButton* b, const QString& why);

// A tooltip that shows `text` as it stands: a name such as "<b>X.tif" is never read as markup, and
// its spaces are kept.
QString plainToolTip(const QString& text);

// Text set by the program: the box shows its beginning, as the desktop's text box does, not its end.
void setText(QLineEdit* e, const QString& text);

// The characters a key event types: what raises KeyPress on the desktop, before the character
// enters. Backspace 8, Enter 13, Escape 27 and Ctrl+A..Z 1..26 are typed characters; Tab, Delete,
// the arrows, Home/End and the other editing keys are not (they move focus or edit as usual).
QString typedCharacters(const QKeyEvent& k);

// Puts the KeyPress filter `accepts` on a text box: a typed character it refuses is discarded with
// a beep; text pasted or dropped in any way enters only when every character passes, else it is
// refused with a beep.
void filterTyping(QLineEdit* e, std::function<bool(std::int16_t code)> accepts);

} // namespace ui
