// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of both programs: --help, --version and one optional folder to start in. It is
// read before the window system is reached, so that --help and a wrong argument answer without a
// display.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

namespace ui {

struct ProgramInfo {
    QString name;       // "tifnamer"
    QString summary;    // one line in Japanese: what the program does
    QString folderHelp; // what the folder argument is for
    // A file of this name stands for its folder (namebook: "fildb1.mdb", what a file manager
    // hands over); empty: only folders.
    QString folderFile = {};
};

struct StartRequest {
    int exitCode = -1;      // 0 or more: end at once with this code (help, version, a wrong argument)
    std::string out;        // for standard output (help, version)
    std::string error;      // for standard error (a wrong argument)
    QString folder;         // absolute; empty: the current folder
    QByteArray folderBytes; // the same as the file system's bytes, which need not be UTF-8
};

// The program's arguments without a QCoreApplication (Qt decodes them the same way).
QStringList argumentsOf(int argc, char** argv);

// `arguments` starts with the program's own name. A wrong argument (an unknown option, more than
// one folder, a path that is not a readable folder) gives exit code 2 and a message that says what
// was wrong and that nothing was started. Qt's own parser texts are Japanese too.
StartRequest parseStartArguments(const QStringList& arguments, const ProgramInfo& program);
// The same from main()'s own arguments, so that a folder whose name is not UTF-8 (a Shift JIS name
// from an old archive) is found by its bytes.
StartRequest parseStartArguments(int argc, char** argv, const ProgramInfo& program);

// Prints what the request says; for a wrong argument started from the desktop (no terminal to
// read standard error) it shows the message in a box as well. Returns the exit code.
int finishStart(const StartRequest& request, int argc, char** argv);

// Makes the requested folder the process's current one, so that the program starts there just as
// when it is started in that folder. False (with a message on standard error) when it cannot.
bool enterStartFolder(const StartRequest& request, const ProgramInfo& program);

} // namespace ui
