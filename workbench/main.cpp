// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/command_line.h"
#include "workbench/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    const ui::ProgramInfo program{QStringLiteral("tifnamer"),
                                  QStringLiteral("フォルダの TIFF ファイルに連番の名前を付け、title.idx "
                                                 "を書き換えます。元に戻すこともできます。"),
                                  QStringLiteral("作業するフォルダ（省略すると起動したフォルダ）")};
    const ui::StartRequest start = ui::parseStartArguments(argc, argv, program);
    if (start.exitCode >= 0)
        return ui::finishStart(start, argc, argv);
    if (!ui::enterStartFolder(start, program))
        return 2;
    QApplication app(argc, argv);
    ui::setUpApplication();
    ui::setUpProgram(QStringLiteral("tifnamer"));
    tifnamer::Form1 form(nullptr, tifnamer::Form1::Opening::AfterFirstPaint);
    form.show();
    return app.exec();
}
