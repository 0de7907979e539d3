// SPDX-License-Identifier: GPL-3.0-or-later
// tifnamer's window over a folder another program has: the lock box, read-only work through real
// clicks and keys (every command that writes says why and changes nothing), the buttons and the
// title that show it, and the lock file that comes and goes with the folder and the window.

#include "support/answers.h"
#include "support/snapshot.h"
#include "support/sqlite_peek.h"
#include "support/window_tests.h"
#include "workbench/conversion_db.h"
#include "workbench/folder_lock.h"
#include "workbench/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace tifnamer;

namespace {

using wintest::editorOpen;
using wintest::greyed;
using wintest::readFile;
using wintest::writeFile;

} // namespace

// Drives a real Form1 over a scratch folder whose lock file is written by hand or by the window
// itself, and checks the boxes, the title, the buttons and the disk after each step. The tests
// share one temporary root, so init() clears the scans folder and makes a new window before each
// of them. A folder already in use is set up by openInUse(), which needs the lock on disk before
// the window enters the folder and keeps the box it met in box_. What must stay unwritten is
// compared through records() or a folder snapshot, not through what the window shows.
class TestFolderLockWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root_;
    std::unique_ptr<Form1> form_;
    QString scans() const { return root_.filePath(QStringLiteral("scans")); }
    QString lockFile() const { return scans() + "/.tifnamer.lock"; }
    // The host name a lock made by this process would carry. A lock with this host stands for
    // another program on the same PC, any other name for another PC, and the window's box differs
    // between the two.
    std::string host() const { return lock::thisProcess("tifnamer").host; }

    // The folder of two scans with its database and name index, made before the window opens it.
    void makeScans() {
        QVERIFY(QDir(root_.path()).mkpath(QStringLiteral("scans")));
        writeFile(scans() + "/A.TIF", "a");
        writeFile(scans() + "/B.TIF", "b");
        // Takes the boxes of the two calls below, so that none waits for a user.
        support::Answers script;
        // The database comes first: the index is built on it.
        QVERIFY(createConversionDatabase(scans().toStdString()).done);
        QVERIFY(buildNameIndex(scans().toStdString()).done);
    }
    // Opens the scans with the lock of a running program of `host` there; `answers` for its box.
    void openInUse(const std::string& lockHost, std::deque<sys::Answer> answers = {}) {
        makeScans();
        // Written before setPath(), so that entering the folder already meets a foreign lock.
        writeFile(lockFile(), QByteArray::fromStdString(wintest::lockOfRunningProgram("tifnamer", lockHost)));
        // In place before setPath(), because the box opens, and takes its answer, inside that
        // call.
        support::Answers script(std::move(answers));
        QVERIFY(form_->Dir1->setPath(scans()));
        QCOMPARE(script.shown().size(), size_t(1));
        // Copied out, since the script ends with this helper and the tests read the box
        // afterwards.
        box_ = script.shown()[0];
    }
    QStringList records() { return wintest::conversionRecords(scans()); }
    sys::Question box_;

private slots:
    void initTestCase() { ui::setUpApplication(); }

    void init() {
        QVERIFY(root_.isValid());
        // root_ outlives each test: without this, the database or lock of one test would meet the
        // next.
        QDir(scans()).removeRecursively();
        // Form1 starts in the current folder, so this has to come before it is made; the window
        // then begins outside the scans.
        QDir::setCurrent(root_.path());
        form_ = std::make_unique<Form1>();
        form_->show();
    }

    // The window goes after each test, also a failed one, so the next init() clears a folder no
    // window holds.
    void cleanup() { form_.reset(); }

    void aFolderInUseOpensReadOnly() {
        openInUse(host());
        QCOMPARE(box_.icon, sys::Icon::Information);
        const QString text = QString::fromStdString(box_.text);
        QVERIFY2(text.contains(QString::fromStdString("yamada さんが PC「" + host() +
                                                      "」の tifnamer で 2026/12/20 09:15 から使用中です。")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("このウィンドウでは読み取り専用で開きます。")));
        QCOMPARE(form_->windowTitle(), QStringLiteral("ＫＹＰｔｏｏｌｓ（２）（読み取り専用）"));
        for (QPushButton* b : {form_->Command1, form_->Command4, form_->Command8, form_->Command9}) {
            QVERIFY2(greyed(b), qPrintable(b->objectName()));
            QVERIFY(b->toolTip().contains(QStringLiteral("このウィンドウは読み取り専用です。")));
        }
        // Command6 only reads the table, so it is neither grey nor given a reason in its tooltip.
        QVERIFY(!greyed(form_->Command6));
        QVERIFY(form_->Command6->toolTip().isEmpty());
        // Looking still works: the list and the table.
        QCOMPARE(form_->File1->files(), (QStringList{"A.TIF", "B.TIF", "＠ＦＤＢ.MDB"}));
        support::Answers none;
        QTest::mouseClick(form_->Command6, Qt::LeftButton);
        QCOMPARE(form_->DBGrid1->model()->rowCount(), 2);
        QVERIFY(none.shown().empty());
    }

    void commandsThatWriteSayWhy_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("notDone");
        QTest::newRow("Command1") << "Command1"
                                  << "変換データベースは作成していません。";
        QTest::newRow("Command4") << "Command4"
                                  << "変換名は変更していません。";
        QTest::newRow("Command9") << "Command9"
                                  << "変換名は消去していません。";
        QTest::newRow("Command8") << "Command8"
                                  << "ファイルは削除していません。";
    }

    void commandsThatWriteSayWhy() {
        QFETCH(QString, button);
        QFETCH(QString, notDone);
        openInUse(host());
        // Gives Command8 an existing file to delete; the unchanged folder then shows a refusal,
        // not a lack of anything to do.
        form_->File1->pick(QStringLiteral("A.TIF"));
        const support::Snapshot before = support::snapshot(scans().toStdString());
        support::Answers script;
        // The button looks grey but must still take clicks: a disabled one would swallow this
        // click and the reason would never be shown.
        QTest::mouseClick(form_->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        const QString text = QString::fromStdString(script.shown()[0].text);
        QVERIFY2(text.contains(QStringLiteral("使用中のため、このウィンドウは読み取り専用です。")), qPrintable(text));
        // The reason comes first and the last line names what this command left undone, which is
        // why the end of the text is compared.
        QVERIFY2(text.endsWith(u'\n' + notDone), qPrintable(text));
        QVERIFY(support::snapshot(scans().toStdString()) == before);
    }

    void theGridSaysWhyInsteadOfEditing() {
        openInUse(host());
        // Fills the grid, which the mouse and key steps below need for a cell to aim at.
        QTest::mouseClick(form_->Command6, Qt::LeftButton);
        ui::DBGrid* grid = form_->DBGrid1;
        // Column 2 is the converted name, the column a writable window lets the user edit.
        const QModelIndex cell = grid->model()->index(0, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        // One script covers both attempts, so its count adds up: 1 after the key, 2 after the
        // double click.
        support::Answers script;
        QTest::keyClick(grid, Qt::Key_X);
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY(
            QString::fromStdString(script.shown()[0].text).endsWith(QStringLiteral("\n変換名は変更していません。")));
        QVERIFY(!editorOpen(grid));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        QCOMPARE(script.shown().size(), size_t(2));
        QVERIFY(!editorOpen(grid));
        // Converted names are NULL because nothing here made any; an edit let through would
        // replace the first.
        QCOMPARE(records(), (QStringList{"0|A.TIF|NULL", "1|B.TIF|NULL"}));
    }

    // The lock comes with a folder that has its database and goes when the folder is left or the
    // window closes; the grid of the folder left then writes no more.
    void theLockGoesWithTheFolderAndTheWindow() {
        makeScans();
        QVERIFY(form_->Dir1->setPath(scans()));
        // The pid shows that the lock is this process's own, not merely that some lock file
        // exists.
        QCOMPARE(lock::parseLock(readFile(lockFile()).toStdString())->pid, ::getpid());
        QCOMPARE(form_->windowTitle(), QStringLiteral("ＫＹＰｔｏｏｌｓ（２）"));
        QTest::mouseClick(form_->Command6, Qt::LeftButton);

        QVERIFY(form_->Dir1->setPath(root_.path()));
        QVERIFY(!QFile::exists(lockFile()));
        ui::DBGrid* grid = form_->DBGrid1;
        // The grid still holds the rows of the folder just left, so row 0 is A.TIF of the scans.
        const QModelIndex cell = grid->model()->index(0, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        {
            support::Answers script;
            QTest::keyClick(grid, Qt::Key_X);
            QCOMPARE(script.shown().size(), size_t(1));
            QVERIFY(
                QString::fromStdString(script.shown()[0].text).startsWith(QStringLiteral("表は前の作業フォルダの")));
        }
        QCOMPARE(records(), (QStringList{"0|A.TIF|NULL", "1|B.TIF|NULL"}));

        QVERIFY(form_->Dir1->setPath(scans()));
        QVERIFY(QFile::exists(lockFile()));
        // close() alone must remove the lock: the Form1 object lives on until cleanup().
        form_->close();
        QVERIFY(!QFile::exists(lockFile()));
    }

    // A folder without its database is locked from the moment Command1 writes there, and not
    // when Command1 makes nothing.
    void commandOneLocksFromItsFirstWrite() {
        QVERIFY(QDir(root_.path()).mkpath(QStringLiteral("scans")));
        writeFile(scans() + "/ABCDEFGHIJ.TIF", "long"); // 14 characters: Command1 refuses it
        QVERIFY(form_->Dir1->setPath(scans()));
        // Entering a folder without a database takes no lock.
        QVERIFY(!QFile::exists(lockFile()));
        {
            support::Answers script;
            QTest::mouseClick(form_->Command1, Qt::LeftButton);
            QCOMPARE(script.shown().size(), size_t(2)); // the creation message, then the name refused
            QVERIFY(!QFile::exists(scans() + "/＠ＦＤＢ.MDB"));
            QVERIFY(!QFile::exists(lockFile()));
        }
        QVERIFY(QFile::rename(scans() + "/ABCDEFGHIJ.TIF", scans() + "/A.TIF"));
        support::Answers script;
        // Runs while the box is open, so the lock has to stand before the user reads that the
        // database is made, not just once the command ends.
        script.onShow([&](const sys::Question&) { QVERIFY(QFile::exists(lockFile())); });
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1)); // 新規データベース作成です。
        QVERIFY(QFile::exists(lockFile()));
        QVERIFY(!form_->Command1->isEnabled());
    }

    void anotherPcsLockIsTakenOverOnlyWhenTheUserSaysSo_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no: read-only") << false;
        QTest::newRow("yes: taken over") << true;
    }

    void anotherPcsLockIsTakenOverOnlyWhenTheUserSaysSo() {
        QFETCH(bool, yes);
        // The answer is used up inside openInUse(), by the box that entering the folder opens.
        openInUse("pc-other", {yes ? sys::Answer::Yes : sys::Answer::No});
        QCOMPARE(box_.buttons, sys::Buttons::YesNo);
        QVERIFY(QString::fromStdString(box_.text).contains(QStringLiteral("PC「pc-other」")));
        // Both checks expect the opposite of the answer: with Yes the suffix and the grey are
        // absent, with No both are there.
        QCOMPARE(form_->windowTitle().endsWith(QStringLiteral("（読み取り専用）")), !yes);
        QCOMPARE(greyed(form_->Command4), !yes);
        // Yes rewrites the file with this PC's host; No leaves the other PC's lock as it was.
        QCOMPARE(lock::parseLock(readFile(lockFile()).toStdString())->host, yes ? host() : std::string("pc-other"));
        if (!yes)
            return;
        // The other PC takes it back meanwhile: the next command here writes nothing and says so.
        writeFile(lockFile(), QByteArray::fromStdString(wintest::lockOfRunningProgram("tifnamer", "pc-other")));
        support::Answers script;
        QTest::mouseClick(form_->Command4, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        const QString text = QString::fromStdString(script.shown()[0].text);
        QVERIFY2(text.contains(QStringLiteral("の使用は引き継がれ、今は yamada さんが PC「pc-other」")),
                 qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("\n変換名は変更していません。")));
        // The window learns of the loss only when a command looks at the lock again, and from then
        // on it is read-only.
        QVERIFY(form_->windowTitle().endsWith(QStringLiteral("（読み取り専用）")));
        QCOMPARE(records(), (QStringList{"0|A.TIF|NULL", "1|B.TIF|NULL"}));
    }
};

QTEST_MAIN(TestFolderLockWindow)
#include "tst_folder_lock_window.moc"
