// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/command_line.h"
#include "workbench/main_window.h"
#include "workbench/messages.h"

#include <QApplication>

// Settles the command line and start folder first, so a run that ends there creates no
// QApplication, then shows the window and returns the event loop's exit code.
int main(int argc, char** argv) {
    using namespace tifnamer::texts;
    const ui::ProgramInfo program{QStringLiteral("tifnamer"), QString::fromStdString(sys::fill(kProgramSummary)),
                                  QString::fromStdString(sys::fill(kFolderArgument))};
    const ui::StartRequest start = ui::parseStartArguments(argc, argv, program);
    // A negative code means go on; 0 already ends the run.
    if (start.exitCode >= 0)
        return ui::finishStart(start, argc, argv);
    // Must precede the form, whose lists open on the process's current folder.
    if (!ui::enterStartFolder(start, program))
        return 2;
    QApplication app(argc, argv);
    ui::setUpApplication();
    ui::setUpProgram(QStringLiteral("tifnamer"));
    tifnamer::Form1 form(nullptr, tifnamer::Form1::Opening::AfterFirstPaint);
    form.show();
    return app.exec();
}
