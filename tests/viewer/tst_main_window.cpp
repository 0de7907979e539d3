// SPDX-License-Identifier: GPL-3.0-or-later
// namebook's window: its layout and settings, the grid over the table, the three working buttons
// and the ones without behaviour, and a missing file, table or index. Each test has a fresh folder
// with its own fildb1.mdb; message boxes are answered by script.

#include "platform/ui/help_window.h"
#include "support/answers.h"
#include "support/captured_stderr.h"
#include "support/sqlite_peek.h"
#include "support/window_layout.h"
#include "support/window_tests.h"
#include "viewer/commands.h"
#include "viewer/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <memory>
#include <sstream>

using namespace namebook;

namespace {

// Tests the Form1 window from end to end. A test usually builds a database of one Kind with make,
// constructs the form with open, acts on it through clicks, keys or model calls, and then checks
// the widgets, the message boxes, the trace stream and the file. make has to come before open,
// because the form reads the table while it is being constructed. Likewise a support::Answers must
// exist before the action that raises a box, since it supplies the replies and collects what was
// shown. records() reads the file apart from the grid, so the two can be compared when they are
// meant to differ.
enum class Kind { Full, NoIndex, NoTable, NoFile };

using wintest::readFile;

} // namespace

// Lets QTest carry a Kind in a data column for missing(). The macro has to stand at global scope,
// outside the namespaces.
Q_DECLARE_METATYPE(Kind)

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Form1> form_;
    std::ostringstream trace_;

    QString path() const { return dir_->filePath(QStringLiteral("fildb1.mdb")); }

    // True when poke reports no error text.
    bool exec(const QString& sql) {
        return support::poke(QFile::encodeName(path()).toStdString(), sql.toStdString()).empty();
    }

    // Three records, stored out of name order.
    void make(Kind kind) {
        // Leaves the folder without a database, so the form meets a path that does not exist.
        if (kind == Kind::NoFile)
            return;
        // A valid database that holds only some other table, which separates a missing table from
        // a missing file.
        if (kind == Kind::NoTable) {
            QVERIFY(exec(QStringLiteral(R"(CREATE TABLE "ほかの表"("ＩＤ名" TEXT(50));)")));
            return;
        }
        QVERIFY(exec(QStringLiteral(R"(CREATE TABLE "ファイル名"("ＩＤ名" TEXT(50), "変更名" TEXT(50));)")));
        // NoIndex skips just this step and still gets the three records below.
        if (kind == Kind::Full)
            QVERIFY(exec(QStringLiteral(R"(CREATE INDEX "ＩＤ名" ON "ファイル名"("ＩＤ名" COLLATE NOCASE);)")));
        // Stored order is b, A, a2, while order by ID is A, a2, b, so a test can tell which one a
        // reader followed. The NULL gives one record without a changed name.
        QVERIFY(
            exec(QStringLiteral(R"(INSERT INTO "ファイル名" VALUES ('b', '請求書'), ('A', NULL), ('a2', '見積書');)")));
    }

    void open() {
        form_ = std::make_unique<Form1>(path(), trace_);
        form_->show();
    }

    // "id|changed" in stored order, as another client sees them.
    QStringList records() const {
        // In SQLite, joining NULL with || makes the whole result NULL. The ifnull keeps the ID
        // readable, so the record A comes out as "A|<Null>".
        QStringList out;
        for (const std::string& r :
             support::peek(QFile::encodeName(path()).toStdString(),
                           R"(SELECT "ＩＤ名" || '|' || ifnull("変更名", '<Null>') FROM "ファイル名" ORDER BY rowid)"))
            out << QString::fromStdString(r);
        return out;
    }

    // Valid only once form_ has been created.
    ui::TableModel* model() const { return form_->Data1->model(); }

private slots:
    // Runs once before the first test, so the application-wide setup is in place before any form
    // is built.
    void initTestCase() { ui::setUpApplication(); }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // QTest runs all tests on one object, so text traced by an earlier test would otherwise
        // still be here.
        trace_.str({});
    }

    void cleanup() {
        // The form goes before the folder, because resetting dir_ deletes the database the form
        // works on.
        form_.reset();
        dir_.reset();
    }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("twips");
        // The control's name serves both as the row's label and as the object name to look up, so
        // a failure names the control. The four numbers are left, top, width and height in twips.
        auto row = [](const char* n, const QString& c, int l, int t, int w, int h) {
            QTest::newRow(n) << QString::fromLatin1(n) << c << QRect(l, t, w, h);
        };
        row("Data1", QStringLiteral("Data1"), 360, 600, 4575, 375);
        row("DBGrid1", QString(), 360, 1080, 4575, 3735);
        row("Command1", QStringLiteral("全データデバック表示"), 360, 4920, 2415, 735);
        row("Text1", QStringLiteral("AAA"), 3120, 5160, 615, 375);
        row("Text2", QStringLiteral("00000"), 3840, 5160, 1455, 375);
        row("Text3", QStringLiteral("TIF"), 5640, 5160, 615, 360);
        row("Command2", QStringLiteral("全データ削除"), 360, 5880, 2415, 735);
        row("Command4", QStringLiteral("変更名自動付加"), 3000, 5880, 3375, 735);
        row("Command3", QStringLiteral("終了"), 4800, 6960, 1695, 1215);
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QRect, twips);
        make(Kind::Full);
        open();
        auto* w = form_->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // findChild searches at every depth. Checking the parent shows that the control sits
        // directly on the form, which also makes its geometry relative to the form, as the
        // expected rectangle is.
        QCOMPARE(w->parentWidget(), form_.get());
        QCOMPARE(w->geometry(), layout::pixels(twips));
        QCOMPARE(layout::shownText(w), caption);
        QVERIFY(w->isVisible());
    }

    void windowAndSettings() {
        make(Kind::Full);
        open();
        QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
        // One pixel is 15 twips at 96 dpi, so the window is 6765 / 15 = 451 by 8445 / 15 = 563
        // pixels, at position 76, 101.
        QCOMPARE(form_->size(), QSize(6765 / 15, 8445 / 15));
        QCOMPARE(form_->pos(), QPoint(1140 / 15, 1515 / 15));

        ui::DataControl* d = form_->Data1;
        QCOMPARE(d->databaseName(), path());
        QCOMPARE(d->recordSource(), QStringLiteral("ファイル名"));

        for (QLineEdit* e : {form_->Text1, form_->Text2, form_->Text3}) {
            QCOMPARE(e->font().family(), ui::kPGothic);
            QCOMPARE(e->font().pointSizeF(), 12.0);
            QVERIFY(!e->font().bold());
        }
        // alignment() also holds the vertical flags, so the mask keeps just the horizontal part
        // for the comparison.
        QCOMPARE(form_->Text2->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QVERIFY(!form_->Text1->isReadOnly());
        QVERIFY(!form_->Text2->isReadOnly());
        QVERIFY(form_->Text3->isReadOnly());

        ui::DBGrid* g = form_->DBGrid1;
        QCOMPARE(g->font().family(), ui::kPGothic);
        QCOMPARE(g->font().pointSizeF(), 12.0);
        QCOMPARE(g->horizontalHeader()->font().family(), ui::kPGothic);
        QCOMPARE(g->horizontalHeader()->font().pointSizeF(), 9.0);
        QVERIFY(g->verticalHeader()->isVisible());   // record selectors
        QVERIFY(g->horizontalHeader()->isVisible()); // column headers
    }

    void tabOrderAndFocus() {
        make(Kind::Full);
        open();
        // Qt reports no focus widget while the application has no active window, so the focus
        // checks have to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(QApplication::focusWidget(), form_->DBGrid1);
        const QList<QWidget*> want{form_->DBGrid1,  form_->Command1, form_->Command2, form_->Command3,
                                   form_->Command4, form_->Text1,    form_->Text2,    form_->Text3};
        // Tab goes from control to control (also out of the grid); from the last round to the grid.
        for (int i = 1; i <= want.size(); ++i) {
            // The key goes to whichever widget has the focus now, so the loop follows the real
            // chain. The grid is want[0] and i runs from 1 to 8; the last step expects want[8 %
            // 8], the grid again.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), want[i % want.size()]->objectName());
        }
    }

    void grid() {
        make(Kind::Full);
        open();
        ui::DBGrid* g = form_->DBGrid1;
        QCOMPARE(model()->columnCount(), 2);
        QCOMPARE(model()->rowCount(), 3);
        QCOMPARE(model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("ＩＤ名"));
        QCOMPARE(model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("変更名"));
        QCOMPARE(g->columnWidth(0), 124);
        QCOMPARE(g->columnWidth(1), 124);
        QCOMPARE(g->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(g->verticalHeader()->sectionResizeMode(0), QHeaderView::Interactive); // AllowRowSizing
        for (int c = 0; c < 2; ++c)
            QCOMPARE(Qt::Alignment(model()->index(0, c).data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask,
                     Qt::AlignLeft);
        // The ID column is locked and the changed name is open to editing. The attempts below rely
        // on this split.
        QVERIFY(!(model()->flags(model()->index(0, 0)) & Qt::ItemIsEditable));
        QVERIFY(model()->flags(model()->index(0, 1)) & Qt::ItemIsEditable);

        const QStringList before = records();
        // Typing on a locked cell, and Delete and Insert on a row, change nothing.
        g->setFocus();
        g->setCurrentIndex(model()->index(0, 0));
        QTest::keyClicks(g, QStringLiteral("zz"));
        QTest::keyClick(g, Qt::Key_Delete);
        QTest::keyClick(g, Qt::Key_Insert);
        // A direct call bypasses the view, which goes by the item flags, so the model has to
        // refuse the change by itself.
        QVERIFY(!model()->setData(model()->index(0, 0), QStringLiteral("zz"), Qt::EditRole));
        QVERIFY(!model()->insertRows(0, 1));
        QVERIFY(!model()->removeRows(0, 1));
        // A refused change must not stay behind as a pending edit either, or it could be stored
        // later when the row is left.
        QVERIFY(!model()->hasPending());
        QCOMPARE(model()->rowCount(), 3);
        QCOMPARE(model()->index(0, 0).data().toString(), QStringLiteral("b"));
        QCOMPARE(records(), before);
    }

    // An edit of 変更名 is stored when the row is left; one longer than the field is refused, never cut.
    void editChangedName() {
        make(Kind::Full);
        open();
        ui::DBGrid* g = form_->DBGrid1;
        support::Answers script;
        g->setCurrentIndex(model()->index(0, 1));
        // Fills TEXT(50) exactly; with the added x it is 51 characters and must be refused. SQLite
        // does not enforce a length given in a column type, so the limit has to be checked before
        // the value is stored.
        const QString fifty(50, QChar(0x540D)); // 名
        QVERIFY(!model()->setData(model()->index(0, 1), fifty + QStringLiteral("x"), Qt::EditRole));
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY(QString::fromStdString(script.shown()[0].text).contains(QStringLiteral("変更名")));
        QVERIFY2(QString::fromStdString(script.shown()[0].text)
                     .startsWith(QStringLiteral("ＩＤ名「b」の変更名")), // the record by its ID
                 qPrintable(QString::fromStdString(script.shown()[0].text)));
        QVERIFY(model()->setData(model()->index(0, 1), fifty, Qt::EditRole));
        // setData only leaves the edit pending in row 0. Moving to row 1 is what stores it, so
        // records() is read after this.
        g->setCurrentIndex(model()->index(1, 1));
        QCOMPARE(records(),
                 QStringList({QStringLiteral("b|") + fifty, QStringLiteral("A|<Null>"), QStringLiteral("a2|見積書")}));
        // The count stays at one: the value of exactly 50 characters was accepted and stored
        // without a box.
        QCOMPARE(script.shown().size(), size_t(1));
    }

    // Enter on the focused button clicks it, as Space does.
    void enterClicksTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void enterClicksTheFocusedButton() {
        QFETCH(int, key);
        make(Kind::Full);
        // With no records the listing answers with a box, which makes the click visible. Exactly
        // one box then means that the key clicked the button once.
        QVERIFY(exec(QStringLiteral(R"(DELETE FROM "ファイル名";)")));
        open();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->Command1->setFocus();
        support::Answers script;
        QTest::keyClick(form_->Command1, Qt::Key(key));
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text), QStringLiteral("データがありません。"));
    }

    void deleteAllDoesNotRefreshTheGrid() {
        make(Kind::Full);
        open();
        support::Answers script;
        QTest::mouseClick(form_->Command2, Qt::LeftButton);
        // No box at all: the deletion neither asks beforehand nor reports afterwards.
        QVERIFY(script.shown().empty());
        QVERIFY(records().isEmpty());
        QCOMPARE(model()->rowCount(), 3); // the grid still shows what it read
        // The grid still shows three rows, yet this click finds no data, so the command goes by
        // the table in the file and not by the grid.
        QTest::mouseClick(form_->Command2, Qt::LeftButton);
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text), QStringLiteral("データがありません。"));
        QCOMPARE(script.shown()[0].code(), 64);
        QCOMPARE(QString::fromStdString(script.shown()[0].title), QStringLiteral("KYP tools (1)"));
    }

    // An edit pending in the grid is stored before the listing reads the table.
    void listingShowsNothingInTheWindow() {
        make(Kind::Full);
        open();
        support::Answers script;
        form_->DBGrid1->setCurrentIndex(model()->index(1, 1));
        // The current row does not change after this, so leaving the row cannot store the edit.
        // The click on Command1 has to do it.
        QVERIFY(model()->setData(model()->index(1, 1), QStringLiteral("新しい名前"), Qt::EditRole));
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        // The listing follows the ID order A, a2, b, whereas records() below gives the stored
        // order b, A, a2.
        QCOMPARE(QString::fromStdString(trace_.str()), QStringLiteral("A\t新しい名前\na2\t見積書\nb\t請求書\n"));
        QVERIFY(script.shown().empty());
        QCOMPARE(records(), QStringList({"b|請求書", "A|新しい名前", "a2|見積書"}));
        QCOMPARE(model()->rowCount(), 3);
    }

    // The button and the text boxes without behaviour: nothing happens anywhere else.
    // Every label of the window shows its text as it stands, never as markup.
    void labelsArePlainText() {
        make(Kind::Full);
        open();
        const QList<QLabel*> labels = form_->findChildren<QLabel*>();
        // Without this check the loop would pass on a window that has no labels.
        QVERIFY(!labels.isEmpty());
        // A QLabel left at its default format guesses whether its text is rich text, so a name
        // containing tags could be rendered as markup. Each label therefore has to be set to plain
        // text.
        for (QLabel* l : labels)
            QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->text()));
    }

    void controlsWithoutBehaviour() {
        make(Kind::Full);
        open();
        // Taken after open(), so the comparison covers only what the clicks and keys below do to
        // the file.
        const QByteArray before = readFile(path());
        support::Answers script;
        QTest::mouseClick(form_->Command4, Qt::LeftButton);
        form_->Text1->setFocus();
        QTest::keyClicks(form_->Text1, QStringLiteral("B"));
        form_->Text2->setFocus();
        QTest::keyClicks(form_->Text2, QStringLiteral("7"));
        form_->Text3->setFocus();
        QTest::keyClicks(form_->Text3, QStringLiteral("X"));
        // Typed characters are added at the end of Text1 and Text2. Text3 is read-only and drops
        // the X.
        QCOMPARE(form_->Text1->text(), QStringLiteral("AAAB"));
        QCOMPARE(form_->Text2->text(), QStringLiteral("000007"));
        QCOMPARE(form_->Text3->text(), QStringLiteral("TIF"));
        QVERIFY(script.shown().empty());
        QCOMPARE(trace_.str(), std::string());
        QCOMPARE(readFile(path()), before);
        QCOMPARE(model()->rowCount(), 3);
        QVERIFY(form_->isVisible());
    }

    void exitStoresThePendingEditAndCloses() {
        make(Kind::Full);
        open();
        support::Answers script;
        form_->DBGrid1->setCurrentIndex(model()->index(2, 1));
        QVERIFY(model()->setData(model()->index(2, 1), QStringLiteral("最後"), Qt::EditRole));
        // The edit is still pending in the last row, so the exit button must store it before the
        // window closes.
        QTest::mouseClick(form_->Command3, Qt::LeftButton);
        // Closing hides the window but leaves the object in form_, so it can still be asked.
        QVERIFY(!form_->isVisible());
        QVERIFY(script.shown().empty());
        QCOMPARE(records().last(), QStringLiteral("a2|最後"));
    }

    void missing_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("atOpen");  // what the opening message says; empty: no message
        QTest::addColumn<QString>("listing"); // what the listing's message says
        QTest::addColumn<int>("rows");
        QTest::newRow("file") << Kind::NoFile << QStringLiteral(" がありません。") << QStringLiteral(" がありません。")
                              << 0;
        QTest::newRow("table") << Kind::NoTable << QStringLiteral(" に表「ファイル名」がありません。")
                               << QStringLiteral(" に表「ファイル名」がありません。") << 0;
        // The grid can show the three records without the index, so opening is silent. Only the
        // listing needs the index and complains.
        QTest::newRow("index") << Kind::NoIndex << QString()
                               << QStringLiteral(" の表「ファイル名」にインデックス「ＩＤ名」がありません。") << 3;
    }

    void missing() {
        QFETCH(Kind, kind);
        QFETCH(QString, atOpen);
        QFETCH(QString, listing);
        QFETCH(int, rows);
        make(kind);
        // Noted before the form opens, because opening a missing path with SQLite can create the
        // file.
        const bool existed = QFile::exists(path());
        // A missing file offers a folder choice; Cancel keeps this one.
        support::Answers script(kind == Kind::NoFile ? std::deque{sys::Answer::Cancel} : std::deque<sys::Answer>{});
        open();
        QVERIFY(form_->isVisible());
        QCOMPARE(model()->rowCount(), rows);
        QCOMPARE(script.shown().size(), size_t(atOpen.isEmpty() ? 0 : 1));
        if (!atOpen.isEmpty()) {
            QVERIFY2(QString::fromStdString(script.shown()[0].text).contains(path() + atOpen),
                     qPrintable(QString::fromStdString(script.shown()[0].text)));
            QVERIFY(QString::fromStdString(script.shown()[0].text).contains(QStringLiteral("表は表示し")));
        }
        // The listing must add exactly one box to whatever the opening showed, so the total is 2
        // for a missing file or table and 1 for a missing index.
        const size_t before = script.shown().size();
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        QCOMPARE(script.shown().size(), before + 1);
        QVERIFY2(QString::fromStdString(script.shown().back().text).contains(path() + listing),
                 qPrintable(QString::fromStdString(script.shown().back().text)));
        QCOMPARE(trace_.str(), std::string());
        QCOMPARE(QFile::exists(path()), existed); // never an empty fildb1.mdb as a side effect
        QVERIFY(form_->isVisible());
    }
    // Started where there is no fildb1.mdb (from the menu), namebook offers to pick the folder; a
    // folder without one is asked about again, and the chosen database is the one every command uses.
    void missingDatabaseOffersAFolder() {
        // The database lies in the top folder, while the two subfolders have none. The form starts
        // in "empty", is sent to "other", and finds the file only with the second choice.
        make(Kind::Full);
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("empty")));
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("other")));
        QStringList offered;
        QStringList choices{dir_->filePath(QStringLiteral("other")), dir_->path()};
        ui::setFolderChooser([&](const QString& start) {
            offered << start;
            // takeFirst must not be called on an empty list. An empty string stands for a
            // cancelled chooser, so an unexpected third request ends the questions.
            return choices.isEmpty() ? QString() : choices.takeFirst();
        });
        // One OK for each of the two questions, the first about "empty" and the second about
        // "other".
        support::Answers script{{sys::Answer::OK, sys::Answer::OK}};
        form_ = std::make_unique<Form1>(dir_->filePath(QStringLiteral("empty/fildb1.mdb")), trace_);
        // The chooser refers to local variables of this test, so it is removed before the checks,
        // which may return early.
        ui::setFolderChooser({});
        QCOMPARE(script.shown().size(), size_t(2));
        QCOMPARE(script.shown()[0].code(), 49);
        QVERIFY(QString::fromStdString(script.shown()[1].text)
                    .contains(dir_->filePath(QStringLiteral("other/fildb1.mdb"))));
        // Each request starts in the folder that was just found to lack a database.
        QCOMPARE(offered,
                 (QStringList{dir_->filePath(QStringLiteral("empty")), dir_->filePath(QStringLiteral("other"))}));
        QCOMPARE(form_->Data1->databaseName(), path());
        QCOMPARE(model()->rowCount(), 3);
        QTest::mouseClick(form_->Command1, Qt::LeftButton);
        QVERIFY(QString::fromStdString(trace_.str()).contains(QStringLiteral("請求書")));
        // Looking for the database must not create one in the folder that was given up.
        QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("empty/fildb1.mdb"))));
    }

    // A chooser closed without a folder leaves the window empty, with no further question.
    void missingDatabaseChoiceCancelled() {
        ui::setFolderChooser([](const QString&) { return QString(); });
        // make is not called, so the database is missing. The single OK accepts the offer, and the
        // empty string from the chooser must then end the matter without a second box.
        support::Answers script{{sys::Answer::OK}};
        open();
        ui::setFolderChooser({});
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(model()->rowCount(), 0);
        QVERIFY(form_->isVisible());
    }

    // A file the engine cannot read: each box says it in the program's words, and the log gets the
    // engine's own with the operation and the file, once a box.
    void engineFailureIsSaidAndLogged() {
        {
            // The inner block closes the file, so its content is written out before the form opens
            // it.
            QFile f(path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A SQLite file begins with "SQLite format 3", so the engine rejects this content as
            // not being a database.
            f.write("Standard Jet DB, not SQLite");
        }
        support::Answers script;
        // Capturing starts before open(), because the first failure is already logged there.
        support::CapturedStderr err;
        open();
        QTest::mouseClick(form_->Command2, Qt::LeftButton);
        const QString log = QString::fromStdString(err.text());
        // One box comes from the opening and one from Command2. They share the cause and differ in
        // their last line, which says what was not done.
        QCOMPARE(script.shown().size(), size_t(2));
        const QString cause = QStringLiteral("データベースのファイルではないか、壊れています");
        QCOMPARE(QString::fromStdString(script.shown()[0].text),
                 QStringLiteral("データベース %1 を開けません（%2）。\n表は表示していません。").arg(path(), cause));
        QCOMPARE(QString::fromStdString(script.shown()[1].text),
                 QStringLiteral("データベース %1 を開けません。\n（%2）\n全データ削除は実行していません。")
                     .arg(path(), cause));
        QCOMPARE(log.count(QStringLiteral("OpenDatabase: the file is not a SQLite database in ") + path() + u'\n'), 2);
        QVERIFY2(!log.contains(cause), qPrintable(log)); // the log has the engine's words, the box the program's
        QVERIFY(form_->isVisible());
    }

    // F1 in the window opens the manual at its namebook part, at the top of the view.
    void f1OpensTheManualAtNamebook() {
        make(Kind::Full);
        open();
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // The key is sent to the grid and not to the form, so F1 has to work while a control has
        // the focus.
        QTest::keyClick(form_->DBGrid1, Qt::Key_F1);
        ui::HelpWindow* help = ui::HelpWindow::instance();
        QVERIFY(help->isVisible());
        QCOMPARE(help->shownAnchor(), QStringLiteral("namebook"));
        QCOMPARE(help->windowModality(), Qt::NonModal);
        // A value above zero shows that the manual was scrolled down to its part and not just
        // opened at the start.
        QVERIFY(help->browser()->verticalScrollBar()->value() > 0);
        QTextBrowser* b = help->browser();
        // Reads the text block at the top left corner of the view. The check is repeated for a
        // while, since the scroll position may settle only after further events.
        QTRY_COMPARE(b->cursorForPosition(QPoint(4, 4)).block().text().trimmed(), QStringLiteral("namebook"));
        help->close();
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
