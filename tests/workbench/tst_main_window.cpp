// SPDX-License-Identifier: GPL-3.0-or-later
// tifnamer's window: its layout and initial state, browsing, the file commands, and the road of a
// folder from Command1 to Command5, with the message boxes answered by script.

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/ui/command_line.h"
#include "platform/ui/help_window.h"
#include "platform/ui/texts.h"
#include "support/answers.h"
#include "support/captured_stderr.h"
#include "support/passes.h"
#include "support/plain_permissions.h"
#include "support/second_file_system.h"
#include "support/sqlite_peek.h"
#include "support/window_layout.h"
#include "support/window_tests.h"
#include "workbench/conversion_db.h"
#include "workbench/main_window.h"
#include "workbench/recovery.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImageWriter>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace tifnamer;

namespace {

using wintest::conversionRecords;
using wintest::readFile;
using wintest::writeFile;

QStringList files(const QString& dir) {
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    std::sort(names.begin(), names.end()); // by code point, whatever the locale
    return names;
}

struct Flags {
    bool c1, c3, c4, c7, c5;
};

// Kills the process right after its second rename.
class KillAfterSecond : public tifnamer::FileOps {
public:
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        const int r = FileOps::renameNoReplace(dirfd, from, to);
        if (++count_ == 2)
            ::raise(SIGKILL);
        return r;
    }

private:
    int count_ = 0;
};

// A rename pass of another process over the folder, killed after its second rename: its record stands.
void killRenameAfterSecond(const QString& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
        support::Answers script({sys::Answer::OK});
        sys::QuietProgress bar;
        KillAfterSecond ops;
        support::runRename(folder.toStdString(), "3", bar, ops);
        _exit(3);
    }
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY(WIFSIGNALED(status));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QTemporaryDir home_; // HOME and XDG_DATA_HOME: the tests' own desktop trash
    std::unique_ptr<Form1> form_;

    QString folder() const { return dir_.path(); }
    void open(Form1& f, const QString& path) { QVERIFY(f.Dir1->setPath(path)); }
    // Opens the list with F4 and picks the entry with the keys, or with a click on it.
    void pick(ui::ComboBox* c, const QString& entry, bool click = false) {
        c->setFocus();
        QTest::keyClick(c, Qt::Key_F4);
        QAbstractItemView* view = c->view();
        QVERIFY(view->isVisible());
        const int row = c->findText(entry);
        QVERIFY(row >= 0);
        if (click) {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(c->model()->index(row, 0)).center());
        } else {
            for (int i = 0; i < 10 && view->currentIndex().row() != row; ++i)
                QTest::keyClick(view, view->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
            QTest::keyClick(view, Qt::Key_Return);
        }
        QVERIFY(!view->isVisible());
    }

    void checkFlags(const Flags& want) {
        QCOMPARE(form_->Command1->isEnabled(), want.c1);
        QCOMPARE(form_->Command3->isEnabled(), want.c3);
        QCOMPARE(form_->Command4->isEnabled(), want.c4);
        QCOMPARE(form_->Command7->isEnabled(), want.c7);
        QCOMPARE(form_->Command5->isEnabled(), want.c5);
    }

private slots:
    void initTestCase() {
        ui::setUpApplication();
        QVERIFY(home_.isValid());
        QVERIFY(QDir(home_.path()).mkpath(QStringLiteral("data")));
        qputenv("HOME", QFile::encodeName(home_.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
    }

    void init() {
        QVERIFY(dir_.isValid());
        for (const QString& f : files(folder()))
            QFile::remove(QDir(folder()).filePath(f));
        QDir::setCurrent(folder());
        form_ = std::make_unique<Form1>();
        form_->show();
    }

    void cleanup() {
        form_.reset();
        const QWidgetList windows = QApplication::topLevelWidgets(); // one list: begin and end of the same
        QVERIFY(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }));
    }

    // A conversion database the engine cannot read: the box says it in the program's words, the
    // log gets the engine's own with the operation and the file.
    void tableEngineFailureIsLogged() {
        const QString path = QDir(folder()).filePath(QStringLiteral("＠ＦＤＢ.MDB"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Standard Jet DB, not SQLite");
        }
        support::Answers script;
        support::CapturedStderr err;
        QTest::mouseClick(form_->Command6, Qt::LeftButton);
        const QString log = QString::fromStdString(err.text());
        const QString said =
            QStringLiteral("データベース %1 を開けません（データベースのファイルではないか、壊れています）。"
                           "\n表は表示していません。")
                .arg(path);
        QVERIFY(std::any_of(script.shown().begin(), script.shown().end(),
                            [&](const sys::Question& q) { return QString::fromStdString(q.text) == said; }));
        QVERIFY2(log.contains(QStringLiteral("OpenDatabase: the file is not a SQLite database in ") + path),
                 qPrintable(log));
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("twips");
        auto row = [](const char* n, const QString& c, int l, int t, int w, int h) {
            QTest::newRow(n) << QString::fromLatin1(n) << c << QRect(l, t, w, h);
        };
        row("Command1", QStringLiteral("変換データベース（ＦＤＢ）新規作成"), 5160, 6480, 2055, 855);
        row("Command2", QStringLiteral("終了"), 7680, 6480, 1575, 1455);
        row("DBGrid1", QString(), 120, 600, 5415, 4575);
        row("Command3", QStringLiteral("データベース・インデックス作成"), 5160, 7440, 2055, 735);
        row("Command4", QStringLiteral("変換名 作成"), 2880, 5760, 1455, 615);
        row("Text1", QStringLiteral("AA"), 120, 6000, 1335, 420);
        row("Text2", QStringLiteral("0"), 1440, 6000, 1335, 420);
        row("Label1", QStringLiteral("．ＴＩＦ"), 2280, 6480, 495, 255);
        row("Drive1", QString(), 5760, 120, 3495, 300);
        row("Dir1", QString(), 5760, 480, 3255, 2760);
        row("File1", QString(), 5760, 3720, 3495, 2400);
        row("Command6", QStringLiteral("表 示"), 4800, 120, 735, 375);
        row("Command7", QStringLiteral("書き換え（ファイル名、ｔｉｔｌｅ．ｉｄｘ）"), 2880, 6480, 1455, 975);
        row("Text3", QStringLiteral(" "), 5760, 3360, 2055, 270);
        row("Command8", QStringLiteral("ファィル削除"), 7920, 3360, 1335, 255);
        row("Command5", QStringLiteral("元に戻す"), 2880, 7800, 1455, 375);
        row("Label4", QStringLiteral("ＫＹＰｔｏｏｌｓ（２）v11.22"), 7440, 8040, 1935, 135);
        row("Command9", QStringLiteral("変換名消去"), 4440, 5760, 1215, 375);
        row("ProgressBar1", QString(), 120, 5280, 5535, 255);
        row("Command10", QStringLiteral("作業報告書の印刷"), 120, 7440, 2655, 735);
        row("Text5", QString(), 4200, 120, 495, 375);
        row("Combo1", QStringLiteral("3"), 120, 6480, 615, 345);
        row("Combo2", QStringLiteral("8"), 1080, 5640, 735, 345);
        row("Label2", QStringLiteral("総桁数"), 240, 5640, 735, 255);
        row("Label3", QStringLiteral("固定部"), 120, 6840, 735, 255);
        row("Text6", QStringLiteral("5"), 1440, 6480, 495, 330);
        row("Label6", QStringLiteral("可変部"), 1440, 6840, 735, 255);
        row("Data1", QStringLiteral(" "), 120, 120, 3975, 375);
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, twips);
        auto* w = form_->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(w->geometry(), layout::pixels(twips));
        QCOMPARE(layout::shownText(w), caption);
    }

    void windowAndInitialState() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("ＫＹＰｔｏｏｌｓ（２）"));
        QCOMPARE(form_->size(), QSize(9405 / 15, 8280 / 15));
        checkFlags({true, false, true, false, false});
        QVERIFY(form_->Command2->isEnabled() && form_->Command6->isEnabled() && form_->Command8->isEnabled() &&
                form_->Command9->isEnabled() && form_->Command10->isEnabled());
        QCOMPARE(form_->Combo1->count(), 7);
        QCOMPARE(form_->Combo2->count(), 7);
        QCOMPARE(form_->Combo1->itemText(0), QStringLiteral("0"));
        QCOMPARE(form_->Combo2->itemText(6), QStringLiteral("8"));
        QVERIFY(form_->Text6->isReadOnly());
        QCOMPARE(form_->Text2->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QCOMPARE(form_->Text3->palette().color(QPalette::Text), QColor(0, 0, 255));
        QCOMPARE(form_->ProgressBar1->minimum(), 0);
        QCOMPARE(form_->ProgressBar1->maximum(), 100);
        QCOMPARE(form_->workingFolder(), QDir(folder()).absolutePath());
        QCOMPARE(form_->Data1->databaseName(), QString());
        QCOMPARE(form_->DBGrid1->model()->rowCount(), 0);
        QCOMPARE(form_->Text1->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        QCOMPARE(form_->Text1->font().pointSizeF(), 14.25);
        QVERIFY(form_->Label4->font().bold());
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget() : form_->focusWidget(), form_->Command1);
    }

    void tabOrder() {
        const QStringList want{"Command1", "Command2", "DBGrid1",   "Command3", "Command4", "Text1",  "Text2",
                               "Drive1",   "Dir1",     "File1",     "Command6", "Command7", "Text3",  "Command8",
                               "Command5", "Command9", "Command10", "Text5",    "Combo1",   "Combo2", "Text6"};
        QWidget* w = form_->Command1;
        for (int i = 1; i < want.size(); ++i) {
            w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus || !w->objectName().size() || w->parent() != form_.get())
                w = w->nextInFocusChain();
            QCOMPARE(w->objectName(), want[i]);
        }
    }

    void browsingAndPicking() {
        QDir(folder()).mkdir(QStringLiteral("sub"));
        writeFile(folder() + "/sub/A001.TIF", "x");
        writeFile(folder() + "/sub/.hidden", "x");
        open(*form_, folder() + "/sub");
        QCOMPARE(form_->workingFolder(), folder() + "/sub");
        QCOMPARE(form_->File1->files(), QStringList{"A001.TIF"});
        form_->File1->pick(QStringLiteral("A001.TIF"));
        QCOMPARE(form_->Text3->text(), QStringLiteral("A001.TIF"));
        QCOMPARE(form_->Data1->caption(), QStringLiteral("A001.TIF"));
        // A drive moves the folder lists to that drive's current folder; Text3 keeps its text.
        form_->Drive1->setDrive(form_->Drive1->drive());
        QCOMPARE(form_->workingFolder(), folder() + "/sub");
        QCOMPARE(form_->Text3->text(), QStringLiteral("A001.TIF"));
    }

    // The question says whether the file goes to the desktop's trash or is deleted for good, and
    // that is what OK does. Without a trash on the folder's device (here a file system of its own
    // whose top folder's trash is taken by a plain file, and the home trash elsewhere) the file is
    // deleted.
    void deleteAsksFirst_data() {
        QTest::addColumn<sys::Answer>("answer");
        QTest::addColumn<bool>("trash");
        QTest::newRow("ok, to the trash") << sys::Answer::OK << true;
        QTest::newRow("cancel, trash") << sys::Answer::Cancel << true;
        QTest::newRow("ok, no trash") << sys::Answer::OK << false;
        QTest::newRow("cancel, no trash") << sys::Answer::Cancel << false;
    }

    void deleteAsksFirst() {
        QFETCH(sys::Answer, answer);
        QFETCH(bool, trash);
        std::optional<support::SecondFileSystem> second;
        QString where = folder();
        if (!trash) {
            second.emplace(std::filesystem::path(QFile::encodeName(folder()).toStdString()) / "elsewhere");
            if (!second->mounted())
                QSKIP(qPrintable(QString::fromStdString("no file system without a trash: " + second->why())));
            where = folder() + "/elsewhere";
            writeFile(where + "/.Trash-" + QString::number(::getuid()), "not a folder");
            open(*form_, where);
        }
        writeFile(where + "/A001.TIF", "x");
        form_->File1->refresh();
        form_->File1->pick(QStringLiteral("A001.TIF"));
        support::Answers script({answer});
        QTest::mouseClick(form_->Command8, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text),
                 trash
                     ? QStringLiteral("A001.TIFファイルを削除します。\n（ごみ箱に移します。ごみ箱から元に戻せます。）")
                     : QStringLiteral("A001.TIFファイルを削除します。\n（このフォルダにはごみ箱がないため、完全に"
                                      "削除します。元に戻せません。）"));
        QCOMPARE(script.shown()[0].code(), 65);
        QCOMPARE(QString::fromStdString(script.shown()[0].title), QStringLiteral("KYP tools (2)"));
        const bool ok = answer == sys::Answer::OK;
        QCOMPARE(QFile::exists(where + "/A001.TIF"), !ok);
        const QString trashed = home_.filePath(QStringLiteral("data/Trash/files/A001.TIF"));
        QCOMPARE(QFile::exists(trashed), ok && trash);
        QVERIFY(!QFile::exists(where + "/files")); // never a trash folder beside the file
        if (ok && trash) {
            QCOMPARE(readFile(trashed), QByteArray("x"));
            const QByteArray info = readFile(home_.filePath(QStringLiteral("data/Trash/info/A001.TIF.trashinfo")));
            QVERIFY2(info.contains("Path=" + QUrl::toPercentEncoding(folder() + "/A001.TIF", "/")), info.constData());
            QFile::remove(trashed);
            QFile::remove(home_.filePath(QStringLiteral("data/Trash/info/A001.TIF.trashinfo")));
        }
        QCOMPARE(form_->Text3->text(), ok ? QStringLiteral(" ") : QStringLiteral("A001.TIF"));
        QCOMPARE(form_->File1->files().contains("A001.TIF"), !ok);
        QCOMPARE(form_->Data1->caption(), QStringLiteral("A001.TIF")); // the caption keeps the name
        if (second) {
            QFile::remove(where + "/A001.TIF");
            open(*form_, folder()); // off the file system before it goes
        }
    }

    void deleteRefusesWhatIsNotAFileOfTheFolder_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("boxes");
        QTest::newRow("blank") << " " << 2; // the question comes first, as for any name
        QTest::newRow("empty") << "" << 2;
        QTest::newRow("dot") << "." << 1;
        QTest::newRow("dotdot") << ".." << 1;
        QTest::newRow("path") << "../keep.TIF" << 1;
        QTest::newRow("absolute") << "/etc/passwd" << 1;
        QTest::newRow("missing") << "NONE.TIF" << 2; // the question, then the message naming it
        QTest::newRow("folder") << "sub" << 2;
    }

    void deleteRefusesWhatIsNotAFileOfTheFolder() {
        QFETCH(QString, text);
        QFETCH(int, boxes);
        QDir(folder()).mkdir(QStringLiteral("sub"));
        writeFile(folder() + "/sub/keep.TIF", "x");
        open(*form_, folder() + "/sub/..");
        form_->Text3->setText(text);
        support::Answers script({sys::Answer::OK}); // yes to the delete question, where one comes
        QTest::mouseClick(form_->Command8, Qt::LeftButton);
        QCOMPARE(int(script.shown().size()), boxes);
        QVERIFY(QString::fromStdString(script.shown().back().text).contains(QStringLiteral("削除していません")));
        QVERIFY(QFile::exists(folder() + "/sub/keep.TIF"));
        QVERIFY(QDir(folder() + "/sub").exists());
        QCOMPARE(form_->Text3->text(), text);
    }

    // With no file picked, Text3's " " is asked about first; OK then deletes nothing, Cancel says nothing.
    void deleteWithNothingPickedAsksFirst_data() {
        QTest::addColumn<sys::Answer>("answer");
        QTest::newRow("ok") << sys::Answer::OK;
        QTest::newRow("cancel") << sys::Answer::Cancel;
    }

    void deleteWithNothingPickedAsksFirst() {
        QFETCH(sys::Answer, answer);
        writeFile(folder() + "/A001.TIF", "x");
        form_->File1->refresh();
        QCOMPARE(form_->Text3->text(), QStringLiteral(" "));
        support::Answers script({answer});
        QTest::mouseClick(form_->Command8, Qt::LeftButton);
        QCOMPARE(int(script.shown().size()), answer == sys::Answer::OK ? 2 : 1);
        QCOMPARE(QString::fromStdString(script.shown()[0].text), QStringLiteral(" ファイルを削除します。"));
        QCOMPARE(script.shown()[0].code(), 65);
        QCOMPARE(QString::fromStdString(script.shown()[0].title), QStringLiteral("KYP tools (2)"));
        if (answer == sys::Answer::OK)
            QVERIFY(QString::fromStdString(script.shown()[1].text)
                        .endsWith(QStringLiteral("ファイルは削除していません。")));
        QCOMPARE(files(folder()), QStringList{"A001.TIF"});
        QCOMPARE(form_->Text3->text(), QStringLiteral(" "));
    }

    void printCommand() {
        form_->ProgressBar1->setValue(40);
        support::Answers script;
        QTest::mouseClick(form_->Command10, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text), QStringLiteral("プリンタが接続されていません。"));
        QCOMPARE(script.shown()[0].code(), 64);
        QCOMPARE(QString::fromStdString(script.shown()[0].title), QStringLiteral("KYP tools (２)"));
        QCOMPARE(form_->ProgressBar1->value(), 0);
    }

    void typedCharacters_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<int>("beeps");
        QTest::newRow("fixed part") << "Text1"
                                    << "A7@a: Z"
                                    << "A7@Z" << 3;
        QTest::newRow("start number") << "Text2"
                                      << "1A-2"
                                      << "12" << 2;
    }

    void typedCharacters() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, entered);
        QFETCH(int, beeps);
        auto* e = form_->findChild<QLineEdit*>(field);
        e->clear();
        e->setFocus();
        support::Answers script;
        QTest::keyClicks(e, typed);
        QCOMPARE(e->text(), entered);
        QTest::keyClick(e, Qt::Key_Backspace); // refused like any code below 48
        QCOMPARE(e->text(), entered);
        QCOMPARE(script.beeps(), beeps + 1);
    }

    void lengthPicks() {
        support::Answers script({sys::Answer::Cancel});
        form_->Combo1->setCurrentIndex(6); // "6" with "8": 2
        emit form_->Combo1->activated(6);
        QCOMPARE(form_->Text6->text(), QStringLiteral("2"));
        form_->Combo2->setCurrentIndex(4); // "6" with "6": no variable part
        emit form_->Combo2->activated(4);
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text),
                 QStringLiteral("設定が間違っています。可変部がありません。"));
        QCOMPARE(script.shown()[0].code(), 49);
        QCOMPARE(form_->Combo1->currentText(), QStringLiteral("3"));
        QCOMPARE(form_->Combo2->currentText(), QStringLiteral("8"));
        QCOMPARE(form_->Text6->text(), QStringLiteral("5"));
    }

    // Tab and Shift+Tab leave the filtered boxes along the tab order, without a beep.
    void tabLeavesTheFilteredBoxes_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("Text1 tab") << "Text1" << int(Qt::Key_Tab) << "Text2";
        QTest::newRow("Text2 tab") << "Text2" << int(Qt::Key_Tab) << "Drive1";
        QTest::newRow("Text2 shift tab") << "Text2" << int(Qt::Key_Backtab) << "Text1";
        QTest::newRow("Text1 shift tab") << "Text1" << int(Qt::Key_Backtab) << "Command4";
    }

    void tabLeavesTheFilteredBoxes() {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        auto* w = form_->findChild<QLineEdit*>(from);
        w->setFocus();
        support::Answers script;
        QTest::keyClick(w, Qt::Key(key), key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), to);
        QCOMPARE(w->text(), from == "Text1" ? QStringLiteral("AA") : QStringLiteral("0"));
        QCOMPARE(script.beeps(), 0);
    }

    // The editing keys raise no KeyPress and edit as usual; Backspace, Enter and Ctrl+V are typed
    // codes and refused; a paste enters only when every character would.
    void editingKeys_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("beeps");
        const QKeySequence shiftInsert(QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert));
        QTest::newRow("delete at home") << "Text1"
                                        << "AB7"
                                        << "" << QKeySequence(Qt::Key_Home, Qt::Key_Delete) << ""
                                        << "B7" << 0;
        QTest::newRow("arrows and delete") << "Text1"
                                           << "AB7"
                                           << "" << QKeySequence(Qt::Key_Left, Qt::Key_Left, Qt::Key_Delete) << ""
                                           << "A7" << 0;
        QTest::newRow("shift selection typed over")
            << "Text2"
            << "123"
            << "" << QKeySequence(QKeyCombination(Qt::ShiftModifier, Qt::Key_Home)) << "9"
            << "9" << 0;
        QTest::newRow("home and end") << "Text2"
                                      << "123"
                                      << "" << QKeySequence(Qt::Key_Home, Qt::Key_End) << "4"
                                      << "1234" << 0;
        QTest::newRow("backspace") << "Text1"
                                   << "AB"
                                   << "" << QKeySequence(Qt::Key_Backspace) << ""
                                   << "AB" << 1;
        QTest::newRow("enter") << "Text2"
                               << "12"
                               << "" << QKeySequence(Qt::Key_Return) << ""
                               << "12" << 1;
        QTest::newRow("ctrl v") << "Text1"
                                << "AB"
                                << "CD" << QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_V)) << ""
                                << "AB" << 1;
        QTest::newRow("shift insert") << "Text1"
                                      << "AB"
                                      << "CD" << shiftInsert << ""
                                      << "ABCD" << 0;
        QTest::newRow("shift insert refused") << "Text1"
                                              << "AB"
                                              << "C d" << shiftInsert << ""
                                              << "AB" << 1;
        QTest::newRow("shift insert digits") << "Text2"
                                             << "1"
                                             << "23" << shiftInsert << ""
                                             << "123" << 0;
        QTest::newRow("shift insert letter refused") << "Text2"
                                                     << "1"
                                                     << "2A" << shiftInsert << ""
                                                     << "1" << 1;
    }

    void editingKeys() {
        QFETCH(QString, field);
        QFETCH(QString, start);
        QFETCH(QString, clipboard);
        QFETCH(QKeySequence, keys);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QFETCH(int, beeps);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        auto* e = form_->findChild<QLineEdit*>(field);
        e->setText(start);
        e->setFocus();
        QApplication::clipboard()->setText(clipboard);
        support::Answers script;
        QTest::keySequence(e, keys);
        QTest::keyClicks(e, typed);
        QCOMPARE(e->text(), result);
        QCOMPARE(script.beeps(), beeps);
    }

    // Text that arrives without keys, dropped or pasted with the X11 middle click, enters only
    // when every character passes the filter.
    void textWithoutKeysIsFiltered_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("beeps");
        QTest::newRow("fixed part refused") << "Text1"
                                            << "c"
                                            << "AB" << 1;
        QTest::newRow("fixed part accepted") << "Text1"
                                             << "C7"
                                             << "ABC7" << 0;
        QTest::newRow("start number refused") << "Text2"
                                              << "1-"
                                              << "12" << 1;
        QTest::newRow("start number accepted") << "Text2"
                                               << "34"
                                               << "1234" << 0;
    }

    void textWithoutKeysIsFiltered() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, result);
        QFETCH(int, beeps);
        auto* e = form_->findChild<QLineEdit*>(field);
        const QString start = field == "Text1" ? QStringLiteral("AB") : QStringLiteral("12");
        e->setText(start);
        support::Answers script;
        QMimeData mime;
        mime.setText(text);
        const QPoint at = e->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(e, &enter);
        QDropEvent drop(QPointF(e->width() - 2, at.y()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(e, &drop);
        QCOMPARE(e->text(), result);
        QCOMPARE(script.beeps(), beeps);
        if (!QApplication::clipboard()->supportsSelection())
            return; // no selection to paste on this platform
        e->setText(start);
        QApplication::clipboard()->setText(text, QClipboard::Selection);
        QTest::mouseClick(e, Qt::MiddleButton, {}, QPoint(e->width() - 2, at.y()));
        QCOMPARE(e->text(), result);
        QCOMPARE(script.beeps(), 2 * beeps);
    }

    // Text1 and Text2 have the standard context menu; its paste goes through the same filter.
    void contextMenuPasteIsFiltered_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("beeps");
        QTest::newRow("fixed part") << "Text1"
                                    << "CD"
                                    << "ABCD" << 0;
        QTest::newRow("fixed part refused") << "Text1"
                                            << "c d"
                                            << "AB" << 1;
        QTest::newRow("start number") << "Text2"
                                      << "34"
                                      << "AB34" << 0;
        QTest::newRow("start number refused") << "Text2"
                                              << "3A"
                                              << "AB" << 1;
    }

    void contextMenuPasteIsFiltered() {
        QFETCH(QString, field);
        QFETCH(QString, clipboard);
        QFETCH(QString, result);
        QFETCH(int, beeps);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        auto* e = form_->findChild<QLineEdit*>(field);
        const QString start = field == "Text1" ? QStringLiteral("AB") : QStringLiteral("12");
        e->setText(start);
        e->setFocus();
        e->end(false);
        QApplication::clipboard()->setText(clipboard);
        support::Answers script;
        QStringList actions;
        // The menu runs its own loop: it is read and its paste clicked from a timer.
        QTimer::singleShot(0, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QAction* paste = nullptr;
            for (QAction* a : menu->actions()) {
                const QString text = a->text().remove(u'&');
                actions << text;
                if (text.endsWith(QLatin1String("\tCtrl+V"))) // 貼り付け(P), whatever the translation
                    paste = a;
            }
            if (!paste || !paste->isEnabled())
                menu->close();
            QVERIFY(paste && paste->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
        });
        // The event a right click gives the box (the offscreen platform makes none of its own).
        const QPoint at = e->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, e->mapToGlobal(at));
        QApplication::sendEvent(e, &menuEvent);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY2(actions.filter(QStringLiteral("\tCtrl+C")).size() == 1 &&
                     actions.filter(QStringLiteral("\tCtrl+A")).size() == 1,
                 qPrintable(actions.join(u'|')));
        QCOMPARE(e->text(), QString(result).replace(QStringLiteral("AB"), start));
        QCOMPARE(script.beeps(), beeps);
    }

    // Names are shown as they stand wherever the window shows them: a file "<b>X<i>.tif" is never
    // bold italic "X.tif". Every label is plain text and every tooltip, set or shown, reads as the
    // text it was given.
    void everyNameShowsAsPlainText() {
        const QString file = QStringLiteral("<b>X<i>.tif");
        const QString sub = QStringLiteral("<i>D<u>");
        writeFile(folder() + "/" + file, "x");
        QVERIFY(QDir(folder()).mkdir(sub));
        QVERIFY(form_->Dir1->setPath(folder()));
        support::Answers script;
        for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
            QTest::mouseClick(b, Qt::LeftButton);
        form_->File1->refresh();
        const QPoint at =
            form_->File1->visualRect(form_->File1->model()->index(form_->File1->files().indexOf(file), 0)).center();
        QTest::mouseClick(form_->File1->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(form_->Data1->caption(), file);
        QTest::mouseDClick(form_->File1->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(form_->preview() && form_->preview()->isVisible());

        auto rendered = [](const QString& t) {
            return Qt::mightBeRichText(t) ? QTextDocumentFragment::fromHtml(t).toPlainText() : t;
        };
        // A tooltip reads as its own text: plain, or the plain form of what it shows.
        auto checkTip = [&](const QString& tip, const QString& where) {
            if (!tip.isEmpty())
                QVERIFY2(!Qt::mightBeRichText(tip) || tip == ui::plainToolTip(rendered(tip)),
                         qPrintable(where + ": " + tip));
        };
        int labels = 0, tips = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            QList<QWidget*> all = top->findChildren<QWidget*>();
            all.prepend(top);
            for (QWidget* w : all) {
                if (auto* l = qobject_cast<QLabel*>(w)) {
                    ++labels;
                    QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->objectName() + ": " + l->text()));
                }
                checkTip(w->toolTip(), w->objectName());
                if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
                    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                        const QAbstractItemModel* m = view->model();
                        for (int r = 0; r < m->rowCount(parent); ++r)
                            for (int c = 0; c < m->columnCount(parent); ++c) {
                                const QModelIndex i = m->index(r, c, parent);
                                const QString tip = i.data(Qt::ToolTipRole).toString();
                                tips += !tip.isEmpty();
                                checkTip(tip, view->objectName());
                                walk(i);
                            }
                    };
                    walk({});
                }
            }
        }
        QVERIFY(labels >= 7);
        QVERIFY(tips >= 2); // Dir1's folders
        // Dir1 names its folder in full in the tooltip.
        bool dirTip = false;
        for (QTreeWidgetItemIterator it(form_->Dir1); *it; ++it)
            dirTip = dirTip || ((*it)->text(0) == sub && rendered((*it)->toolTip(0)) == sub);
        QVERIFY(dirTip);

        // The grid shows a cell cut at its divider as a tooltip.
        QTableView* grid = form_->DBGrid1;
        const int row = 0;
        QCOMPARE(grid->model()->index(row, 1).data().toString(), file);
        grid->setColumnWidth(1, 20);
        const QRect cell = grid->visualRect(grid->model()->index(row, 1));
        QHelpEvent help(QEvent::ToolTip, cell.center(), grid->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(grid->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(rendered(QToolTip::text()), file);
        checkTip(QToolTip::text(), QStringLiteral("DBGrid1 cell"));
        QToolTip::hideText();
        form_->preview()->close();
        QVERIFY(QDir(folder() + "/" + sub).removeRecursively());
    }

    // A length typed into a list's text is no pick, even when it equals an entry: Text6 stays.
    void typedListTextIsNoPick_data() {
        QTest::addColumn<QString>("combo2"); // picked first
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("ending"); // 0 a click elsewhere, 1 Enter, 2 Tab
        QTest::newRow("Combo1 4, click elsewhere") << "8"
                                                   << "Combo1"
                                                   << "4" << 0;
        QTest::newRow("Combo1 4, Enter") << "8"
                                         << "Combo1"
                                         << "4" << 1;
        QTest::newRow("Combo1 6 with 6, Enter") << "6"
                                                << "Combo1"
                                                << "6" << 1;
        QTest::newRow("Combo1 6 with 6, click elsewhere") << "6"
                                                          << "Combo1"
                                                          << "6" << 0;
        QTest::newRow("Combo2 2, Tab") << "8"
                                       << "Combo2"
                                       << "2" << 2;
    }

    void typedListTextIsNoPick() {
        QFETCH(QString, combo2);
        QFETCH(QString, combo);
        QFETCH(QString, typed);
        QFETCH(int, ending);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        support::Answers script;
        pick(form_->Combo2, combo2);
        const QString text6 = form_->Text6->text();
        auto* c = form_->findChild<ui::ComboBox*>(combo);
        c->setFocus();
        c->lineEdit()->selectAll();
        QWidget* typing = QApplication::focusWidget();
        QTest::keyClicks(typing, typed);
        if (ending == 0)
            QTest::mouseClick(form_->Text3, Qt::LeftButton);
        else
            QTest::keyClick(typing, ending == 1 ? Qt::Key_Return : Qt::Key_Tab);
        QVERIFY(!c->hasFocus() || ending == 1);
        QCOMPARE(c->currentText(), typed);
        QCOMPARE(form_->Text6->text(), text6);
        QCOMPARE(script.shown().size(), size_t(0));
    }

    // A pick from the open list (keys or mouse), or with the arrow keys on the closed list, runs
    // the recomputation; the lists start on their texts' entries, so Enter on the opened list
    // picks "3" and "8".
    void picksRunTheRecomputation_data() {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("how"); // 0 keys in the list, 1 click in the list, 2 Down on the closed list
        QTest::addColumn<QString>("text6");
        QTest::newRow("Combo1 6 by keys") << "Combo1"
                                          << "6" << 0 << "2";
        QTest::newRow("Combo1 0 by click") << "Combo1"
                                           << "0" << 1 << "8";
        QTest::newRow("Combo1 current entry") << "Combo1"
                                              << "3" << 0 << "5";
        QTest::newRow("Combo2 current entry") << "Combo2"
                                              << "8" << 0 << "5";
        QTest::newRow("Combo2 7 by click") << "Combo2"
                                           << "7" << 1 << "4";
        QTest::newRow("Combo1 down") << "Combo1"
                                     << "4" << 2 << "4";
    }

    void picksRunTheRecomputation() {
        QFETCH(QString, combo);
        QFETCH(QString, entry);
        QFETCH(int, how);
        QFETCH(QString, text6);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(form_->Combo1->itemText(form_->Combo1->currentIndex()), QStringLiteral("3"));
        QCOMPARE(form_->Combo2->itemText(form_->Combo2->currentIndex()), QStringLiteral("8"));
        auto* c = form_->findChild<ui::ComboBox*>(combo);
        form_->Text6->setText(QStringLiteral("?"));
        support::Answers script;
        if (how == 2) {
            c->setFocus();
            QTest::keyClick(c, Qt::Key_Down);
        } else {
            pick(c, entry, how == 1);
        }
        QCOMPARE(c->currentText(), entry);
        QCOMPARE(form_->Text6->text(), text6);
        QCOMPARE(script.shown().size(), size_t(0));
    }

    // A typed length that equals an entry is the list's current entry: the opened list shows it
    // and Enter picks it, the arrow keys step from it. Opening and closing the list is no pick.
    void typedListTextIsTheCurrentEntry_data() {
        QTest::addColumn<int>("how"); // 0 F4 and Enter, 1 F4 and Escape, 2 Down, 3 Up
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("text6");
        QTest::newRow("opened, Enter") << 0 << "5"
                                       << "3";
        QTest::newRow("opened, Escape") << 1 << "5"
                                        << "5";
        QTest::newRow("Down") << 2 << "6"
                              << "2";
        QTest::newRow("Up") << 3 << "4"
                            << "4";
    }

    void typedListTextIsTheCurrentEntry() {
        QFETCH(int, how);
        QFETCH(QString, text);
        QFETCH(QString, text6);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        support::Answers script;
        ui::ComboBox* c = form_->Combo1;
        c->setFocus();
        c->lineEdit()->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("5"));
        QCOMPARE(form_->Text6->text(), QStringLiteral("5")); // typing is no pick
        if (how <= 1) {
            QTest::keyClick(c, Qt::Key_F4);
            QAbstractItemView* view = c->view();
            QVERIFY(view->isVisible());
            QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("5"));
            QTest::keyClick(view, how == 0 ? Qt::Key_Return : Qt::Key_Escape);
            QVERIFY(!view->isVisible());
        } else {
            QTest::keyClick(QApplication::focusWidget(), how == 2 ? Qt::Key_Down : Qt::Key_Up);
        }
        QCOMPARE(c->currentText(), text);
        QCOMPARE(form_->Text6->text(), text6);
        QCOMPARE(script.shown().size(), size_t(0));
    }

    // The refusal: Text6 shows the difference while the message is open, then the lengths go back.
    void refusalShowsTheDifference_data() {
        QTest::addColumn<QString>("combo2");
        QTest::addColumn<QString>("combo1");
        QTest::addColumn<QString>("whileOpen");
        QTest::newRow("6 with 6") << "6"
                                  << "6"
                                  << "0";
        QTest::newRow("2 with 3") << "2"
                                  << ""
                                  << "-1";
    }

    void refusalShowsTheDifference() {
        QFETCH(QString, combo2);
        QFETCH(QString, combo1);
        QFETCH(QString, whileOpen);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        support::Answers script({sys::Answer::Cancel});
        QStringList seen;
        script.onShow([&](const sys::Question&) { seen << form_->Text6->text(); });
        pick(form_->Combo2, combo2);
        if (!combo1.isEmpty())
            pick(form_->Combo1, combo1);
        QCOMPARE(seen, QStringList{whileOpen});
        QCOMPARE(QString::fromStdString(script.shown().back().text),
                 QStringLiteral("設定が間違っています。可変部がありません。"));
        QCOMPARE(form_->Combo1->currentText(), QStringLiteral("3"));
        QCOMPARE(form_->Combo2->currentText(), QStringLiteral("8"));
        QCOMPARE(form_->Combo1->itemText(form_->Combo1->currentIndex()), QStringLiteral("3"));
        QCOMPARE(form_->Combo2->itemText(form_->Combo2->currentIndex()), QStringLiteral("8"));
        QCOMPARE(form_->Text6->text(), QStringLiteral("5"));
    }

    // Moving through File1 with the keys picks the file, as a click does; the delete question
    // then names the file the user sees chosen.
    void keysInFile1Pick() {
        for (const char* n : {"A001.TIF", "B002.TIF", "C003.TIF"})
            writeFile(folder() + "/" + n, n);
        form_->File1->refresh();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        ui::FileList* list = form_->File1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QCOMPARE(form_->Text3->text(), QStringLiteral("A001.TIF"));
        const std::pair<Qt::Key, const char*> steps[] = {{Qt::Key_Down, "B002.TIF"},
                                                         {Qt::Key_End, "C003.TIF"},
                                                         {Qt::Key_Home, "A001.TIF"},
                                                         {Qt::Key_Down, "B002.TIF"}};
        for (const auto& [key, name] : steps) {
            QTest::keyClick(list, key);
            QCOMPARE(form_->Text3->text(), QString::fromLatin1(name));
            QCOMPARE(form_->Data1->caption(), QString::fromLatin1(name));
        }
        support::Answers script({sys::Answer::OK});
        QTest::mouseClick(form_->Command8, Qt::LeftButton);
        QVERIFY(QString::fromStdString(script.shown().at(0).text)
                    .startsWith(QStringLiteral("B002.TIFファイルを削除します。")));
        QCOMPARE(files(folder()), (QStringList{"A001.TIF", "C003.TIF"}));
    }

    // \xff.tif and U+FFFD.tif look the same in the list; each is picked, deleted and shown by its
    // own bytes.
    void namesNotUtf8GoByTheirBytes() {
        const std::string dir = QFile::encodeName(folder()).toStdString();
        const std::string odd = "\xff.tif", lookalike = "\xef\xbf\xbd.tif";
        std::ofstream(dir + "/" + odd) << "odd";
        std::ofstream(dir + "/" + lookalike) << "lookalike";
        form_->File1->refresh();
        ui::FileList* list = form_->File1;
        QCOMPARE(list->files(), (QStringList{QStringLiteral("\uFFFD.tif"), QStringLiteral("\uFFFD.tif")}));
        const QString trash = home_.filePath(QStringLiteral("data/Trash/files"));
        for (const std::string& name : {odd, lookalike}) {
            const int row = static_cast<int>(list->fileBytes().indexOf(QByteArray::fromStdString(name)));
            QVERIFY(row >= 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(row, 0)).center());
            QCOMPARE(form_->Text3->text(), QStringLiteral("\uFFFD.tif"));
            support::Answers script({sys::Answer::OK});
            QTest::mouseClick(form_->Command8, Qt::LeftButton);
            QCOMPARE(script.shown().size(), size_t(1));
            QVERIFY(!std::filesystem::exists(dir + "/" + name));
            const std::string trashed = QFile::encodeName(trash).toStdString() + "/" + name;
            std::ifstream in(trashed);
            QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}),
                     std::string(name == odd ? "odd" : "lookalike"));
            std::filesystem::remove(trashed);
        }
        QVERIFY(list->files().isEmpty());
        QDir(home_.filePath(QStringLiteral("data/Trash/info"))).removeRecursively();
    }

    // A Shift JIS folder name from an old archive: listed in Dir1 with U+FFFD, opened with the keys,
    // and worked in by its bytes.
    void folderNotUtf8IsListedAndOpened() {
        const std::string dir = QFile::encodeName(folder()).toStdString();
        const std::string sub = dir + "/bad\x83\x5cname";
        QVERIFY(std::filesystem::create_directory(sub));
        std::ofstream(sub + "/A.TIF") << "a";
        open(*form_, QStringLiteral("/"));
        open(*form_, folder());
        openSubfolder(QStringLiteral("bad\uFFFD\\name"));
        QCOMPARE(form_->Dir1->pathBytes().toStdString(), sub);
        QCOMPARE(form_->File1->files(), QStringList{QStringLiteral("A.TIF")});
        support::Answers script({sys::Answer::OK});
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        QTest::mouseClick(form_->Command3, Qt::LeftButton);
        QVERIFY(std::filesystem::exists(sub + "/＠ＦＤＢ.MDB"));
        QCOMPARE(form_->DBGrid1->model()->rowCount(), 1); // the grid opens the database by its bytes
        const size_t shown = script.shown().size();
        form_->Drive1->setDrive(form_->Drive1->drive()); // the drive's current folder is the same one
        QCOMPARE(script.shown().size(), shown);
        QCOMPARE(form_->Dir1->pathBytes().toStdString(), sub);
        open(*form_, folder());
        std::filesystem::remove_all(sub);
    }

    void keysClickTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void keysClickTheFocusedButton() {
        QFETCH(int, key);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->Command10->setFocus();
        support::Answers script;
        QTest::keyClick(form_->Command10, Qt::Key(key));
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text), QStringLiteral("プリンタが接続されていません。"));
    }

    // A folder opened in Dir1 that cannot be opened is said, by name; the working folder stays.
    void unopenableFolderIsSaid_data() {
        QTest::addColumn<bool>("gone");
        QTest::addColumn<QString>("why");
        QTest::newRow("removed meanwhile") << true << "フォルダがありません";
        QTest::newRow("no permission") << false << QString::fromStdString(sys::errnoText(EACCES, sys::Access::Read));
    }

    void unopenableFolderIsSaid() {
        QFETCH(bool, gone);
        QFETCH(QString, why);
        const QString sub = folder() + "/closed";
        QVERIFY(QDir(folder()).mkdir(QStringLiteral("closed")));
        open(*form_, folder());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->Dir1->setFocus();
        QTest::keyClick(form_->Dir1, Qt::Key_Down); // onto the subfolder
        if (gone)
            QVERIFY(QDir(sub).removeRecursively());
        else
            QVERIFY(QFile::setPermissions(sub, QFileDevice::Permissions()));
        support::Answers script;
        {
            const support::PlainPermissions plain; // root too
            QVERIFY(plain.inForce());
            QTest::keyClick(form_->Dir1, Qt::Key_Return);
        }
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(
            QString::fromStdString(script.shown()[0].text),
            QStringLiteral("フォルダ %1 を開けません（%2）。\n作業フォルダは %3 のままです。").arg(sub, why, folder()));
        QCOMPARE(form_->workingFolder(), folder());
        QCOMPARE(form_->Dir1->path(), folder());
        QDir(sub).removeRecursively();
    }

    // A box opens over the value the pass last set, not over the one the bar last painted.
    void barShowsItsValueWhenABoxOpens() {
        for (const char* n : {"A.TIF", "B.TIF", "C.TIF"})
            writeFile(folder() + "/" + n, n);
        {
            support::Answers script;
            QTest::mouseClick(form_->Command1, Qt::LeftButton);
            QTest::mouseClick(form_->Command3, Qt::LeftButton);
            QTest::mouseClick(form_->Command4, Qt::LeftButton);
        }
        support::Answers script({sys::Answer::OK}); // OK to the question about the missing title.idx
        QList<int> seen;
        script.onShow([&](const sys::Question&) { seen << static_cast<QProgressBar*>(form_->ProgressBar1)->value(); });
        QTest::mouseClick(form_->Command7, Qt::LeftButton);
        QTest::mouseClick(form_->Command5, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(3));
        QCOMPARE(seen, (QList<int>{0, 2, 3}));
        QCOMPARE(static_cast<QProgressBar*>(form_->ProgressBar1)->value(), 0);
    }

    // A text the program sets shows its beginning, however long: a picked name, the count.
    void programTextsShowTheirBeginning() {
        const QString longName = QStringLiteral("SCAN_2024_ESTIMATE_0001.TIF");
        writeFile(folder() + "/" + longName, "x");
        form_->File1->refresh();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        ui::FileList* list = form_->File1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QCOMPARE(form_->Text3->text(), longName);
        QCOMPARE(form_->Text3->cursorPosition(), 0);
        QVERIFY(form_->Text3->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < form_->Text3->width() / 4);

        // 20000 records through SQL, then Command4 gives Text5 "20000".
        QVERIFY(QFile::remove(folder() + "/" + longName)); // longer than a record's name
        {
            support::Answers script;
            QTest::mouseClick(form_->Command1, Qt::LeftButton);
        }
        const QByteArray path = QFile::encodeName(QDir(folder()).filePath(QStringLiteral("＠ＦＤＢ.MDB")));
        QCOMPARE(support::poke(path.toStdString(),
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                               "INSERT INTO 変換ＴＢ(NO, 現在名) SELECT i, printf('F%05d.TIF', i) FROM n"),
                 std::string());
        support::Answers script;
        QTest::mouseClick(form_->Command3, Qt::LeftButton);
        QTest::mouseClick(form_->Command4, Qt::LeftButton);
        QCOMPARE(form_->Text5->text(), QStringLiteral("20000"));
        QCOMPARE(form_->Text5->cursorPosition(), 0);
        QVERIFY(form_->Text5->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < form_->Text5->width() / 4);
    }

    // The whole road of one folder, checked on disk and in the database file.
    void roadOfAFolder() {
        writeFile(folder() + "/P2.TIF", "two");
        writeFile(folder() + "/P1.TIF", "one");
        writeFile(folder() + "/p3.tif", "three");
        writeFile(folder() + "/notes.txt", "n");
        const QByteArray idx = "=\"P1.TIF\",=\"\x8c\xa9\x90\xcf\x8f\x91\",12\r\n=\"p2.tif\",x\r\n";
        writeFile(folder() + "/title.idx", idx);
        form_->File1->refresh();

        support::Answers script;
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        QCOMPARE(QString::fromStdString(script.shown().back().text),
                 QStringLiteral("新規データベース作成です。正常に実行できます。"));
        QCOMPARE(conversionRecords(folder()), (QStringList{"0|P1.TIF|NULL", "1|P2.TIF|NULL", "2|p3.tif|NULL"}));
        checkFlags({false, true, true, false, false});

        QTest::mouseClick(form_->Command3, Qt::LeftButton);
        checkFlags({false, false, true, false, false});
        QCOMPARE(form_->DBGrid1->model()->rowCount(), 3);

        QTest::mouseClick(form_->Command4, Qt::LeftButton);
        checkFlags({false, false, true, true, false});
        QCOMPARE(form_->Text5->text(), QStringLiteral("3"));
        QCOMPARE(conversionRecords(folder()),
                 (QStringList{"0|P1.TIF|AA_00000.TIF", "1|P2.TIF|AA_00001.TIF", "2|p3.tif|AA_00002.TIF"}));
        QCOMPARE(form_->DBGrid1->model()->index(1, 2).data().toString(), QStringLiteral("AA_00001.TIF"));

        // A correction in the grid is stored when the user leaves the row.
        auto* model = form_->DBGrid1->model();
        QVERIFY(model->setData(model->index(2, 2), QStringLiteral("LAST.TIF"), Qt::EditRole));
        form_->DBGrid1->setCurrentIndex(model->index(2, 2));
        form_->DBGrid1->setCurrentIndex(model->index(0, 2));
        QCOMPARE(conversionRecords(folder()).last(), QStringLiteral("2|p3.tif|LAST.TIF"));
        QVERIFY(!model->setData(model->index(0, 0), 9, Qt::EditRole)); // NO is locked
        const size_t refused = script.shown().size();
        QVERIFY(!model->setData(model->index(0, 2), QStringLiteral("ABCDEFGHI.TIF"), Qt::EditRole)); // 13 characters
        QCOMPARE(script.shown().size(), refused + 1);
        QCOMPARE(conversionRecords(folder()).first(), QStringLiteral("0|P1.TIF|AA_00000.TIF"));

        const size_t before = script.shown().size();
        QTest::mouseClick(form_->Command7, Qt::LeftButton);
        QCOMPARE(script.shown().size(), before + 1);
        QCOMPARE(QString::fromStdString(script.shown().back().text), QStringLiteral("ファイル名書き換えました。"));
        checkFlags({false, false, false, false, true});
        // The folder's lock stands beside its database while the window has the folder.
        QCOMPARE(files(folder()), (QStringList{".tifnamer.lock", "AA_00000.TIF", "AA_00001.TIF", "LAST.TIF",
                                               "notes.txt", "title.csv", "title.idx", "＠ＦＤＢ.MDB"}));
        QCOMPARE(readFile(folder() + "/AA_00000.TIF"), QByteArray("one"));
        QCOMPARE(readFile(folder() + "/title.csv"),
                 QByteArray("\"AA_00000.TIF\",\"\x8c\xa9\x90\xcf\x8f\x91\",\"12\"\r\n\"AA_00001.TIF\",\"x\"\r\n"));
        QCOMPARE(readFile(folder() + "/title.idx"), idx);
        QCOMPARE(form_->ProgressBar1->value(), 0);
        QVERIFY(form_->File1->files().contains(QStringLiteral("LAST.TIF")));

        QTest::mouseClick(form_->Command5, Qt::LeftButton);
        QCOMPARE(QString::fromStdString(script.shown().back().text), QStringLiteral("ファイル名元に戻りました。"));
        checkFlags({false, false, true, true, false});
        QCOMPARE(files(folder()), (QStringList{".tifnamer.lock", "P1.TIF", "P2.TIF", "notes.txt", "p3.tif", "title.idx",
                                               "＠ＦＤＢ.MDB"}));
        QCOMPARE(readFile(folder() + "/p3.tif"), QByteArray("three"));
        QCOMPARE(form_->ProgressBar1->value(), 0);
    }

    // An over-long converted name refused as the click on 作業報告書の印刷 takes the focus: the box
    // takes the mouse's release, and once it is closed the click stands.
    void clickThatEndsARefusedEditStands() {
        writeFile(folder() + "/A.TIF", "a");
        support::Answers script;
        for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
            QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QTableView* grid = form_->DBGrid1;
        const QModelIndex cell = grid->model()->index(0, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        QTest::keyClick(grid, 'A');
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("BCDEFGHI.TIF")); // 13 characters
        const size_t before = script.shown().size();
        // While the box is open the user lets the button go: the release goes to the box.
        script.onShow([&](const sys::Question&) { QTest::mouseRelease(form_->Command10, Qt::LeftButton); });
        QTest::mousePress(form_->Command10, Qt::LeftButton);
        QTRY_COMPARE(script.shown().size(), before + 2);
        QVERIFY(QString::fromStdString(script.shown()[before].text).contains(QStringLiteral("は 13 文字です")));
        QCOMPARE(QString::fromStdString(script.shown()[before + 1].text),
                 QStringLiteral("プリンタが接続されていません。"));
        QVERIFY(!form_->Command10->isDown());
        QCOMPARE(conversionRecords(folder()), QStringList{"0|A.TIF|AA_00000.TIF"});
    }

    // Esc in the grid takes back the row's edit that leaving the row would store; Esc in the open
    // editor only closes it, as in the desktop's grid.
    void escapeTakesBackTheRowsEdit() {
        for (const char* n : {"A.TIF", "B.TIF"})
            writeFile(folder() + "/" + n, n);
        support::Answers script;
        for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
            QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QTableView* grid = form_->DBGrid1;
        const QModelIndex cell = grid->model()->index(0, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        QCOMPARE(grid->currentIndex(), cell);
        // Typed into the editor and Esc: the editor closes with nothing kept.
        QTest::keyClick(grid, 'Q'); // opens the editor with the key
        QVERIFY(QApplication::focusWidget() != grid);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Q.TIF"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        QCOMPARE(cell.data().toString(), QStringLiteral("AA_00000.TIF"));
        // Typed and committed with Enter: the row holds the edit until it is left; Esc takes it back.
        QTest::keyClick(grid, 'Z');
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Z.TIF"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget(), grid); // the editor closes once the key is done
        QCOMPARE(cell.data().toString(), QStringLiteral("ZZ.TIF"));
        QVERIFY(form_->Data1->model()->hasPending());
        QTest::keyClick(grid, Qt::Key_Escape);
        QCOMPARE(cell.data().toString(), QStringLiteral("AA_00000.TIF"));
        QVERIFY(!form_->Data1->model()->hasPending());
        QTest::keyClick(grid, Qt::Key_Down); // leaving the row stores nothing
        QCOMPARE(conversionRecords(folder()), (QStringList{"0|A.TIF|AA_00000.TIF", "1|B.TIF|AA_00001.TIF"}));
        QCOMPARE(script.shown().size(), size_t(1)); // the creation message only
    }

    // After each pass the file list is what a fresh listing shows; where the new names come in the
    // list's order it follows the renames without listing the folder again.
    void fileListFollowsEachPass_data() {
        QTest::addColumn<QString>("edited"); // the first record's converted name, "" as made
        QTest::addColumn<bool>("titleIdx");
        QTest::addColumn<QString>("oldCsv"); // a title.csv there before, "" for none
        QTest::addColumn<int>("listings");   // Command7's listings of the folder beyond any command's
        QTest::newRow("in order") << "" << true << "" << 1;
        QTest::newRow("old Title.csv") << "" << true << "Title.csv" << 1;
        QTest::newRow("no title.idx") << "" << false << "" << 1;
        QTest::newRow("out of order") << "ZZ.TIF" << true << "" << 2; // listed again; back in order after
    }

    void fileListFollowsEachPass() {
        QFETCH(QString, edited);
        QFETCH(bool, titleIdx);
        QFETCH(QString, oldCsv);
        QFETCH(int, listings);
        for (const char* n : {"P2.TIF", "P1.TIF", "p3.tif", "notes.txt", "AB.TIF"})
            writeFile(folder() + "/" + n, n);
        if (titleIdx)
            writeFile(folder() + "/title.idx", "=\"P1.TIF\",x\r\n");
        if (!oldCsv.isEmpty())
            writeFile(folder() + "/" + oldCsv, "old");
        form_->File1->refresh();
        std::uint64_t anyCommand = 0; // what every command lists (the look for a pass cut short)
        {
            support::Answers script;
            QTest::mouseClick(form_->Command1, Qt::LeftButton);
            const std::uint64_t before = sys::folderListings();
            QTest::mouseClick(form_->Command3, Qt::LeftButton);
            anyCommand = sys::folderListings() - before;
            QTest::mouseClick(form_->Command4, Qt::LeftButton);
        }
        if (!edited.isEmpty())
            QCOMPARE(support::poke(QFile::encodeName(folder() + "/＠ＦＤＢ.MDB").toStdString(),
                                   "UPDATE 変換ＴＢ SET 変換名 = '" + edited.toStdString() + "' WHERE NO = 0"),
                     std::string());
        auto fresh = [this] {
            ui::FileList list;
            list.setPath(QFile::encodeName(folder()));
            return list.fileBytes();
        };
        for (QPushButton* b : {form_->Command7, form_->Command5}) {
            support::Answers script(b == form_->Command7 && !titleIdx ? std::deque<sys::Answer>{sys::Answer::OK}
                                                                      : std::deque<sys::Answer>{});
            const std::uint64_t before = sys::folderListings();
            QTest::mouseClick(b, Qt::LeftButton);
            QCOMPARE(script.shown().size(), std::size_t(titleIdx || b == form_->Command5 ? 1 : 2));
            QCOMPARE(script.shown().back().code(), 64); // done, as said
            QCOMPARE(sys::folderListings() - before, anyCommand + std::uint64_t(b == form_->Command7 ? listings : 1));
            QCOMPARE(form_->File1->fileBytes(), fresh());
            QCOMPARE(form_->File1->files().size(), fresh().size());
            std::size_t bytes = 0; // the names once, and where each ends
            for (const QByteArray& name : fresh())
                bytes += static_cast<std::size_t>(name.size());
            QVERIFY(form_->File1->heldBytes() <= std::max<std::size_t>(bytes, 15) + 4 * fresh().size() + 8);
        }
        QVERIFY(form_->File1->files().contains(QStringLiteral("P1.TIF")));
    }

    // A folder opened in Dir1 is listed and opened under the busy scope: the window paints while a
    // folder of a million scans is read, and takes no input meanwhile.
    void openingAFolderKeepsTheWindowPainting() {
        QDir(folder()).mkdir(QStringLiteral("sub")); // another test may have made it
        open(*form_, folder());                      // listed again, with the new subfolder
        const int pumps = ui::BusyScope::pumps();
        openSubfolder(QStringLiteral("sub"));
        QCOMPARE(form_->Dir1->path(), folder() + "/sub");
        QVERIFY(ui::BusyScope::pumps() > pumps);
    }

    // The commands that write the table keep the window painting through their single steps of
    // seconds at a million records (a commit, the index), as the passes do.
    void tableCommandsKeepTheWindowPainting() {
        for (const char* n : {"A.TIF", "B.TIF"})
            writeFile(folder() + "/" + n, n);
        support::Answers script;
        for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4, form_->Command9}) {
            const std::uint64_t before = sys::keptAliveCalls();
            QTest::mouseClick(b, Qt::LeftButton);
            QVERIFY2(sys::keptAliveCalls() - before == 1, qPrintable(b->objectName()));
        }
        QCOMPARE(script.shown().size(), std::size_t(1)); // Command1's "新規データベース作成です", nothing else
    }

    // A pass killed part way is offered at the next command; the buttons follow the choice. With a
    // scan removed meanwhile, the record is offered for dropping; dropped, the buttons follow the
    // names the others bear, kept, they stay.
    void interruptedPassAtTheNextCommand_data() {
        QTest::addColumn<sys::Answer>("answer");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<int>("dropAnswer"); // 0: no scan removed, no such question
        QTest::addColumn<QString>("button"); // the command that finds the record
        QTest::newRow("finish") << sys::Answer::Yes << true << 0 << "Command6";
        QTest::newRow("roll back") << sys::Answer::No << false << 0 << "Command4";
        QTest::newRow("finish, a scan gone, dropped") << sys::Answer::Yes << true << int(sys::Answer::OK) << "Command9";
        QTest::newRow("finish, a scan gone, kept")
            << sys::Answer::Yes << false << int(sys::Answer::Cancel) << "Command6";
    }

    void interruptedPassAtTheNextCommand() {
        QFETCH(sys::Answer, answer);
        QFETCH(bool, renamed);
        QFETCH(int, dropAnswer);
        for (const char* n : {"A.TIF", "B.TIF", "C.TIF"})
            writeFile(folder() + "/" + n, n);
        {
            support::Answers script;
            QTest::mouseClick(form_->Command1, Qt::LeftButton);
            QTest::mouseClick(form_->Command3, Qt::LeftButton);
            QTest::mouseClick(form_->Command4, Qt::LeftButton);
        }
        killRenameAfterSecond(folder());

        if (dropAnswer)
            QVERIFY(QFile::remove(folder() + "/C.TIF")); // not renamed yet when the pass stopped

        support::Answers script({answer, dropAnswer ? sys::Answer(dropAnswer) : sys::Answer::OK});
        // The recovery runs as a pass does: busy cursor, input refused, whichever command found it.
        int asked = 0, busy = 0;
        script.onShow([&](const sys::Question&) {
            ++asked;
            busy += ui::BusyScope::active() && QApplication::overrideCursor() &&
                    QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        });
        QFETCH(QString, button);
        QTest::mouseClick(form_->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(busy, asked);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(script.shown().size() >= 2);
        QVERIFY(QString::fromStdString(script.shown()[0].text).contains(QStringLiteral("途中で終わっています")));
        if (dropAnswer)
            QCOMPARE(script.shown()[1].code(), sys::code(sys::Buttons::OKCancel, sys::Icon::Exclamation));
        checkFlags(renamed ? Flags{false, false, false, false, true} : Flags{false, false, true, true, false});
        const bool converted = answer == sys::Answer::Yes;
        const QStringList want = converted ? QStringList{"AA_00000.TIF", "AA_00001.TIF", "AA_00002.TIF"}
                                           : QStringList{"A.TIF", "B.TIF", "C.TIF"};
        for (int i = 0; i < (dropAnswer ? 2 : 3); ++i)
            QCOMPARE(readFile(folder() + "/" + want[i]), QByteArray(1, char('A' + i)) + ".TIF");
        QCOMPARE(form_->File1->files().contains(want[0]), true);
        QCOMPARE(QFile::exists(folder() + "/title.csv"), false); // no title.idx in this folder
    }

    // While a pass record stands the grid takes no edit, by key or by mouse: the record's sum would
    // refuse a changed 変換ＴＢ, and the recovery would be lost. Once the record is followed, it edits.
    void gridTakesNoEditWhileARecordStands() {
        for (const char* n : {"A.TIF", "B.TIF", "C.TIF"})
            writeFile(folder() + "/" + n, n);
        {
            support::Answers script;
            for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
                QTest::mouseClick(b, Qt::LeftButton);
        }
        killRenameAfterSecond(folder());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        {
            support::Answers script({sys::Answer::Cancel}); // 書き換え finds the record; left for now
            QTest::mouseClick(form_->Command7, Qt::LeftButton);
            QVERIFY(QString::fromStdString(script.shown()[0].text).contains(QStringLiteral("途中で終わっています")));
        }
        const QStringList recorded = conversionRecords(folder());
        ui::DBGrid* grid = form_->DBGrid1;
        const QModelIndex cell = grid->model()->index(0, 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        {
            support::Answers script;
            QTest::keyClick(grid, Qt::Key_X);
            QTest::keyClick(grid, Qt::Key_F2);
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
            QCOMPARE(script.shown().size(), size_t(3));
            const std::string why =
                sys::fill(texts::kGridWhileRecordStands, {{"database", databasePath(folder().toStdString())}});
            for (const sys::Question& q : script.shown()) {
                QCOMPARE(q.text, why);
                QCOMPARE(q.code(), sys::code(sys::Buttons::OK, sys::Icon::Exclamation));
            }
            QVERIFY(!wintest::editorOpen(grid));
            QTest::keyClick(grid, Qt::Key_Down);
        }
        QCOMPARE(conversionRecords(folder()), recorded);

        {
            support::Answers script({sys::Answer::No}); // 表 示 puts the pass back, as the box said
            QTest::mouseClick(form_->Command6, Qt::LeftButton);
        }
        QCOMPARE(files(folder()), (QStringList{".tifnamer.lock", "A.TIF", "B.TIF", "C.TIF", "＠ＦＤＢ.MDB"}));
        if (form_->preview()) // the double click showed the scan too
            form_->preview()->close();
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        support::Answers script;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        QTest::keyClick(grid, 'Q');
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Q.TIF"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(conversionRecords(folder()).first(), QStringLiteral("0|A.TIF|QQ.TIF"));
        QCOMPARE(script.shown().size(), size_t(0));
    }

    // In a large folder the recovery's own listing keeps the window painting, before it asks.
    void recoveryInALargeFolderPaints() {
        for (const char* n : {"A.TIF", "B.TIF", "C.TIF"})
            writeFile(folder() + "/" + n, n);
        for (int i = 0; i < 10000; ++i)
            writeFile(folder() + QStringLiteral("/note%1.txt").arg(i), "");
        {
            support::Answers script;
            for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
                QTest::mouseClick(b, Qt::LeftButton);
        }
        killRenameAfterSecond(folder());

        // The window is let through (paint, expose, the window manager's pings) while the recovery
        // lists the folder, before its question.
        int pumpsAtQuestion = -1;
        support::Answers script({sys::Answer::Yes, sys::Answer::OK});
        script.onShow([&](const sys::Question&) {
            if (pumpsAtQuestion < 0)
                pumpsAtQuestion = ui::BusyScope::pumps();
        });
        const int pumpsBefore = ui::BusyScope::pumps();
        QTest::mouseClick(form_->Command6, Qt::LeftButton);
        QVERIFY2(pumpsAtQuestion > pumpsBefore,
                 qPrintable(QStringLiteral("%1 %2").arg(pumpsBefore).arg(pumpsAtQuestion)));
        QCOMPARE(readFile(folder() + "/AA_00002.TIF"), QByteArray("C.TIF")); // finished
        for (int i = 0; i < 10000; ++i)
            QFile::remove(folder() + QStringLiteral("/note%1.txt").arg(i));
    }

    // Opens a subfolder of the current folder from the keyboard, as a user does.
    void openSubfolder(const QString& name) {
        form_->Dir1->setFocus();
        for (int i = 0; i < 20 && form_->Dir1->currentItem()->text(0) != name; ++i)
            QTest::keyClick(form_->Dir1, Qt::Key_Down);
        QCOMPARE(form_->Dir1->currentItem()->text(0), name);
        QTest::keyClick(form_->Dir1, Qt::Key_Return);
    }

    // A folder renamed in an earlier run opens in the state "rename done", at start and when it is
    // browsed to; any other folder starts naming afresh. The database group keeps its own state.
    void renamedFolderCanBeUndoneLater() {
        const QString scans = folder() + "/scans";
        QDir(folder()).mkdir(QStringLiteral("scans"));
        for (const char* n : {"AA_00001.TIF", "AA_00002.TIF"}) // a chain: AA_00001 becomes AA_00000
            writeFile(scans + "/" + n, n);
        {
            support::Answers script;
            QVERIFY(createConversionDatabase(scans.toStdString()).done);
            QVERIFY(buildNameIndex(scans.toStdString()).done);
            QVERIFY(makeConvertedNames(scans.toStdString(), {"AA", "0", "5", "3", "8"}).done);
        }
        QVERIFY(form_->Dir1->setPath(folder())); // lists the new folder
        openSubfolder(QStringLiteral("scans"));
        QCOMPARE(form_->workingFolder(), scans);
        checkFlags({true, false, true, true, false}); // names made in an earlier run, nothing renamed
        {
            support::Answers script({sys::Answer::OK}); // no title.idx: rename the files only
            sys::QuietProgress bar;
            QCOMPARE(support::runRename(scans.toStdString(), "2", bar), PassEnd::Done);
        }

        // A restart in the folder.
        form_.reset();
        QDir::setCurrent(scans);
        form_ = std::make_unique<Form1>();
        form_->show();
        checkFlags({true, false, false, false, true});
        // Browsing away starts afresh; coming back finds the renaming again.
        QVERIFY(form_->Dir1->setPath(folder()));
        checkFlags({true, false, true, false, false});
        openSubfolder(QStringLiteral("scans"));
        checkFlags({true, false, false, false, true});

        support::Answers script;
        QTest::mouseClick(form_->Command5, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY(
            QString::fromStdString(script.shown()[0].text).startsWith(QStringLiteral("ファイル名元に戻りました。")));
        QCOMPARE(files(scans), (QStringList{".tifnamer.lock", "AA_00001.TIF", "AA_00002.TIF", "＠ＦＤＢ.MDB"}));
        QCOMPARE(readFile(scans + "/AA_00001.TIF"), QByteArray("AA_00001.TIF"));
        checkFlags({true, false, true, true, false});
    }

    // At the program's start the window paints before it lists its folder, then shows it: Dir1,
    // the file list and the converted-names check share one listing.
    void paintsBeforeItListsTheStartFolder_data() {
        QTest::addColumn<bool>("database");
        QTest::newRow("no database") << false;
        QTest::newRow("names made") << true;
    }

    void paintsBeforeItListsTheStartFolder() {
        QFETCH(bool, database);
        form_.reset();
        const QString start = folder() + "/start";
        QDir(folder()).mkdir(QStringLiteral("start"));
        writeFile(start + "/A001.TIF", "x");
        if (database) {
            support::Answers script;
            QVERIFY(createConversionDatabase(start.toStdString()).done);
            QVERIFY(buildNameIndex(start.toStdString()).done);
            QVERIFY(makeConvertedNames(start.toStdString(), {"AA", "0", "5", "3", "8"}).done);
        }
        QDir::setCurrent(start);
        struct FirstPaint : QObject {
            std::optional<std::uint64_t> listings; // listings done by the first paint
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint && !listings)
                    listings = sys::folderListings();
                return false;
            }
        } first;
        const std::uint64_t before = sys::folderListings();
        form_ = std::make_unique<Form1>(nullptr, Form1::Opening::AfterFirstPaint);
        form_->installEventFilter(&first);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        for (int i = 0; i < 100 && form_->File1->files().isEmpty(); ++i)
            QApplication::processEvents();
        form_->removeEventFilter(&first);
        QCOMPARE(first.listings, std::optional<std::uint64_t>(before)); // painted before anything was listed
        QCOMPARE(form_->File1->files(), database ? (QStringList{"A001.TIF", "＠ＦＤＢ.MDB"}) : QStringList{"A001.TIF"});
        QCOMPARE(form_->Dir1->path(), start);
        // One listing for Dir1, File1, the check and the look for a pass cut short.
        QCOMPARE(sys::folderListings() - before, std::uint64_t{1});
        if (database)
            checkFlags({true, false, true, true, false}); // the names made are found
        else
            checkFlags({true, false, true, false, false}); // as at any start
        QDir::setCurrent(folder());
    }

    // The naming buttons follow the folder's own table when it opens: names made in a folder stay
    // usable after a visit to a folder without names, and a folder renamed earlier can be put back
    // while another folder was the one last renamed.
    // A database put back from before a pass holds no record, but the pass's hidden names are
    // noticed as the folder opens, and the scan comes back under a visible name.
    void hiddenNamesAreSaidAsTheFolderOpens() {
        const QString other = folder() + "/restored";
        QDir(folder()).mkdir(QStringLiteral("restored"));
        writeFile(other + "/S1.TIF", "s1");
        {
            support::Answers script;
            QVERIFY(createConversionDatabase(other.toStdString()).done);
        }
        writeFile(other + "/.tifnamer-4242-0.tmp", "s2");
        QVERIFY(form_->Dir1->setPath(folder())); // lists the new folder
        support::Answers script({sys::Answer::OK});
        openSubfolder(QStringLiteral("restored"));
        QCOMPARE(script.shown().size(), std::size_t(2)); // the offer, then what was done
        QVERIFY(QString::fromStdString(script.shown()[0].text).contains(QStringLiteral(".tifnamer-4242-0.tmp")));
        QVERIFY(!QFile::exists(other + "/.tifnamer-4242-0.tmp"));
        QCOMPARE(readFile(other + "/復元001.TIF"), QByteArray("s2"));
        QVERIFY(form_->File1->files().contains(QStringLiteral("復元001.TIF")));
    }

    void namingButtonsFollowTheFolderOpened() {
        const QString other = folder() + "/other";
        QDir(folder()).mkdir(QStringLiteral("other"));
        QDir(folder()).mkdir(QStringLiteral("empty"));
        writeFile(other + "/S1.TIF", "s1");
        {
            support::Answers script;
            QVERIFY(createConversionDatabase(other.toStdString()).done);
            QVERIFY(buildNameIndex(other.toStdString()).done);
            QVERIFY(makeConvertedNames(other.toStdString(), {"BB", "0", "5", "3", "8"}).done);
            script.answer(sys::Answer::OK); // no title.idx: rename the files only
            sys::QuietProgress bar;
            QCOMPARE(support::runRename(other.toStdString(), "1", bar), PassEnd::Done);
        }
        for (const char* n : {"A.TIF", "B.TIF"})
            writeFile(folder() + "/" + n, n);
        support::Answers script;
        for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
            QTest::mouseClick(b, Qt::LeftButton);
        checkFlags({false, false, true, true, false});
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QVERIFY(form_->Dir1->setPath(folder())); // lists the new folders
        openSubfolder(QStringLiteral("empty"));
        checkFlags({false, false, true, false, false}); // no names here
        QVERIFY(form_->Dir1->setPath(folder()));
        checkFlags({false, false, true, true, false}); // the names made before are there again

        script.answer(sys::Answer::OK); // no title.idx
        QTest::mouseClick(form_->Command7, Qt::LeftButton);
        checkFlags({false, false, false, false, true});
        openSubfolder(QStringLiteral("other"));
        checkFlags({false, false, false, false, true}); // renamed in an earlier run
        QTest::mouseClick(form_->Command5, Qt::LeftButton);
        QVERIFY(QString::fromStdString(script.shown().back().text)
                    .startsWith(QStringLiteral("ファイル名元に戻りました。")));
        QVERIFY(files(other).contains(QStringLiteral("S1.TIF")));
        QVERIFY(!files(other).contains(QStringLiteral("BB_00000.TIF")));
        checkFlags({false, false, true, true, false});
        QVERIFY(form_->Dir1->setPath(folder()));
        checkFlags({false, false, false, false, true}); // this folder is still renamed
        QVERIFY(files(folder()).contains(QStringLiteral("AA_00000.TIF")));
        QVERIFY(files(folder()).contains(QStringLiteral("AA_00001.TIF")));
        QVERIFY(QDir(other).removeRecursively());
        QVERIFY(QDir(folder() + "/empty").removeRecursively());
    }

    // The buttons move at their moments in 書き換え and 元に戻す, seen in the folder as each button
    // changes: 変換名 作成 goes off before the first rename, 書き換え off and 元に戻す on before
    // title.csv is written, 元に戻す off before title.csv is deleted.
    void passStepsTheButtonsAtTheirMoments() {
        for (const char* n : {"A.TIF", "B.TIF"})
            writeFile(folder() + "/" + n, n);
        writeFile(folder() + "/title.idx", "=\"A.TIF\",x\r\n=\"B.TIF\",y\r\n");
        support::Answers script;
        for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
            QTest::mouseClick(b, Qt::LeftButton);
        struct Changes : QObject {
            QString dir;
            QStringList seen; // "Command4 off A.TIF": the button, its state, what the folder holds
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::EnabledChange) {
                    auto* w = static_cast<QWidget*>(o);
                    QString held = QFile::exists(dir + "/A.TIF") ? QStringLiteral(" A.TIF") : QStringLiteral(" AA");
                    if (QFile::exists(dir + "/title.csv"))
                        held += QStringLiteral(" title.csv");
                    seen << w->objectName() + (w->isEnabled() ? QStringLiteral(" on") : QStringLiteral(" off")) + held;
                }
                return false;
            }
        } changes;
        changes.dir = folder();
        for (QWidget* b : {form_->Command4, form_->Command7, form_->Command5})
            b->installEventFilter(&changes);
        QTest::mouseClick(form_->Command7, Qt::LeftButton);
        QCOMPARE(changes.seen, (QStringList{"Command4 off A.TIF", "Command7 off AA", "Command5 on AA"}));
        changes.seen.clear();
        QTest::mouseClick(form_->Command5, Qt::LeftButton);
        QCOMPARE(changes.seen, (QStringList{"Command4 on A.TIF title.csv", "Command7 on A.TIF title.csv",
                                            "Command5 off A.TIF title.csv"}));
        QVERIFY(!QFile::exists(folder() + "/title.csv"));
    }

    // `tifnamer FOLDER`: the lists show FOLDER, which is the working folder.
    void startsInTheFolderOfItsCommandLine() {
        QDir(folder()).mkdir(QStringLiteral("given"));
        writeFile(folder() + "/given/A001.TIF", "x");
        const ui::ProgramInfo program{QStringLiteral("tifnamer"), QString(), QString()};
        const ui::StartRequest start =
            ui::parseStartArguments({QStringLiteral("tifnamer"), folder() + "/given"}, program);
        QCOMPARE(start.exitCode, -1);
        QVERIFY(ui::enterStartFolder(start, program));
        form_ = std::make_unique<Form1>();
        form_->show();
        QCOMPARE(form_->workingFolder(), folder() + "/given");
        QCOMPARE(form_->Dir1->path(), folder() + "/given");
        QCOMPARE(form_->File1->files(), QStringList{"A001.TIF"});
        QCOMPARE(form_->Dir1->currentItem()->text(0), QStringLiteral("given"));
        QDir::setCurrent(folder());
    }

    // During a pass the window paints but takes no input: a click, a key, a queued click on 終了 and
    // a close request that arrive while it runs come to nothing, and the pass ends as usual.
    void passRefusesInputButPaints_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("Command7") << "Command7";
        QTest::newRow("Command5") << "Command5";
    }

    void passRefusesInputButPaints() {
        QFETCH(QString, button);
        for (const char* n : {"A.TIF", "B.TIF", "C.TIF"})
            writeFile(folder() + "/" + n, n);
        writeFile(folder() + "/title.idx", "=\"A.TIF\",x\r\n");
        support::Answers script;
        for (QPushButton* b : {form_->Command1, form_->Command3, form_->Command4})
            QTest::mouseClick(b, Qt::LeftButton);
        if (button == "Command5")
            QTest::mouseClick(form_->Command7, Qt::LeftButton);
        const size_t before = script.shown().size();

        // Paints of anything but the bar, which paints itself, come only from the window's events.
        struct Paints : QObject {
            QWidget* bar = nullptr;
            int count = 0;
            bool eventFilter(QObject* o, QEvent* e) override {
                count += e->type() == QEvent::Paint && o != bar && ui::BusyScope::active();
                return false;
            }
        } paints;
        paints.bar = form_->ProgressBar1;
        qApp->installEventFilter(&paints);
        bool injected = false, busyCursor = false, closed = true;
        const auto probe = connect(form_->ProgressBar1, &QProgressBar::valueChanged, this, [&] {
            if (injected || !ui::BusyScope::active())
                return;
            injected = true;
            busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            QTest::mouseClick(form_->Command10, Qt::LeftButton);
            QTest::keyClick(form_->Command10, Qt::Key_Space);
            QWidget* exit = form_->Command2;
            const QPoint c = exit->rect().center();
            QCoreApplication::postEvent(exit, new QMouseEvent(QEvent::MouseButtonPress, c, exit->mapToGlobal(c),
                                                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(exit, new QMouseEvent(QEvent::MouseButtonRelease, c, exit->mapToGlobal(c),
                                                              Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
            QCoreApplication::postEvent(form_->windowHandle(), new QCloseEvent);
            closed = form_->close();
        });
        QTest::mouseClick(form_->findChild<QPushButton*>(button), Qt::LeftButton);
        disconnect(probe);
        qApp->removeEventFilter(&paints);
        QCoreApplication::processEvents();

        QVERIFY(injected);
        QVERIFY(busyCursor);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(paints.count > 0);
        QVERIFY(!closed);
        QVERIFY(form_->isVisible());
        QCOMPARE(script.shown().size(), before + 1); // the pass's own message, no printer message
        QCOMPARE(QString::fromStdString(script.shown().back().text),
                 button == "Command7" ? QStringLiteral("ファイル名書き換えました。")
                                      : QStringLiteral("ファイル名元に戻りました。"));
        checkFlags(button == "Command7" ? Flags{false, false, false, false, true}
                                        : Flags{false, false, true, true, false});
        // Input flows again once the pass is over.
        QTest::mouseClick(form_->Command10, Qt::LeftButton);
        QCOMPARE(QString::fromStdString(script.shown().back().text), QStringLiteral("プリンタが接続されていません。"));
    }

    // A double click on a file of File1, or on a row's locked cell, shows the scan; the preview then
    // follows the pick in either list, also to a file that is no TIFF, which it says.
    void previewFollowsThePick() {
        QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/preview/three_pages.tif"), folder() + "/A.TIF"));
        QImage one(16, 8, QImage::Format_RGB32);
        one.fill(Qt::yellow);
        QVERIFY(QImageWriter(folder() + "/B.TIF", "tiff").write(one));
        writeFile(folder() + "/notes.txt", "n");
        form_->File1->refresh();
        QVERIFY(!form_->preview());
        auto at = [this](const QString& name) {
            const int row = form_->File1->files().indexOf(name);
            return form_->File1->visualRect(form_->File1->model()->index(row, 0)).center();
        };
        QTest::mouseClick(form_->File1->viewport(), Qt::LeftButton, {}, at("A.TIF"));
        QVERIFY(!form_->preview()); // a pick alone opens nothing
        QTest::mouseDClick(form_->File1->viewport(), Qt::LeftButton, {}, at("A.TIF"));
        ui::PreviewWindow* preview = form_->preview();
        QVERIFY(preview && preview->isVisible());
        QCOMPARE(preview->file(), folder() + "/A.TIF");
        QCOMPARE(preview->pageCount(), 3);
        QTest::keyClick(preview, Qt::Key_PageDown);
        QCOMPARE(preview->page(), 1);

        QTest::mouseClick(form_->File1->viewport(), Qt::LeftButton, {}, at("B.TIF"));
        QCOMPARE(preview->file(), folder() + "/B.TIF");
        QCOMPARE(preview->pageImage().pixelColor(0, 0), QColor(Qt::yellow));
        QTest::mouseClick(form_->File1->viewport(), Qt::LeftButton, {}, at("notes.txt"));
        QVERIFY(preview->message().contains(QStringLiteral("「notes.txt」")));

        // The grid: a double click on a locked cell shows the row's file; the converted name is for
        // editing, and a double click there only moves the pick, which the preview follows.
        support::Answers script;
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        QTest::mouseClick(form_->Command3, Qt::LeftButton);
        QTest::mouseClick(form_->Command4, Qt::LeftButton);
        QCOMPARE(form_->DBGrid1->model()->rowCount(), 2);
        QTableView* grid = form_->DBGrid1;
        const QModelIndex current1 = grid->model()->index(1, 1);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(current1).center());
        QCOMPARE(preview->file(), folder() + "/B.TIF");
        QTest::keyClick(grid, Qt::Key_Up);
        QCOMPARE(preview->file(), folder() + "/A.TIF");
        const QModelIndex converted0 = grid->model()->index(0, 2);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(converted0).center());
        QCOMPARE(preview->file(), folder() + "/A.TIF"); // the same row: nothing new to show
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 2)).center());
        QCOMPARE(preview->file(), folder() + "/B.TIF"); // the pick moved, the preview follows it

        // Renamed, a row's file bears its converted name.
        script.answer(sys::Answer::OK); // no title.idx: rename the files only
        QTest::mouseClick(form_->Command7, Qt::LeftButton);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 1)).center());
        QCOMPARE(preview->file(), folder() + "/AA_00000.TIF");
        QCOMPARE(preview->pageCount(), 3);

        QVERIFY(form_->close());
        QVERIFY(!preview->isVisible());
    }

    // On a screen smaller than the window (scale 2 on 1280x800 leaves 640x400) the window fits the
    // screen and its content scrolls: the bottom buttons are reached with the scroll bar and with
    // Tab, and clicked. On a normal screen there is no scroll bar (the layout tests hold).
    void smallScreenScrolls() {
        auto bars = [this] { return form_->findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly); };
        for (QScrollBar* b : bars())
            QVERIFY(!b->isVisible());
        const QRect screen(0, 0, 640, 400);
        form_->fitToScreen(screen);
        QVERIFY(screen.contains(form_->frameGeometry()));
        QScrollBar* vertical = nullptr;
        for (QScrollBar* b : bars())
            vertical = b->orientation() == Qt::Vertical && b->isVisible() ? b : vertical;
        QVERIFY(vertical);
        const QRect view(0, 0, vertical->x(), vertical->height());
        QVERIFY(!view.contains(form_->Command10->geometry())); // below the screen at first

        // Tab from 変換データベース新規作成 to 終了 brings it into view.
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->Command1->setFocus();
        QTest::keyClick(form_->Command1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form_->Command2);
        QVERIFY(view.contains(form_->Command2->geometry()));

        // Clicks below the slider page down to the end; then the printer button takes a click.
        for (int i = 0; i < 5 && vertical->value() < vertical->maximum(); ++i)
            QTest::mouseClick(vertical, Qt::LeftButton, {}, QPoint(vertical->width() / 2, vertical->height() - 20));
        QCOMPARE(vertical->value(), vertical->maximum());
        QVERIFY(view.contains(form_->Command10->geometry()));
        support::Answers script;
        QTest::mouseClick(form_->Command10, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text), QStringLiteral("プリンタが接続されていません。"));

        // Room again: no scroll bar, every control at its place.
        form_->resize(9405 / 15, 8280 / 15);
        for (QScrollBar* b : bars())
            QVERIFY(!b->isVisible());
        QCOMPARE(form_->Command10->geometry(), layout::pixels(QRect(120, 7440, 2655, 735)));
        QCOMPARE(form_->Data1->geometry(), layout::pixels(QRect(120, 120, 3975, 375)));
    }

    void commandsWithoutDatabase_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("Command3") << "Command3";
        QTest::newRow("Command6") << "Command6";
        QTest::newRow("Command9") << "Command9";
        QTest::newRow("Command4") << "Command4";
    }

    void commandsWithoutDatabase() {
        QFETCH(QString, button);
        form_->Command3->setEnabled(true);
        support::Answers script;
        QTest::mouseClick(form_->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY(QString::fromStdString(script.shown()[0].text).contains(QStringLiteral("がありません")));
        QVERIFY(!QFile::exists(folder() + "/＠ＦＤＢ.MDB")); // no empty database as a side effect
        QVERIFY(!form_->Command7->isEnabled());
    }
    // F1 anywhere in the window opens the manual at its start, beside the window.
    void f1OpensTheManualAtItsStart() {
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        for (QWidget* w : std::initializer_list<QWidget*>{form_->Text1, form_->DBGrid1}) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_F1);
            ui::HelpWindow* help = ui::HelpWindow::instance();
            QVERIFY(help->isVisible());
            QCOMPARE(help->shownAnchor(), QString());
            QCOMPARE(help->windowModality(), Qt::NonModal);
            QCOMPARE(help->browser()->verticalScrollBar()->value(), 0);
            QVERIFY(help->browser()->toPlainText().startsWith(QStringLiteral("tifnamer・namebook 説明書")));
            help->close();
            QCOMPARE(form_->Text1->text(), QStringLiteral("AA")); // no key reached the field
        }
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
