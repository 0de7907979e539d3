// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Qt message box behind the question port, with F1 for the manual, and the beep.

#include "platform/ask.h"
#include "platform/ui/help_window.h"

#include <QString>

#include <functional>

namespace ui {

// Modal; F1 opens the programs' manual (platform/ui/help_window.h) at the context's section and
// the entry of this message. While a script answers (sys::ScriptedAnswers), no box opens.
sys::Answer msgBox(const QString& text, sys::Buttons buttons, sys::Icon icon, const QString& title);

// The text as the box lays it out: plain text in which a path or file name breaks only after a
// "/", never inside a name.
QString boxText(const QString& text);
// A name or path (a run between spaces or brackets) longer than kLongestShownName characters keeps
// its beginning and its end, with the count of the characters left out between them.
QString cutLongNames(const QString& text);
inline constexpr qsizetype kLongestShownName = 240;

// Puts the Qt message box and the desktop's beep behind the question port (setUpApplication
// does it).
void installMessageBox();

void beep();

// The desktop's folder chooser, opening at `start`; empty when the user cancels. Tests put their
// own chooser in its place (an empty function brings the dialog back).
QString chooseFolder(QWidget* parent, const QString& title, const QString& start);
void setFolderChooser(std::function<QString(const QString& start)> chooser);

} // namespace ui
