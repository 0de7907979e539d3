// The window layer: the grid's own connection beside a command's, the progress bar's range, the
// file list, paths at the root, the scripted message box.

#include "platform/database.h"
#include "platform/toolkit.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

class TestToolkit : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString makeTable(const QString& name, int rows) {
        const QString path = dir_.filePath(name);
        db::Database d = db::Workspace::defaultWorkspace().createDatabase(path.toStdString(), ";LANGID=0x0409");
        db::TableDef t("変換ＴＢ");
        t.appendField(t.createField("NO", db::dbLong));
        t.appendField(t.createField("変換名", db::dbText, 12));
        d.appendTableDef(t);
        db::Recordset rs = d.openRecordset("変換ＴＢ");
        for (int i = 0; i < rows; ++i) {
            rs.addNew();
            rs.setField(0, i);
            rs.setField(1, "N" + std::to_string(i));
            rs.update();
        }
        d.close();
        return path;
    }

    // The immutable flag: read-only for root too. False where the file system cannot.
    static bool immutable(const QString& path, bool on) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ui::setUpApplication();
    }

    // Qt's own texts are Japanese like the programs' own: a field's context menu, a standard button.
    void qtTextsInJapanese() {
        QVERIFY(ui::installQtTranslation());
        QLineEdit edit(QStringLiteral("AA"));
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << a->text();
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("コピー")), qPrintable(texts.join(QLatin1Char(' '))));
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    }

    // A command must be able to write while the grid shows the table, and the grid shows the
    // change after Refresh: no "database is locked", however much the grid has read.
    void commandWritesWhileTheGridIsOpen() {
        const QString path = makeTable(QStringLiteral("grid.db"), 1000);
        ui::DataControl data;
        ui::DBGrid grid;
        grid.bind(&data, {{QStringLiteral("NO"), Qt::AlignHCenter, true, 1050},
                          {QStringLiteral("変換名"), Qt::AlignLeft, false, 1860}});
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QVERIFY(data.refresh());
        QCOMPARE(data.model()->rowCount(), 1000);
        grid.scrollToBottom();
        {
            db::Database d = db::Workspace::defaultWorkspace().openDatabase(path.toStdString());
            db::Recordset rs = d.openRecordset("変換ＴＢ");
            rs.edit();
            rs.setField(1, "CHANGED.TIF");
            rs.update();
            d.close();
        }
        QCOMPARE(data.model()->index(0, 1).data().toString(), QStringLiteral("N0"));
        QVERIFY(data.refresh());
        QCOMPARE(data.model()->index(0, 1).data().toString(), QStringLiteral("CHANGED.TIF"));

        // The grid's own edit is written when the row is left, and refused when too long.
        ui::MessageScript script;
        QVERIFY(!data.model()->setData(data.model()->index(1, 1), QStringLiteral("1234567890123"), Qt::EditRole));
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY(!data.model()->setData(data.model()->index(1, 0), 5, Qt::EditRole)); // locked
        QVERIFY(data.model()->setData(data.model()->index(1, 1), QStringLiteral("EDIT.TIF"), Qt::EditRole));
        QVERIFY(data.model()->storePending());
        db::Database d = db::Workspace::defaultWorkspace().openDatabase(path.toStdString());
        db::Recordset rs = d.openRecordset("変換ＴＢ");
        rs.moveNext();
        QCOMPARE(QString::fromStdString(rs.field(1).toText()), QStringLiteral("EDIT.TIF"));
    }

    // The grid's own connection says the engine's failures in Japanese words, not SQLite's
    // English: when the table is opened, and when an edit is stored.
    void gridSaysEngineFailuresInWords_data() {
        QTest::addColumn<bool>("atSave");
        QTest::addColumn<QString>("words");
        QTest::newRow("not a database") << false << QStringLiteral("（データベースのファイルではないか、壊れています）");
        QTest::newRow("read-only file")
            << true << QStringLiteral("（データベースのファイルが読み取り専用か、書き込む権限がないため、書き込めません）");
    }
    void gridSaysEngineFailuresInWords() {
        QFETCH(bool, atSave);
        QFETCH(QString, words);
        const QString path = makeTable(QStringLiteral("%1.db").arg(QTest::currentDataTag()), 2);
        ui::DataControl data;
        data.setRecordSource(QStringLiteral("変換ＴＢ"));
        data.setDatabaseName(path);
        QString why;
        ui::MessageScript script;
        if (atSave) {
            if (!immutable(path, true))
                QSKIP("no immutable flag on this file system");
            const std::unique_ptr<const QString, void (*)(const QString*)> unlock(&path, [](const QString* p) {
                immutable(*p, false);
            });
            QVERIFY(data.refresh()); // shown, but read-only
            QVERIFY(data.model()->setData(data.model()->index(0, 1), QStringLiteral("EDIT.TIF"), Qt::EditRole));
            QVERIFY(!data.model()->storePending());
            QCOMPARE(script.shown().size(), size_t(1));
            why = script.shown()[0].text;
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(4096, 'x'));
            file.close();
            QVERIFY(!data.refresh(&why));
        }
        QVERIFY2(why.contains(words), qPrintable(why));
        QVERIFY2(!QString(why).remove(path).contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))), qPrintable(why));
    }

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
        grid.show();
        QCoreApplication::processEvents();
    }

    void progressBarRange_data() {
        QTest::addColumn<QString>("max");
        QTest::addColumn<long>("value");
        QTest::addColumn<int>("shownMax");
        QTest::addColumn<int>("shown");
        QTest::newRow("text number") << "3" << 2L << 3 << 2;
        QTest::newRow("above max") << "3" << 7L << 3 << 3;
        QTest::newRow("below min") << "3" << -1L << 3 << 0;
        QTest::newRow("not a number keeps max") << "abc" << 50L << 100 << 50;
        QTest::newRow("spaces") << " 10 " << 10L << 10 << 10;
    }

    void progressBarRange() {
        QFETCH(QString, max);
        QFETCH(long, value);
        QFETCH(int, shownMax);
        QFETCH(int, shown);
        ui::ProgressBar bar;
        bar.setMin(0);
        bar.setMaxText(max);
        bar.setValue(value);
        QCOMPARE(bar.maximum(), shownMax);
        QCOMPARE(bar.value(), shown);
    }

    void fileListShowsPlainFilesByName() {
        QTemporaryDir d;
        for (const char* n : {"b.TIF", "a.tif", "A.tif", "c.txt", ".hidden"})
            QFile(d.filePath(QString::fromLatin1(n))).open(QIODevice::WriteOnly);
        QDir(d.path()).mkdir(QStringLiteral("folder"));
        ui::FileList list;
        list.setPath(d.path());
        QCOMPARE(list.files(), (QStringList{"A.tif", "a.tif", "b.TIF", "c.txt"})); // case first ignored, then not
    }

    void pathsAtTheRoot_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("joined");
        QTest::newRow("root") << "/" << "/A.TIF";
        QTest::newRow("folder") << "/scans" << "/scans/A.TIF";
    }

    void pathsAtTheRoot() {
        QFETCH(QString, folder);
        QFETCH(QString, joined);
        QCOMPARE(ui::joinPath(folder, QStringLiteral("A.TIF")), joined);
    }

    void scriptedMessagesAndBeeps() {
        ui::MessageScript script({ui::vbCancel});
        QCOMPARE(ui::msgBox(QStringLiteral("a"), ui::vbOKCancel, QStringLiteral("t")), int(ui::vbCancel));
        QCOMPARE(ui::msgBox(QStringLiteral("b"), ui::vbOKOnly, QStringLiteral("t")), int(ui::vbOK));
        ui::beep();
        QCOMPARE(script.shown().size(), size_t(2));
        QCOMPARE(script.beeps(), 1);
    }

    void twips() {
        QWidget w;
        ui::placeTwips(&w, 5160, 6480, 2055, 855);
        QCOMPARE(w.geometry(), QRect(344, 432, 137, 57));
    }
};

QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"
