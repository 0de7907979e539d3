#pragma once
// What every program of the toolkit sets up once, over all its families.

namespace ui {

// Font substitutes, the toolkit's default font, Qt's texts in Japanese and the message box behind
// the question port; call once after the QApplication is made.
void setUpApplication();

} // namespace ui
