// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/fonts_twips.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace ui {

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

void installFontSubstitutes() {
    QFont::insertSubstitution(kPGothic, QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(kGothic, QStringLiteral("IPAGothic"));
}

QFont pGothic(double points, bool bold) {
    QFont f(kPGothic);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

bool installQtTranslation() {
    static QPointer<QTranslator> qt; // goes with the application that owns it
    if (qt)
        return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    // Japanese whatever the desktop's language: the programs' own texts are Japanese too.
    if (!t->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(t)) {
        delete t;
        return false;
    }
    qt = t;
    return true;
}

} // namespace ui
