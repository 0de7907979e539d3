// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/command_line.h"

#include "platform/error_text.h"
#include "platform/messages.h"
#include "platform/toolkit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TIFNAMER_VERSION
// Stands in when the build defines no version. It has to be a string literal, since QStringLiteral
// takes it below for the --version line.
#define TIFNAMER_VERSION "0"
#endif

namespace ui {

namespace {

std::string text(const QString& s) {
    return s.toStdString();
}

QString say(const sys::Text& t, std::initializer_list<sys::Part> parts) {
    return QString::fromStdString(sys::fill(t, parts));
}

// A refused start: exit code 2, the reason wrapped in the program's own message, and the folder
// left unset.
StartRequest wrong(const ProgramInfo& program, const QString& what) {
    StartRequest r;
    r.exitCode = 2;
    r.error = sys::fill(sys::texts::kStartRefused, {{"program", text(program.name)}, {"reason", text(what)}});
    return r;
}

QString helpText(const ProgramInfo& program) {
    return say(
        sys::texts::kUsage,
        {{"program", text(program.name)}, {"summary", text(program.summary)}, {"folder", text(program.folderHelp)}});
}

} // namespace

// Keeps argv's order and length, so an index here is the same index in argv. Bytes that don't
// decode in the locale are lost in the QString, which is why the raw bytes travel separately.
QStringList argumentsOf(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

namespace {
// `arguments` and `raw` hold the same command line at the same indexes, the program's name first;
// the folder's bytes are looked up by that pairing.
StartRequest parse(const QStringList& arguments, const QList<QByteArray>& raw, const ProgramInfo& program);
}

StartRequest parseStartArguments(const QStringList& arguments, const ProgramInfo& program) {
    QList<QByteArray> raw;
    for (const QString& a : arguments)
        raw << QFile::encodeName(a);
    return parse(arguments, raw, program);
}

// Takes the bytes straight from argv, so a folder name that is not valid text can still be opened.
StartRequest parseStartArguments(int argc, char** argv, const ProgramInfo& program) {
    QList<QByteArray> raw;
    for (int i = 0; i < argc; ++i)
        raw << QByteArray(argv[i]);
    return parse(argumentsOf(argc, argv), raw, program);
}

namespace {

StartRequest parse(const QStringList& arguments, const QList<QByteArray>& raw, const ProgramInfo& program) {
    // Qt's parser translates its messages (a value after --version, ...) only with an application
    // that holds qtbase_ja; the window system is not needed for it.
    std::optional<QCoreApplication> texts;
    // Qt allows one application object at a time, so a temporary one is made only if none exists.
    // It ends with this function, which leaves finishStart free to make its QApplication.
    if (!QCoreApplication::instance()) {
        // Static because Qt keeps a reference to argc and the argv pointer for as long as the
        // application lives.
        static int argc = 1;
        static char name[] = "tifnamer";
        static char* argv[] = {name, nullptr};
        texts.emplace(argc, argv);
    }
    installQtTranslation();
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("folder"), program.folderHelp);
    // The parser skips the first entry as the program's name, so an empty list gets one.
    if (!parser.parse(arguments.isEmpty() ? QStringList{program.name} : arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // A failure without unknown names is of another kind, such as a value given to an option
        // that takes none; Qt's own text tells it.
        if (unknown.isEmpty())
            return wrong(program, parser.errorText());
        const QString dashes = unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
        return wrong(program, say(sys::texts::kNoSuchOption, {{"option", text(dashes + unknown.first())}}));
    }
    StartRequest r;
    // Help wins over version when both are given, and either one returns before the folder is
    // looked at.
    if (parser.isSet(help)) {
        r.exitCode = 0;
        r.out = text(helpText(program));
        return r;
    }
    if (parser.isSet(version)) {
        r.exitCode = 0;
        r.out = text(program.name + QStringLiteral(" ") + QStringLiteral(TIFNAMER_VERSION) + QStringLiteral("\n"));
        return r;
    }
    const QStringList folders = parser.positionalArguments();
    if (folders.size() > 1)
        return wrong(program, say(sys::texts::kOneFolderOnly, {{"count", std::to_string(folders.size())}}));
    if (folders.isEmpty())
        return r;
    // The folder's own bytes: the argument that reads as the positional one (the last such, as the
    // parser takes arguments after the options).
    QByteArray bytes = QFile::encodeName(folders.first());
    // The test comes before the decrement: with three entries the body sees 2, then 1, and never
    // 0, the program's name.
    for (qsizetype i = raw.size(); i-- > 1;)
        if (i < arguments.size() && arguments[i] == folders.first()) {
            bytes = raw[i];
            break;
        }
    QString shown = QString::fromUtf8(bytes);
    struct stat st {};
    if (::stat(bytes.constData(), &st) != 0)
        return wrong(program, say(sys::texts::kNoSuchFolder, {{"folder", text(shown)}}));
    // The program's own file may be named in place of its folder; the folder that holds it is then
    // taken.
    if (!program.folderFile.isEmpty() && S_ISREG(st.st_mode)) {
        const qsizetype slash = bytes.lastIndexOf('/');
        if (bytes.mid(slash + 1) != QFile::encodeName(program.folderFile))
            return wrong(program, say(sys::texts::kNeitherFolderNorFile,
                                      {{"name", text(shown)}, {"file", text(program.folderFile)}}));
        // "a" gives ".", "/a" gives "/", and "/d/a" gives "/d".
        bytes = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
        shown = QString::fromUtf8(bytes);
        // Fills `st` anew for the folder; the directory test below would otherwise still see the
        // file.
        if (::stat(bytes.constData(), &st) != 0)
            return wrong(program, say(sys::texts::kNoSuchFolder, {{"folder", text(shown)}}));
    }
    if (!S_ISDIR(st.st_mode))
        return wrong(program, say(sys::texts::kNotAFolder, {{"name", text(shown)}}));
    // Reading is needed to list the folder, execute permission to enter it.
    if (::access(bytes.constData(), R_OK | X_OK) != 0)
        return wrong(program, say(sys::texts::kFolderUnreadable, {{"folder", text(shown)}}));
    // "sub" under "/home" becomes "/home/sub". If getcwd fails, the path stays relative.
    if (!bytes.startsWith('/')) {
        QByteArray cwd(4096, '\0');
        if (::getcwd(cwd.data(), static_cast<std::size_t>(cwd.size())))
            bytes = QByteArray(cwd.constData()) + '/' + bytes;
    }
    // Latin-1 carries every byte through QDir's cleaning unchanged.
    r.folderBytes = QDir::cleanPath(QString::fromLatin1(bytes)).toLatin1();
    r.folder = QString::fromUtf8(r.folderBytes);
    return r;
}

} // namespace

int finishStart(const StartRequest& request, int argc, char** argv) {
    std::cout << request.out << std::flush;
    std::cerr << request.error << std::flush;
    // Started from the desktop's menu or file manager nobody reads standard error.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    const bool display = (x11 && *x11) || (wayland && *wayland);
    // QApplication ends the process when it can't reach a display, so it is made only after that
    // check.
    if (!request.error.empty() && display && !::isatty(STDERR_FILENO)) {
        QApplication app(argc, argv);
        setUpApplication();
        msgBox(QString::fromStdString(request.error).trimmed(), sys::Buttons::OK, sys::Icon::Exclamation,
               QApplication::applicationName());
    }
    return request.exitCode;
}

bool enterStartFolder(const StartRequest& request, const ProgramInfo& program) {
    if (request.folder.isEmpty())
        return true;
    // The exact bytes go to chdir when there are any; a request carrying only text goes through
    // QDir.
    if (request.folderBytes.isEmpty() ? QDir::setCurrent(request.folder)
                                      : ::chdir(request.folderBytes.constData()) == 0)
        return true;
    // Saved first, because the output below can change errno.
    const int err = errno;
    std::cerr << sys::fill(sys::texts::kCannotEnterFolder,
                           {{"program", text(program.name)}, {"folder", text(request.folder)}});
    sys::log(sys::systemTechnical(
        "chdir", request.folderBytes.isEmpty() ? text(request.folder) : request.folderBytes.toStdString(), err));
    return false;
}

} // namespace ui
