// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Places in twips, the Japanese UI fonts and the application's setup.

#include <QFont>
#include <QString>
#include <QWidget>

namespace ui {

constexpr int kTwipsPerPixel = 15;
constexpr int twips(int t) {
    return t / kTwipsPerPixel;
}
// Left, top, width and height in twips, from the parent's client area.
void placeTwips(QWidget* w, int left, int top, int width, int height);

inline const QString kPGothic = QStringLiteral("ＭＳ Ｐゴシック");
inline const QString kGothic = QStringLiteral("ＭＳ ゴシック");
// No Debian font answers to the Windows names; the IPA fonts have the same metrics.
void installFontSubstitutes();
QFont pGothic(double points, bool bold = false);
// Qt's own texts (context menus, standard buttons and dialogs) in Japanese, from Qt's translation
// qtbase_ja; false when it is not installed.
bool installQtTranslation();

} // namespace ui
