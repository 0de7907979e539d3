// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/command_line.h"
#include "viewer/commands.h"
#include "viewer/main_window.h"
#include "viewer/messages.h"

#include <QApplication>
#include <QDir>

// Runs namebook from its command line to the end of its event loop: the arguments are parsed and
// the start folder entered before any QApplication exists here, then the window is built over the
// database path.
int main(int argc, char** argv) {
    const ui::ProgramInfo program{QStringLiteral("namebook"),
                                  QString::fromStdString(sys::fill(namebook::texts::kAbout)),
                                  QString::fromStdString(sys::fill(namebook::texts::kFolderArgument)),
                                  QString::fromStdString(namebook::kDatabaseFile)};
    const ui::StartRequest start = ui::parseStartArguments(argc, argv, program);
    // A negative exitCode means carry on; zero or above ends the run here, with no window made.
    if (start.exitCode >= 0)
        return ui::finishStart(start, argc, argv);
    if (!ui::enterStartFolder(start, program))
        return 2;
    QApplication app(argc, argv);
    ui::setUpApplication();
    ui::setUpProgram(QStringLiteral("namebook"));
    // The one setting: fildb1.mdb in the folder the program is started in.
    const QString path = QDir::current().absoluteFilePath(QString::fromStdString(namebook::kDatabaseFile));
    // The constructor already opens the table and may put up message boxes, so the application and
    // its setup must come first.
    namebook::Form1 form(path);
    form.show();
    return app.exec();
}
