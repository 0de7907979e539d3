// SPDX-License-Identifier: GPL-3.0-or-later
// namebook's window over a fildb1.mdb another namebook has: the lock box, read-only work through
// real clicks and keys, and the lock file that goes with the window.

#include "support/answers.h"
#include "support/sqlite_peek.h"
#include "support/window_tests.h"
#include "viewer/commands.h"
#include "viewer/main_window.h"
#include "workbench/folder_lock.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sstream>

#include <unistd.h>

using namespace namebook;

// Runs a real Form1 on a small database while the lock file beside it is either held by another
// running process or free. init makes a temporary folder with a two-record table before each test.
// The test then creates the form itself, because a foreign lock has to be in place before the
// constructor looks for it. What the form did is judged from its message boxes, its widgets, the
// trace stream it writes to and the records read back from the file.
class TestLockWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Form1> form_;
    std::ostringstream trace_;

    QString path() const { return dir_->filePath(QStringLiteral("fildb1.mdb")); }
    QString lockFile() const { return dir_->filePath(QStringLiteral(".namebook.lock")); }
    QStringList records() const {
        QStringList out;
        for (const std::string& r :
             support::peek(QFile::encodeName(path()).toStdString(),
                           R"(SELECT "ＩＤ名" || '|' || "変更名" FROM "ファイル名" ORDER BY rowid)"))
            out << QString::fromStdString(r);
        return out;
    }
    // Another namebook of this PC that runs: the test's parent process.
    void lockByAnother() {
        wintest::writeFile(lockFile(), QByteArray::fromStdString(wintest::lockOfRunningProgram("namebook")));
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        // poke returns the error text, so an empty result means that the statements ran.
        QVERIFY(support::poke(QFile::encodeName(path()).toStdString(),
                              R"(CREATE TABLE "ファイル名"("ＩＤ名" TEXT(50), "変更名" TEXT(50));
                                 CREATE INDEX "ＩＤ名" ON "ファイル名"("ＩＤ名");
                                 INSERT INTO "ファイル名" VALUES ('A', '請求書'), ('B', '見積書');)")
                    .empty());
    }
    // trace_ is declared after form_ and would be destroyed before it, so the form, which writes
    // to it, must go first.
    void cleanup() { form_.reset(); }

    void anotherNamebooksDatabaseOpensReadOnly() {
        lockByAnother();
        {
            // This script covers the opening only. It ends with the block, so the next one counts
            // its boxes from zero.
            support::Answers script;
            form_ = std::make_unique<Form1>(path(), trace_);
            form_->show();
            QCOMPARE(script.shown().size(), size_t(1));
            QCOMPARE(script.shown()[0].icon, sys::Icon::Information);
            QVERIFY(QString::fromStdString(script.shown()[0].text)
                        .contains(QStringLiteral("の fildb1.mdb は、yamada さんが PC「")));
        }
        QCOMPARE(form_->windowTitle(), QStringLiteral("Form1（読み取り専用）"));
        QVERIFY(form_->Command2->toolTip().contains(QStringLiteral("このウィンドウは読み取り専用です。")));
        QCOMPARE(form_->DBGrid1->model()->rowCount(), 2); // the table is shown

        support::Answers script;
        QTest::mouseClick(form_->Command2, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY(QString::fromStdString(script.shown()[0].text)
                    .endsWith(QStringLiteral("\n全データ削除は実行していません。")));

        ui::DBGrid* grid = form_->DBGrid1;
        const QModelIndex cell = grid->model()->index(0, 1);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        // On a writable database a key typed on this cell would begin an edit. Here it must raise
        // a second box and open no editor.
        QTest::keyClick(grid, Qt::Key_X);
        QCOMPARE(script.shown().size(), size_t(2));
        QVERIFY(
            QString::fromStdString(script.shown()[1].text).endsWith(QStringLiteral("\n変更名は変更していません。")));
        QVERIFY(!wintest::editorOpen(grid));
        QCOMPARE(records(), (QStringList{"A|請求書", "B|見積書"}));

        // Reading still works.
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        // Still two boxes: the listing is allowed on a locked database and raises none of its own.
        QCOMPARE(script.shown().size(), size_t(2));
        QVERIFY(trace_.str().find("A\t請求書") != std::string::npos);
    }

    void theLockGoesWithTheWindow() {
        form_ = std::make_unique<Form1>(path(), trace_);
        form_->show();
        QVERIFY(QFile::exists(lockFile()));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
        // close() leaves the form object alive until cleanup, so the lock file has to be removed
        // on closing and not in the destructor.
        form_->close();
        QVERIFY(!QFile::exists(lockFile()));
    }
};

QTEST_MAIN(TestLockWindow)
#include "tst_lock_window.moc"
