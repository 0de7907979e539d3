// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/application.h"

#include "platform/ui/fonts_twips.h"
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <malloc.h>

namespace ui {

void setUpApplication() {
    // A long call made beside the window's ticks (sys::keptAlive: a commit, an index, an fsync) runs
    // on a thread of its own, which glibc would give a heap of its own that keeps what it freed: at
    // a million scans 50 MiB more at the peak. One heap for the program's few threads.
    mallopt(M_ARENA_MAX, 1);
    // A block of a megabyte or more (a pass's tables, the file list's names) is mapped apart and
    // goes back to the system as it is freed: glibc's own limit rises with each such block freed,
    // until blocks of up to 32 MiB stay in the heap as holes that a pass's next tables do not fit.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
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
