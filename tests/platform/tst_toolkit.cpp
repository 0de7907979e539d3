// SPDX-License-Identifier: GPL-3.0-or-later
// The window layer: the grid's own connection beside a command's, the progress bar's range, the
// file list, paths at the root, the message box and its text, caption wrapping, typed characters.

#include "platform/sqlite.h"
#include "platform/toolkit.h"
#include "support/answers.h"
#include "support/captured_stderr.h"
#include "support/immutable.h"
#include "support/sqlite_peek.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

namespace {

// Lines of a text laid out as a wrapping label lays it out, at `width` pixels.
QStringList laidOut(const QString& text, const QFont& font, int width) {
    // Soft breaks only: with WordWrap the layout cuts where Unicode line breaking allows it, so a
    // name split here would be split by a label too. Lines may be created only between beginLayout
    // and endLayout.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine returns an invalid line once the text is used up, which ends the loop. The width
    // must be set before the line is read, because it decides how many characters the line takes
    // and where the next one starts.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// Takes out U+2060 (word joiner) and U+200B (zero width space), the two invisible characters that
// text from ui::boxText may hold beyond its input. What is left must equal the original text. The
// argument is a copy, so the caller's string keeps its joiners.
QString withoutJoiners(QString s) {
    s.remove(QChar(0x2060));
    s.remove(QChar(0x200B));
    return s;
}

} // namespace

#include <memory>

// Qt Test runs each private slot as a test, and feeds a slot from the rows of the slot with the
// same name and "_data". The tests share only dir_ and the application set up in initTestCase;
// each database has a file name of its own, so no test depends on what another one left.
class TestToolkit : public QObject {
    Q_OBJECT

private:
    // Removed with all the databases in it when the test object is destroyed, so a file must not
    // be left immutable by the test that made it so.
    QTemporaryDir dir_;

    // A table of a key and a name of 12 characters, one record per name.
    QString makeNamedTable(const QString& name, const QString& key, bool numericKey, const QStringList& names) {
        const QString path = dir_.filePath(name);
        // The two rows of refusedEditOpensOneBox both ask for edit.db, and CREATE TABLE would fail
        // on the file left by the first.
        QFile::remove(path);
        // The type TEXT(12) is only a declaration: SQLite does not enforce the length, and this
        // table has no CHECK as makeTable's has. So a refusal of 13 characters comes from the
        // grid's model here, and a test may store a longer name to begin with.
        QString sql = QStringLiteral("CREATE TABLE \"変換ＴＢ\"(\"%1\" %2, \"変換名\" TEXT(12));")
                          .arg(key, numericKey ? QStringLiteral("INTEGER") : QStringLiteral("TEXT(12)"));
        // Keys count from 0. For A.TIF and B.TIF a numeric key gives (0, 'A.TIF') and (1,
        // 'B.TIF'), a text key ('K0', 'A.TIF') and ('K1', 'B.TIF'), so the key's number is also
        // the grid row. The names go into the SQL unescaped and must hold no single quote.
        for (int i = 0; i < names.size(); ++i)
            sql += QStringLiteral("INSERT INTO \"変換ＴＢ\" VALUES(%1, '%2');")
                       .arg(numericKey ? QString::number(i) : QStringLiteral("'K%1'").arg(i), names[i]);
        // poke returns an error text, empty on success. An empty path therefore tells the caller
        // that the table was not made.
        return support::poke(QFile::encodeName(path).toStdString(), sql.toStdString()).empty() ? path : QString();
    }

    // A table where record i holds NO = i and the name "N" followed by i, so row 7 must show N7.
    // NO is an ordinary column, not the row id: SQLite numbers the rows of a new table from 1,
    // which makes the row id NO + 1.
    QString makeTable(const QString& name, int rows) {
        const QString path = dir_.filePath(name);
        db::Connection d = db::Connection::create(path.toStdString());
        // One transaction around all the inserts; otherwise SQLite would commit each row by
        // itself, far too slow for the 200000 rows that one test asks for.
        db::Transaction t(d);
        // length() counts characters of a text, not bytes, so twelve full-width characters pass as
        // twelve Latin ones do.
        d.exec("CREATE TABLE \"変換ＴＢ\" (\"NO\" INTEGER, \"変換名\" TEXT(12) CHECK (length(\"変換名\") <= 12))");
        db::Statement insert(d, "INSERT INTO \"変換ＴＢ\" VALUES (?1, ?2)");
        for (int i = 0; i < rows; ++i)
            insert.bind(1, i).bind(2, "N" + std::to_string(i)).run();
        t.commit();
        return path;
    }

    // False when the flag could not be changed, which the read-only case takes as a reason to
    // skip.
    static bool immutable(const QString& path, bool on) {
        return support::setImmutable(QFile::encodeName(path).toStdString(), on);
    }

private slots:
    // Qt Test calls this before all other tests and runs none of them if it fails, so the later
    // ones may rely on the directory and on the application's settings.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ui::setUpApplication();
    }

    // Qt's own texts are Japanese like the programs' own: a field's context menu, a standard button.
    void qtTextsInJapanese() {
        QVERIFY(ui::installQtTranslation());
        QLineEdit edit(QStringLiteral("AA"));
        // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << a->text();
        // Only a part is looked for, since the text of an action may also carry its mnemonic and
        // its shortcut.
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("コピー")),
                 qPrintable(texts.join(QLatin1Char(' '))));
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    }

    // The grid reads the rows it shows, a page at a time, not the whole table; the page of a row
    // being edited stays while the user scrolls elsewhere, so that a refusal names its record.
    void gridReadsTheRowsItShows() {
        // Twenty whole pages. At 256 rows a page that is 5120 rows, and the last page is a full
        // one.
        constexpr int kRows = 20 * ui::TableModel::kPageRows;
        constexpr auto kPage = static_cast<std::uint64_t>(ui::TableModel::kPageRows);
        const QString path = makeTable(QStringLiteral("big.db"), kRows);
        ui::DataControl data;
        ui::DBGrid grid;
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignHCenter, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.model()->setRecordKey(QStringLiteral("NO"));
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        grid.resize(400, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        auto* model = data.model();
        // rowsFetched is a running total, so the checks below compare its growth since this point.
        const std::uint64_t before = model->rowsFetched();
        QVERIFY(data.refresh());
        // repaint paints at once instead of queueing, so the visible cells have asked for their
        // rows before the counter is read.
        grid.viewport()->repaint();
        QCOMPARE(model->rowCount(), kRows);
        QCOMPARE(model->rowsFetched() - before, kPage); // the first page, read with the refresh
        grid.setFocus();
        grid.setCurrentIndex(model->index(0, 1));
        // Ctrl+End jumps from the first row to the last without stopping between them, so the
        // pages in the middle have no reason to be read.
        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
        grid.viewport()->repaint();
        QCOMPARE(grid.currentIndex().row(), kRows - 1);
        QCOMPARE(model->index(kRows - 1, 1).data().toString(), QStringLiteral("N%1").arg(kRows - 1));
        // Three pages are 768 rows out of 5120: room for the first page, the last and one
        // neighbour, but not for a model that reads its way down the table.
        QVERIFY2(model->rowsFetched() - before <= 3 * kPage, qPrintable(QString::number(model->rowsFetched())));

        // The edit is only held in the model until storePending. From here on the page of row 5119
        // has to survive whatever scrolling follows.
        QVERIFY(model->setData(model->index(kRows - 1, 1), QStringLiteral("E.TIF"), Qt::EditRole));
        QScrollBar* bar = grid.verticalScrollBar();
        // Goes from the bottom (k = 0) to the top (k = 40) in steps of about 5120 / 40 = 128 rows,
        // half a page, so no page is jumped over.
        for (int k = 0; k <= 40; ++k) { // through every page, more than are kept
            bar->setValue(bar->maximum() * (40 - k) / 40);
            grid.viewport()->repaint();
        }
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("N0"));
        // With the record gone from the file, the key in the message can come only from the page
        // the model has kept for the pending edit.
        QCOMPARE(support::poke(QFile::encodeName(path).toStdString(),
                               "DELETE FROM \"変換ＴＢ\" WHERE \"NO\" = " + std::to_string(kRows - 1)),
                 std::string());
        // Must exist before storePending: while it lives, message boxes are recorded in it and
        // answered from it instead of opening and waiting for a user.
        support::Answers script;
        QVERIFY(!model->storePending());
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY2(
            QString::fromStdString(script.shown()[0].text).startsWith(QStringLiteral("NO %1 の変更を").arg(kRows - 1)),
            qPrintable(QString::fromStdString(script.shown()[0].text)));
    }

    // Reading the row ids of a large table, and paging through it, leaves no copy of the file in
    // the grid's connection: a pass beside it reads the same table.
    void gridHoldsFewPagesOfTheFile() {
        constexpr int kRows = 200000;
        const QString path = makeTable(QStringLiteral("cached.db"), kRows);
        // Makes the limit at the end mean something: that limit is half of this size, so a
        // connection that held the whole file could not pass.
        QVERIFY(QFileInfo(path).size() > 3 * 1024 * 1024);
        ui::DataControl data;
        ui::DBGrid grid;
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignHCenter, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        grid.resize(400, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QVERIFY(data.refresh());
        QCOMPARE(data.model()->rowCount(), kRows);
        grid.setFocus();
        grid.setCurrentIndex(data.model()->index(0, 1));
        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
        grid.viewport()->repaint();
        QCOMPARE(data.model()->index(kRows - 1, 1).data().toString(), QStringLiteral("N%1").arg(kRows - 1));
        // 3 * 1024 * 1024 / 2 is 1572864 bytes, measured after the refresh has gone through the
        // row ids and Ctrl+End has fetched the far end of the table.
        QVERIFY2(data.model()->cacheBytes() <= 3 * 1024 * 1024 / 2,
                 qPrintable(QString::number(data.model()->cacheBytes())));
    }

    // A table whose row ids run with gaps (rows deleted by another tool, one added far above)
    // shows each record in its row, and an edit goes to the record shown.
    void gridShowsEachRecordOfATableWithGaps() {
        constexpr int kRows = 3 * ui::TableModel::kPageRows;
        const QString path = makeTable(QStringLiteral("gaps.db"), kRows);
        const std::string file = QFile::encodeName(path).toStdString();
        // NO % 3 = 1 takes 1, 4, ... 766, which is 256 records; 33 of the hundred from 300 to 399
        // are among them (301, 304, ... 397). The added record has the highest row id but the
        // lowest NO, so ordering by NO instead of row id would put it first and be noticed.
        QCOMPARE(support::poke(file,
                               "DELETE FROM \"変換ＴＢ\" WHERE \"NO\" % 3 = 1 OR \"NO\" BETWEEN 300 AND 399; "
                               "INSERT INTO \"変換ＴＢ\" (rowid, \"NO\", \"変換名\") VALUES (1000000000, -1, 'Z')"),
                 std::string());
        // Read through a separate connection in row id order, the order in which the grid must
        // show the records.
        const std::vector<std::string> expected = support::peek(file, "SELECT \"NO\" FROM \"変換ＴＢ\" ORDER BY rowid");
        QCOMPARE(expected.size(), std::size_t(446)); // 768 less 256 + 100 - 33 deleted, one added
        ui::DataControl data;
        ui::DBGrid grid;
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignHCenter, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.model()->setRecordKey(QStringLiteral("NO"));
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QVERIFY(data.refresh());
        auto* model = data.model();
        QCOMPARE(static_cast<std::size_t>(model->rowCount()), expected.size());
        // Checks every row, because with gaps a row's position no longer tells its row id: NO 1 is
        // deleted, so row 1 must already show NO 2.
        for (int r = 0; r < model->rowCount(); ++r)
            QCOMPARE(model->index(r, 0).data().toString().toStdString(), expected[static_cast<std::size_t>(r)]);
        const int last = model->rowCount() - 1;
        // Row 444, the last record before the big gap, holds NO 767 and has row id 768. An update
        // that took the row number for the row id would miss it.
        QVERIFY(model->setData(model->index(last - 1, 1), QStringLiteral("E.TIF"), Qt::EditRole));
        QVERIFY(model->storePending());
        QCOMPARE(support::peek(file, "SELECT \"変換名\" FROM \"変換ＴＢ\" WHERE \"NO\" = " + expected[last - 1]),
                 std::vector<std::string>{"E.TIF"});
    }

    // A command must be able to write while the grid shows the table, and the grid shows the
    // change after Refresh: no "database is locked", however much the grid has read.
    void commandWritesWhileTheGridIsOpen() {
        const QString path = makeTable(QStringLiteral("grid.db"), 1000);
        ui::DataControl data;
        ui::DBGrid grid;
        // The third value of a column locks it: NO can only be read, while 変換名 takes edits.
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignHCenter, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QVERIFY(data.refresh());
        QCOMPARE(data.model()->rowCount(), 1000);
        grid.scrollToBottom();
        {
            // Plays the part of a command with a connection of its own. The block closes that
            // connection before the grid is refreshed.
            db::Connection d = db::Connection::open(path.toStdString());
            db::Transaction t(d);
            // run returns the number of rows changed, so this also proves that the update found
            // its record and was not merely let through.
            QCOMPARE(db::Statement(d, "UPDATE \"変換ＴＢ\" SET \"変換名\" = 'CHANGED.TIF' WHERE \"NO\" = 0").run(),
                     std::int64_t{1});
            t.commit();
        }
        // The model still answers from the rows it has read; the committed change appears only
        // after the refresh that follows.
        QCOMPARE(data.model()->index(0, 1).data().toString(), QStringLiteral("N0"));
        QVERIFY(data.refresh());
        QCOMPARE(data.model()->index(0, 1).data().toString(), QStringLiteral("CHANGED.TIF"));

        // The grid's own edit is written when the row is left, and refused when too long.
        support::Answers script;
        // Thirteen characters, one over the limit. setData itself refuses and shows the box, so
        // nothing is left pending for the storePending below.
        QVERIFY(!data.model()->setData(data.model()->index(1, 1), QStringLiteral("1234567890123"), Qt::EditRole));
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY(!data.model()->setData(data.model()->index(1, 0), 5, Qt::EditRole)); // locked
        QVERIFY(data.model()->setData(data.model()->index(1, 1), QStringLiteral("EDIT.TIF"), Qt::EditRole));
        QVERIFY(data.model()->storePending());
        // A fresh connection reads what has reached the file, not what the model remembers.
        db::Connection d = db::Connection::open(path.toStdString());
        db::Statement st(d, "SELECT \"変換名\" FROM \"変換ＴＢ\" WHERE \"NO\" = 1");
        QVERIFY(st.step());
        QCOMPARE(QString::fromStdString(st.text(0)), QStringLiteral("EDIT.TIF"));
    }

    // The grid's own connection says the engine's failures in Japanese words, not SQLite's
    // English: when the table is opened, and when an edit is stored.
    void gridSaysEngineFailuresInWords_data() {
        // atSave chooses where the engine fails: false for opening a file that is no database,
        // true for storing an edit in a file that cannot be written. words is the reason, in
        // brackets, that the message must contain.
        QTest::addColumn<bool>("atSave");
        QTest::addColumn<QString>("words");
        QTest::newRow("not a database") << false
                                        << QStringLiteral("（データベースのファイルではないか、壊れています）");
        QTest::newRow("read-only file")
            << true
            << QStringLiteral("（データベースのファイルが読み取り専用か、書き込む権限がないため、書き込めません）");
    }
    void gridSaysEngineFailuresInWords() {
        QFETCH(bool, atSave);
        QFETCH(QString, words);
        const QString path = makeTable(QStringLiteral("%1.db").arg(QTest::currentDataTag()), 2);
        ui::DataControl data;
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QString why;
        support::Answers script;
        if (atSave) {
            // Set only after makeTable has filled the file. QSKIP leaves the test here, before
            // there is a flag to clear.
            if (!immutable(path, true))
                QSKIP("no immutable flag on this file system");
            // Used as a scope guard: the deleter clears the flag on every way out, including a
            // failed QVERIFY, which returns from the function. Otherwise the temporary directory
            // could not remove the file. It points at path, which is declared earlier and so
            // outlives it.
            const std::unique_ptr<const QString, void (*)(const QString*)> unlock(
                &path, [](const QString* p) { immutable(*p, false); });
            QVERIFY(data.refresh()); // shown, but read-only
            QVERIFY(data.model()->setData(data.model()->index(0, 1), QStringLiteral("EDIT.TIF"), Qt::EditRole));
            // The model takes the edit, since nothing is written yet; the engine's refusal comes
            // only with the store and is reported in a box.
            QVERIFY(!data.model()->storePending());
            QCOMPARE(script.shown().size(), size_t(1));
            why = QString::fromStdString(script.shown()[0].text);
        } else {
            // The file gets content without SQLite's header. Leaving it empty would not do,
            // because SQLite accepts an empty file as a database with no tables.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(4096, 'x'));
            file.close();
            QVERIFY(!data.refresh(&why));
        }
        QVERIFY2(why.contains(words), qPrintable(why));
        // Three Latin letters in a row would be a word of the engine's English; a short field name
        // such as NO passes. The path is taken out first because it has such words itself, the
        // file being named after the data row, as in "not a database.db".
        QVERIFY2(!QString(why).remove(path).contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))),
                 qPrintable(why));
    }

    // SQLite can create a file that it is asked to open, and a mistyped name would then look like
    // an empty database. The refresh must fail, name the file and leave nothing on the disk.
    void missingDatabaseOpensNothing() {
        ui::DataControl data;
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(dir_.filePath(QStringLiteral("none.db")));
        QString why;
        QVERIFY(!data.refresh(&why));
        QVERIFY(why.contains(QStringLiteral("none.db")));
        QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("none.db"))));
        QCOMPARE(data.model()->rowCount(), 0);
    }

    // A table without one of the grid's fields is refused, and the grid is left with no columns
    // whose headings would name fields it no longer holds.
    void tableWithoutAGridFieldLeavesNoColumns() {
        // The table has NO and 変換名 but no 現在名, so one missing field out of three is enough to
        // refuse it and must be named in the reason.
        const QString path = makeTable(QStringLiteral("nofield.db"), 2);
        ui::DataControl data;
        ui::DBGrid grid;
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignHCenter, true, 1050},
                          {QStringLiteral("現在名"), Qt::AlignLeft, true, 1860},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QString why;
        QVERIFY(!data.refresh(&why));
        QVERIFY(why.contains(QStringLiteral("現在名")));
        QCOMPARE(data.model()->rowCount(), 0);
        QCOMPARE(data.model()->columnCount(), 0);
        QVERIFY(!data.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
        // A view whose columns have all gone must still get through its layout and painting.
        grid.show();
        QCoreApplication::processEvents();
    }

    // The type given to addColumn must be exactly the one streamed and fetched, hence the L on the
    // long values beside the plain int results.
    void progressBarRange_data() {
        QTest::addColumn<long>("max");
        QTest::addColumn<long>("value");
        QTest::addColumn<int>("shownMax");
        QTest::addColumn<int>("shown");
        QTest::newRow("within") << 3L << 2L << 3 << 2;
        QTest::newRow("above max") << 3L << 7L << 3 << 3;
        QTest::newRow("below min") << 3L << -1L << 3 << 0;
    }

    void progressBarRange() {
        QFETCH(long, max);
        QFETCH(long, value);
        QFETCH(int, shownMax);
        QFETCH(int, shown);
        // Values outside the range end at its nearer edge: with 0 to 3, 7 shows as 3 and -1 as 0.
        // A plain QProgressBar would ignore such a value and stay where it was.
        ui::ProgressBar bar;
        bar.setMin(0);
        bar.setMax(max);
        bar.setValue(value);
        QCOMPARE(bar.maximum(), shownMax);
        QCOMPARE(bar.value(), shown);
    }

    void fileListShowsPlainFilesByName() {
        // Opening for writing creates each file empty. A.tif and a.tif are meant to be two files,
        // so the test needs a file system that tells case apart. The hidden file and the folder
        // must not appear in the list.
        QTemporaryDir d;
        for (const char* n : {"b.TIF", "a.tif", "A.tif", "c.txt", ".hidden"})
            QFile(d.filePath(QString::fromLatin1(n))).open(QIODevice::WriteOnly);
        QDir(d.path()).mkdir(QStringLiteral("folder"));
        ui::FileList list;
        list.setPath(d.path());
        QCOMPARE(list.files(), (QStringList{"A.tif", "a.tif", "b.TIF", "c.txt"})); // case first ignored, then not
    }

    // The file list holds its names once, in one buffer, and four bytes a name for where each ends:
    // a folder of a million scans costs its names' bytes and 4 MB. Every row gives its own name
    // across the edges of the blocks that the ends are counted from.
    void fileListHoldsEachNameOnce() {
        // The lengths differ from row to row, from 1 to 42 bytes, and each name ends in its own
        // number: row 38 is "x38". An end that is off by a byte or counted from the wrong block
        // therefore gives a wrong name.
        std::vector<std::string> names;
        std::size_t bytes = 0;
        for (int i = 0; i < 140000; ++i) { // two edges and a part block
            names.push_back(std::string(static_cast<std::size_t>(i % 37), 'x') + std::to_string(i));
            bytes += names.back().size();
        }
        ui::FileNames::Rows rows;
        // Room for exactly these names, so that the size checked at the end holds no slack from a
        // growing buffer.
        rows.reserve(names.size(), bytes);
        for (const std::string& n : names)
            rows.append(n);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (rows.at(i) != names[i])
                QFAIL(qPrintable(
                    QStringLiteral("row %1 gives %2").arg(i).arg(QString::fromStdString(std::string(rows.at(i))))));
        // 4 bytes for each of 140000 names are 560000 on top of the names themselves; the 64 leave
        // a little room for what is held per list or block, not per name.
        QVERIFY2(rows.heldBytes() <= bytes + 4 * names.size() + 64, qPrintable(QString::number(rows.heldBytes())));
    }

    // The root already ends in a slash, so a plain folder + "/" + name would give "//A.TIF".
    void pathsAtTheRoot_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("joined");
        QTest::newRow("root") << "/"
                              << "/A.TIF";
        QTest::newRow("folder") << "/scans"
                                << "/scans/A.TIF";
    }

    void pathsAtTheRoot() {
        QFETCH(QString, folder);
        QFETCH(QString, joined);
        QCOMPARE(ui::joinPath(folder, QStringLiteral("A.TIF")), joined);
    }

    void scriptedMessagesAndBeeps() {
        // One answer is scripted for two boxes: the first takes Cancel, and the second, with none
        // left, gets OK. The beep is counted apart and is not among the boxes shown.
        support::Answers script({sys::Answer::Cancel});
        QCOMPARE(ui::msgBox(QStringLiteral("a"), sys::Buttons::OKCancel, sys::Icon::None, QStringLiteral("t")),
                 sys::Answer::Cancel);
        QCOMPARE(ui::msgBox(QStringLiteral("b"), sys::Buttons::OK, sys::Icon::None, QStringLiteral("t")),
                 sys::Answer::OK);
        ui::beep();
        QCOMPARE(script.shown().size(), size_t(2));
        QCOMPARE(script.beeps(), 1);
    }

    // A name from outside is shown as it is: never read as markup, never broken inside.
    void messageBoxShowsPlainText() {
        // Begins like HTML, which Qt's automatic format would take for rich text: the tags would
        // vanish from the name. Starting format at AutoText makes the comparison fail if the box
        // is never looked at.
        const QString text = QStringLiteral("<b>X<i>.tifファイルを削除します。");
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        // Queued before msgBox, which does not return until its box is closed; the timer fires
        // inside the box's own event loop. No Answers object exists here, so a real box opens.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            format = box->textFormat();
            // The name that QMessageBox gives to the label holding its text.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                shown = label->text();
            // Escape closes a box with OK and Cancel as Cancel, the answer expected below.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(ui::msgBox(text, sys::Buttons::OKCancel, sys::Icon::Information, QStringLiteral("KYP tools (2)")),
                 sys::Answer::Cancel);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(withoutJoiners(shown), text);
        QCOMPARE(shown, ui::boxText(text));
    }

    // A 2 MB name from a hostile database: the box opens at once with its buttons, the name cut at
    // both ends and the cut said; short names stay whole.
    void longNamesAreCutInBoxes() {
        // 2000004 characters in all. The notice counts 1999764 as left out, so 240 of the name
        // remain, shared between its beginning and its end; the limit of 400 leaves room for the
        // notice and the sentence around it.
        const QString name = QString(2'000'000, QLatin1Char('A')) + QStringLiteral(".TIF");
        const QString text = QStringLiteral("NO 1 の現在名「%1」は使えません。").arg(name);
        const QString cut = ui::cutLongNames(text);
        QVERIFY(cut.size() < 400);
        QVERIFY2(cut.contains(QStringLiteral("…（長い名前のため途中の 1999764 文字を省略）…")), qPrintable(cut));
        QVERIFY(cut.startsWith(QStringLiteral("NO 1 の現在名「AAAA")));
        QVERIFY(cut.endsWith(QStringLiteral("AAA.TIF」は使えません。")));
        // A short name must come back unchanged, without a notice.
        QCOMPARE(ui::cutLongNames(QStringLiteral("「A.TIF」を削除します。")),
                 QStringLiteral("「A.TIF」を削除します。"));
        bool buttonsShown = false;
        qsizetype labelLength = 0;
        // Runs once the box's event loop has started. The buttons have to be visible by then, and
        // Return presses OK, without which msgBox would never come back.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                labelLength = label->text().size();
            buttonsShown = !box->buttons().isEmpty() && box->buttons().first()->isVisible();
            QTest::keyClick(box, Qt::Key_Return);
        });
        QCOMPARE(ui::msgBox(text, sys::Buttons::OK, sys::Icon::Exclamation, QStringLiteral("KYP tools (２)")),
                 sys::Answer::OK);
        QVERIFY(buttonsShown);
        // Above zero proves that the label was found at all; below 1000 that it got the cut text
        // and not the two million characters.
        QVERIFY(labelLength > 0 && labelLength < 1000);
    }

    void namesAreNotBrokenInBoxes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names"); // each whole on one line
        // A path may wrap between its folders, so its parts are listed one by one and each must
        // stay whole. In the other rows the file name is a single piece.
        QTest::newRow("path between spaces")
            << QStringLiteral("変換データベース /home/scans/2024年度/見積書フォルダ/＠ＦＤＢ.MDB がありません。")
            << QStringList{"/home", "scans", "2024年度", "見積書フォルダ", "＠ＦＤＢ.MDB"};
        QTest::newRow("name in brackets")
            << QStringLiteral("NO 2 の変換名「ＡＢＣＤＥＦＧＨＩＪ.TIF」は 15 文字です。変換名は 12 文字までです。")
            << QStringList{"ＡＢＣＤＥＦＧＨＩＪ.TIF"};
        QTest::newRow("name before the text") << QStringLiteral("見積書見積書見積書見積.TIFファイルを削除します。")
                                              << QStringList{"見積書見積書見積書見積.TIF"};
    }

    void namesAreNotBrokenInBoxes() {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        const QFont font = ui::pGothic(9);
        // The same text without boxText, to prove that it does not fit on one line at 110 pixels.
        // A text that never wraps would pass whatever boxText did.
        const QStringList plain = laidOut(text, font, 110);
        const QStringList lines = laidOut(ui::boxText(text), font, 110);
        QVERIFY2(plain.size() > 1, "the case must wrap");
        // The bar marks each line end, so a name cut in two, such as "A.T|IF", is no longer found.
        // Joiners are removed first because they may stand inside the names.
        const QString joined = withoutJoiners(lines.join(QLatin1Char('|')));
        for (const QString& n : names)
            QVERIFY2(joined.contains(n), qPrintable(joined + QStringLiteral(" splits ") + n));
        // Joined without a mark, the lines must give back the text exactly: boxText may add
        // joiners but lose or change nothing.
        QCOMPARE(withoutJoiners(lines.join(QString())), text);
        // The prose around the names still wraps as Japanese text does.
        QVERIFY(lines.size() > 1);
    }

    // Widths are in pixels. A row with no whole words still checks the general rules: more than
    // one line, no forbidden start, nothing too wide. The closing bracket belongs to "title.idx）"
    // because it may not begin a line.
    void captionLines_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("whole"); // words no line may cut
        QTest::newRow("Command1") << QStringLiteral("変換データベース（ＦＤＢ）新規作成") << 131
                                  << QStringList{"（ＦＤＢ）"};
        QTest::newRow("Command3") << QStringLiteral("データベース・インデックス作成") << 131 << QStringList{};
        QTest::newRow("Command7") << QStringLiteral("書き換え（ファイル名、ｔｉｔｌｅ．ｉｄｘ）") << 91
                                  << QStringList{"ｔｉｔｌｅ．ｉｄｘ）"};
        QTest::newRow("narrow") << QStringLiteral("データベース・インデックス作成") << 40 << QStringList{};
        QTest::newRow("latin") << QStringLiteral("書き換え（ファイル名、title.idx）") << 60
                               << QStringList{"title.idx）"};
        QTest::newRow("spaces") << QStringLiteral("変換名 作成") << 50 << QStringList{};
    }

    // Qt's line breaking: no line starts with a mark that may not begin one; words stay whole;
    // every line fits.
    void captionLines() {
        QFETCH(QString, caption);
        QFETCH(int, width);
        QFETCH(QStringList, whole);
        const QFont font = ui::pGothic(9);
        const QStringList lines = ui::breakLines(caption, font, width);
        QVERIFY(lines.size() > 1);
        QString rejoined = lines.join(QString());
        // Spaces are left out on both sides, since a caption broken at a space need not keep it.
        // All other characters must survive in order.
        QCOMPARE(rejoined.remove(QLatin1Char(' ')), QString(caption).remove(QLatin1Char(' ')));
        // Long vowel mark, punctuation, closing brackets and small kana, which Japanese
        // typesetting does not allow at the start of a line.
        const QString noStart = QStringLiteral("ー・、。）」ァィゥェォッャュョ．");
        for (const QString& l : lines) {
            QVERIFY2(!l.isEmpty() && !noStart.contains(l.front()), qPrintable(lines.join(QLatin1Char('|'))));
            QVERIFY2(QFontMetrics(font).horizontalAdvance(l) <= width, qPrintable(l));
        }
        for (const QString& w : whole)
            QVERIFY2(lines.join(QLatin1Char('|')).contains(w), qPrintable(lines.join(QLatin1Char('|'))));
    }

    // text is what the key event carries, typed what must come out as characters. Ctrl+V is 0x16
    // (V is 0x56, less 0x40) even if the event has no text. Tab and Delete give nothing although
    // their events carry a character. Ctrl+Left shows that the control rule is for letters only:
    // the low five bits of Qt::Key_Left would make 0x12.
    void typedCharacters_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typed");
        QTest::newRow("letter") << int(Qt::Key_A) << 0 << "A"
                                << "A";
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << "\b"
                                   << "\b";
        QTest::newRow("enter") << int(Qt::Key_Return) << 0 << "\r"
                               << "\r";
        QTest::newRow("ctrl v") << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16"
                                << "\x16";
        QTest::newRow("ctrl v without text") << int(Qt::Key_V) << int(Qt::ControlModifier) << ""
                                             << "\x16";
        QTest::newRow("tab") << int(Qt::Key_Tab) << 0 << "\t"
                             << "";
        QTest::newRow("shift tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << ""
                                   << "";
        QTest::newRow("delete on X11") << int(Qt::Key_Delete) << 0 << "\x7f"
                                       << "";
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << ""
                              << "";
        QTest::newRow("shift insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << ""
                                      << "";
        QTest::newRow("ctrl left") << int(Qt::Key_Left) << int(Qt::ControlModifier) << ""
                                   << "";
    }

    void typedCharacters() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QString, typed);
        // The event is built but not sent to any widget, so only the mapping from key to text is
        // tested, without focus or platform input.
        const QKeyEvent k(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
        QCOMPARE(ui::typedCharacters(k), typed);
    }

    // The program's text shows its beginning in a box too narrow for it.
    void programTextShowsItsBeginning() {
        QLineEdit e;
        e.resize(33, 25);
        e.show();
        // QLineEdit's own setText leaves the cursor at the end and scrolls there, so a narrow box
        // would show the last digits.
        ui::setText(&e, QStringLiteral("2000000000"));
        QCOMPARE(e.cursorPosition(), 0);
        // The cursor, at position 0, is drawn within the first 33 / 4 = 8 pixels, so the text has
        // not been scrolled to the left.
        QVERIFY(e.inputMethodQuery(Qt::ImCursorRectangle).toRect().left() < e.width() / 4);
    }

    void comboSetTextMakesTheEntryCurrent() {
        ui::ComboBox c;
        c.addItems({"0", "1", "2", "3"});
        // Connected before the first setText, so that a click signalled by either call would be
        // counted. A change made by the program must not look like the user's choice.
        QSignalSpy clicks(&c, &ui::ComboBox::clicked);
        c.setText(QStringLiteral("3"));
        QCOMPARE(c.currentIndex(), 3);
        QCOMPARE(c.currentText(), QStringLiteral("3"));
        // A text that is no entry is still shown, but no entry is current: the index goes to -1
        // and does not stay at 3.
        c.setText(QStringLiteral("9"));
        QCOMPARE(c.currentIndex(), -1);
        QCOMPARE(c.currentText(), QStringLiteral("9"));
        QCOMPARE(clicks.count(), 0);
    }

    // One refused edit, one box, naming the record by its key; the editor's focus-out while the
    // box is open (as a real box takes the focus) asks nothing more.
    void refusedEditOpensOneBox_data() {
        // The message names the record by its key, a number as NO 1 and a text in brackets as
        // ＩＤ名「K1」. ABCDEFGHI.TIF is 9 + 4 = 13 characters, one too many.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<QString>("message");
        QTest::newRow("tifnamer")
            << "NO" << true
            << "NO 1 の変換名「ABCDEFGHI.TIF」は 13 文字です。変換名は 12 文字までです。入力は保存していません。";
        QTest::newRow("namebook") << "ＩＤ名" << false
                                  << "ＩＤ名「K1」の変換名「ABCDEFGHI.TIF」は 13 文字です。変換名は 12 "
                                     "文字までです。入力は保存していません。";
    }

    void refusedEditOpensOneBox() {
        QFETCH(QString, key);
        QFETCH(bool, numeric);
        QFETCH(QString, message);
        const QString path = makeNamedTable(QStringLiteral("edit.db"), key, numeric, {"A.TIF", "B.TIF"});
        QVERIFY(!path.isEmpty());
        support::Answers script; // outlives the window: closing it commits the editor
        ui::DataControl data;
        QWidget window;
        window.resize(400, 300);
        // Owned by the window, which is declared after data and so destroyed before it: the grid
        // never outlives the control it is bound to.
        auto* grid = new ui::DBGrid(&window);
        grid->resize(380, 200);
        auto* elsewhere = new QLineEdit(&window);
        elsewhere->move(0, 250);
        grid->bind(&data, {{key, Qt::AlignLeft, true, 1050}, {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.model()->setRecordKey(key);
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QVERIFY(data.refresh());
        window.show();
        // Without an active window no widget has the focus: the keys would miss the grid and
        // focusWidget below would return null.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Moves the focus while the box is being shown, as a real box would. The editor then loses
        // it and may try to commit the refused text again, which must not bring a second box.
        script.onShow([&](const sys::Question&) { elsewhere->setFocus(); });
        const QRect cell = grid->visualRect(data.model()->index(1, 1));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::keyClick(grid, 'A'); // typing opens the cell's editor
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor != grid);
        // The A that opened the editor is already in it, so the whole entry is ABCDEFGHI.TIF.
        QTest::keyClicks(editor, QStringLiteral("BCDEFGHI.TIF"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents(); // the delegate commits on a queued call
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text), message);
        // The refused text must not stay in the cell, which shows the stored name again.
        QCOMPARE(data.model()->index(1, 1).data().toString(), QStringLiteral("B.TIF"));
    }

    // The edit of a record deleted beneath the grid cannot be stored: one box, by its NO.
    void storeFailureNamesTheRecord() {
        const QString path = makeNamedTable(QStringLiteral("gone.db"), QStringLiteral("NO"), true, {"A.TIF", "B.TIF"});
        ui::DataControl data;
        ui::DBGrid grid;
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignLeft, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.model()->setRecordKey(QStringLiteral("NO"));
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QVERIFY(data.refresh());
        QVERIFY(data.model()->setData(data.model()->index(1, 1), QStringLiteral("C.TIF"), Qt::EditRole));
        // Another client takes the record away under the grid.
        QCOMPARE(support::poke(QFile::encodeName(path).toStdString(), "DELETE FROM \"変換ＴＢ\" WHERE \"NO\" = 1"),
                 std::string());
        support::Answers script;
        // Calls the store again from inside its own box, so the model must not start a second
        // attempt, with a second box, while the first is still being reported.
        script.onShow([&](const sys::Question&) { data.model()->storePending(); }); // the grid's focus-out
        QVERIFY(!data.model()->storePending());
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY2(QString::fromStdString(script.shown()[0].text).startsWith(QStringLiteral("NO 1 の変更を")),
                 qPrintable(QString::fromStdString(script.shown()[0].text)));
        // The failed edit is dropped; kept, it would be refused again each time the row is left.
        QVERIFY(!data.model()->hasPending());
    }

    // The engine refuses the edit: the box says it in the program's words, and the log gets the
    // engine's own with the operation and the file.
    void storeRefusedByTheEngineIsLogged() {
        const QString path = makeNamedTable(QStringLiteral("kept.db"), QStringLiteral("NO"), true, {"A.TIF"});
        // The trigger leaves reading alone but aborts every update with the text "kept", a word
        // that can come only from the engine. It should turn up in the log, while the box gives
        // the program's own wording.
        QCOMPARE(
            support::poke(QFile::encodeName(path).toStdString(),
                          "CREATE TRIGGER keep BEFORE UPDATE ON \"変換ＴＢ\" BEGIN SELECT RAISE(ABORT, 'kept'); END"),
            std::string());
        ui::DataControl data;
        ui::DBGrid grid;
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignLeft, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.model()->setRecordKey(QStringLiteral("NO"));
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QVERIFY(data.refresh());
        QVERIFY(data.model()->setData(data.model()->index(0, 1), QStringLiteral("C.TIF"), Qt::EditRole));
        support::Answers script;
        // Has to be in place before the store, as it can hold only what is written while it
        // exists.
        support::CapturedStderr err;
        QVERIFY(!data.model()->storePending());
        const QString log = QString::fromStdString(err.text());
        QCOMPARE(script.shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(script.shown()[0].text),
                 QStringLiteral("NO 0 の変更を %1 に保存できません（値がデータベースの制限に合いません）。入力は保存"
                                "していません。")
                     .arg(path));
        QVERIFY2(log.contains(QStringLiteral("Step: 変換ＴＢ: kept in ") + path + u'\n'), qPrintable(log));
    }

    // A cell cut at its divider ends in no "…" and shows its whole text as a tooltip.
    void clippedCellShowsItsTextAsTooltip() {
        // Ten characters and .TIF make 14, more than the grid would accept as an edit, but put
        // directly into the table.
        const QString longName = QStringLiteral("見積書見積書見積書見.TIF");
        const QString path = makeNamedTable(QStringLiteral("tip.db"), QStringLiteral("NO"), true, {longName, "A.TIF"});
        ui::DataControl data;
        ui::DBGrid grid;
        grid.setFonts(ui::pGothic(12), ui::pGothic(9));
        grid.resize(400, 200);
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignLeft, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QVERIFY(data.refresh());
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.textElideMode(), Qt::ElideNone);
        QVERIFY(!grid.wordWrap()); // Qt elides the last line of a wrapped cell whatever the mode
        // Makes sure that the name really is clipped in its column; if it fitted, no tooltip would
        // be due.
        QVERIFY(QFontMetrics(grid.font()).horizontalAdvance(longName) > grid.columnWidth(1));
        // The short name goes first, while no tooltip is up. After row 0 its tooltip could still
        // be visible and be taken for one of row 1.
        for (int row : {1, 0}) {
            const QPoint at = grid.visualRect(data.model()->index(row, 1)).center();
            // Sent straight to the viewport, where an item view handles its tooltips, so the test
            // need not hover and wait.
            QHelpEvent help(QEvent::ToolTip, at, grid.viewport()->mapToGlobal(at));
            QApplication::sendEvent(grid.viewport(), &help);
            // Shown as plain text: the tooltip's rich form holds the name escaped.
            QCOMPARE(QToolTip::isVisible() ? QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText()
                                           : QString(),
                     row == 0 ? longName : QString());
        }
    }

    void twips() {
        QWidget w;
        // Fifteen twips make a pixel (1440 to the inch at 96 pixels an inch): 5160 / 15 = 344,
        // 6480 / 15 = 432, 2055 / 15 = 137 and 855 / 15 = 57.
        ui::placeTwips(&w, 5160, 6480, 2055, 855);
        QCOMPARE(w.geometry(), QRect(344, 432, 137, 57));
    }
};

// Supplies main, with the application object that widgets need. The .moc file is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"
