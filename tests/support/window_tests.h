// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tests (Qt Test) share: files written and read by their paths, the conversion
// table as another SQLite client sees it, the lock file of another program that runs, and what a
// user sees of a button or of the grid.

#include "support/sqlite_peek.h"
#include "workbench/folder_lock.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <string>

namespace wintest {

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The records of the folder's conversion table as another SQLite client sees them, by NO:
// "NO|現在名|変換名".
inline QStringList conversionRecords(const QString& folder) {
    QStringList out;
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("＠ＦＤＢ.MDB")));
    for (const std::string& r :
         support::peek(path.toStdString(), "SELECT NO, 現在名, 変換名 FROM 変換ＴＢ ORDER BY NO"))
        out << QString::fromStdString(r);
    return out;
}

// The lock file of another `program` of this PC (or of `host`) that runs: the test's parent
// process, yamada's since 09:15 on 20 December 2026.
inline std::string lockOfRunningProgram(const std::string& program, const std::string& host = {}) {
    lock::Owner o = lock::thisProcess(program);
    o.user = "yamada";
    if (!host.empty())
        o.host = host;
    o.pid = ::getppid();
    o.start = lock::processStart(o.pid);
    o.since = "2026-12-20 09:15:42 +0900";
    return lock::lockText(o);
}

// An editor of the grid's is open.
inline bool editorOpen(const QWidget* grid) {
    const auto editors = grid->findChildren<QLineEdit*>();
    return std::any_of(editors.begin(), editors.end(), [](const QLineEdit* e) { return e->isVisible(); });
}

// The button's caption shows in the disabled colour, whether or not it can be clicked.
inline bool greyed(const QPushButton* b) {
    const QPalette& p = b->palette();
    return p.color(QPalette::Active, QPalette::ButtonText) == p.color(QPalette::Disabled, QPalette::ButtonText);
}

} // namespace wintest
