// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/application.h"

#include "platform/ui/fonts_twips.h"
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

namespace ui {

void setUpApplication() {
    installFontSubstitutes();
    installQtTranslation();
    // The toolkit's default on the Japanese desktop the programs were made for.
    QApplication::setFont(pGothic(9));
    installMessageBox();
}

void setUpProgram(const QString& name) {
    QGuiApplication::setDesktopFileName(name);
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString png = QStringLiteral(":/icons/%1/%2.png").arg(size).arg(name);
        if (QFile::exists(png))
            icon.addFile(png, QSize(size, size));
    }
    QApplication::setWindowIcon(QIcon::fromTheme(name, icon));
}

} // namespace ui
