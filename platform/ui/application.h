// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every program of the toolkit sets up once, over all its families.

#include <QString>

namespace ui {

// Font substitutes, the toolkit's default font, Qt's texts in Japanese, the message box behind the
// question port, and one heap for all threads whose large blocks go back to the system as they are
// freed; call once after the QApplication is made.
void setUpApplication();

// The program's identity on the desktop: its menu entry (share/applications/NAME.desktop), which
// ties its windows to the entry, and its icon on every window, from the PNGs built into it
// (resource :/icons/SIZE/NAME.png).
void setUpProgram(const QString& name);

} // namespace ui
