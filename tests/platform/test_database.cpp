/*
 * Tests a record-style database layer over SQLite with real files in a temporary folder made anew
 * for each fixture test. Tables are built and filled through the layer, then read back through it
 * or through a plain SQLite connection, which shows what really reached the file. Work done
 * through a database stays pending until commit or close, so a test that looks from outside does
 * one of these first, or expects the old state. Failures are caught as db::Error and compared by
 * technical or Japanese text. The scale test counts SQLite's own work instead of time.
 */
#include "platform/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <string_view>

namespace fs = std::filesystem;
using db::Value;

namespace {

// The plain SQL strings further down spell this name and the index name out, so a change here has
// to be made there too.
const std::string kTable = "変換ＴＢ";
const std::string kNameIndex = "現在名・昇順";

// The technical text of the db::Error that f throws; a test failure when it throws none.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::Error& e) {
        return e.technical();
    }
    // ADD_FAILURE records the failure and lets the function return a value, which FAIL cannot do
    // here. The caller then gets an empty text, so its own comparison fails as well. An exception
    // of another type is not caught and ends the test.
    ADD_FAILURE() << "no db::Error thrown";
    return {};
}

// The Japanese text of the db::Error that f throws.
std::string wordsOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no db::Error thrown";
    return {};
}

// The immutable flag: read-only for root too. False where the file system cannot.
bool setImmutable(const fs::path& p, bool on) {
    // The descriptor is read-only because an immutable file cannot be opened for writing and a
    // folder cannot be either; the flag calls accept such a descriptor. This is what lets the same
    // function switch the flag off again.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and one bit is changed, so the file's other flags survive.
    // Setting the flag needs privilege, so an ordinary user gets false here just as on a file
    // system without it.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A macro, so that a failure is reported at the caller's line. On failure text is evaluated a
// second time for the message, which means an errorOf call passed as text runs its action again.
#define EXPECT_CONTAINS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)

// A second client of the file through the plain SQLite API, as the sqlite3 tool or the grid would be.
class Raw {
public:
    // With create left at 0 a missing file is a failure, so a test cannot by mistake look at a new
    // empty database. SQLITE_OPEN_CREATE is passed by the test that makes its own file.
    explicit Raw(const std::string& path, int create = 0) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &h_, SQLITE_OPEN_READWRITE | create, nullptr), SQLITE_OK);
        // Waits up to five seconds for another connection's lock before a call gives SQLITE_BUSY.
        sqlite3_busy_timeout(h_, 5000);
    }
    ~Raw() { sqlite3_close_v2(h_); }
    int exec(const std::string& sql) { return sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, nullptr); }
    std::string error() const { return sqlite3_errmsg(h_); }
    // Every row, columns joined by '|', NULL as "<null>"; the statement is finalized before returning.
    std::vector<std::string> rows(const std::string& sql) {
        // Stays null when the statement cannot be prepared; the loop is then skipped and the
        // result is empty, after the failure has been recorded.
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(h_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << error();
        std::vector<std::string> out;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // The text belongs to the statement and lasts until the next step or finalize, so
                // it is copied into row at once. A null pointer stands for NULL, which keeps it
                // apart from an empty text.
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                row += (i ? "|" : "") + std::string(t ? t : "<null>");
            }
            out.push_back(row);
        }
        // An unfinished read would keep a shared lock on the file, and a commit on the other
        // connection would have to wait for it. The test that counts busy calls depends on this.
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* h_ = nullptr;
};

// Holds the temporary folder and the helpers that build, fill and walk the conversion table.
// Databases and recordsets are locals of the test body, so they are gone before the folder is
// removed.
class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template must be a writable string, and
        // afterwards it holds the real folder name. If that fails, the fatal assertion in SetUp
        // keeps the test body from running.
        std::string tmpl = ::testing::TempDir() + "test_database.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // This form of remove_all throws when something cannot be removed, so a test that sets the
    // immutable flag has to clear it before it ends.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name = "＠ＦＤＢ.MDB") const { return (dir_ / name).string(); }
    static db::Workspace& ws() { return db::Workspace::defaultWorkspace(); }

    // The conversion table as the create command makes it, optionally with the name index.
    db::Database createConversion(bool nameIndex = true) {
        // The second argument is kept as text in the file: the schema test finds it in MSysLocale
        // and gets it back from locale().
        db::Database d = ws().createDatabase(path(), ";LANGID=0x0409;CP=1252;COUNTRY=0");
        db::TableDef t(kTable);
        t.appendField(t.createField("NO", db::dbLong));
        t.appendField(t.createField("現在名", db::dbText, 12));
        t.appendField(t.createField("変換名", db::dbText, 12));
        // The primary index bears the name of a text field, yet its key is NO. Uniqueness
        // therefore holds for the numbers and not for the names.
        db::IndexDef primary = t.createIndex("現在名");
        primary.primary = true;
        primary.fields.push_back("NO");
        t.appendIndex(primary);
        d.appendTableDef(t);
        if (nameIndex) {
            // Neither primary nor unique, so names that differ in case alone, such as x.tif and
            // X.TIF, can both be stored. This index goes through the database after the table
            // exists, while the primary one is part of the table definition.
            db::IndexDef byName{kNameIndex, {"現在名"}, false, false};
            d.appendIndex(kTable, byName);
        }
        // Handed over without a commit; tests that read the file through another connection close
        // or commit the database first.
        return d;
    }
    // NO counts up from firstNo, so a second call on the same table needs a start beyond the
    // numbers in use: after two names, firstNo 2 gives the next record NO 2. The third field is
    // left NULL, and nothing is committed.
    static void fill(db::Database& d, const std::vector<std::string>& names, int firstNo = 0) {
        db::Recordset rs = d.openRecordset(kTable);
        for (std::size_t i = 0; i < names.size(); ++i) {
            rs.addNew();
            rs.setField(0, firstNo + static_cast<std::int64_t>(i));
            rs.setField(1, names[i]);
            rs.update();
        }
    }
    // Field 1 of every record in the recordset's current order, from where it stands.
    static std::vector<std::string> walk(db::Recordset& rs) {
        // Leaves the cursor at EOF, so a second walk needs moveFirst or setIndex before it. A NULL
        // field comes out as an empty text.
        std::vector<std::string> out;
        for (; !rs.eof(); rs.moveNext())
            out.push_back(rs.field(1).toText());
        return out;
    }

    fs::path dir_;
};

// ---- create and open ----

TEST_F(DatabaseTest, CreateRefusesAnExistingFileAndLeavesItAlone) {
    // The stream is a temporary that is closed at the end of this statement, so the bytes are in
    // the file before createDatabase looks at it.
    std::ofstream(path()) << "someone's file";
    EXPECT_CONTAINS(errorOf([&] { ws().createDatabase(path(), ""); }), "exists already");
    std::ifstream in(path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's file");
}

TEST_F(DatabaseTest, OpenRefusesWhatIsNotADatabaseAndNeverCreatesAFile) {
    {
        db::Database d = createConversion();
        fill(d, std::vector<std::string>(3000, "X.TIF")); // several pages, so that half the file is a real cut
        // Closing commits the rows, so the size taken next is that of the full file.
        d.close();
    }
    const auto whole = fs::file_size(path());
    auto truncatedTo = [&](std::uintmax_t size) {
        // size is captured by value because the returned function is called after truncatedTo has
        // returned. It cuts a copy, and the whole database stays as the source for the next case.
        return [=, this](const std::string& p) {
            fs::copy_file(path(), p);
            fs::resize_file(p, size);
        };
    };
    // An SQLite file starts with a header of 100 bytes. Cut to 50 bytes it still begins with the
    // format's mark but lacks the rest of the header; cut in half it has a full header and too few
    // pages.
    const struct {
        const char* name;
        std::function<void(const std::string&)> make; // nullptr: no file
        const char* why;
    } cases[] = {
        {"missing", nullptr, "no such file"},
        {"text file", [](const std::string& p) { std::ofstream(p) << "NO,現在名\n0,A.TIF\n"; },
         "not a SQLite database"},
        {"cut in its header", truncatedTo(50), "damaged"},
        {"cut in half", truncatedTo(whole / 2), "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path(std::string(c.name) + ".mdb");
        if (c.make)
            c.make(p);
        const std::string e = errorOf([&] { ws().openDatabase(p); });
        EXPECT_CONTAINS(e, "OpenDatabase");
        EXPECT_CONTAINS(e, p);
        EXPECT_CONTAINS(e, c.why);
        // Checks both directions: the missing file must still be missing after the refused open,
        // and the refused files must still be there.
        EXPECT_EQ(fs::exists(p), c.make != nullptr);
    }
}

// ---- the file as other SQLite clients see it ----

TEST_F(DatabaseTest, SchemaIsPlainSqliteThatOtherClientsCanWrite) {
    createConversion().close();
    Raw raw(path());
    // SQLite does not enforce the length in TEXT(12); the declared type is where the field size
    // can be read back from.
    EXPECT_EQ(raw.rows("SELECT name, type FROM pragma_table_info('変換ＴＢ')"),
              (std::vector<std::string>{"NO|INTEGER", "現在名|TEXT(12)", "変換名|TEXT(12)"}));
    EXPECT_EQ(raw.rows("SELECT name, \"unique\" FROM pragma_index_list('変換ＴＢ') ORDER BY name"),
              (std::vector<std::string>{"現在名|1", "現在名・昇順|0"}));
    // index_xinfo also lists the rowid that SQLite adds to an index entry; the key condition
    // leaves it out.
    EXPECT_EQ(raw.rows("SELECT name, coll FROM pragma_index_xinfo('現在名・昇順') WHERE key"),
              (std::vector<std::string>{"現在名|NOCASE"}));
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_index_info('現在名')"), (std::vector<std::string>{"NO"}));
    // With a rollback journal the database is a single file between transactions, which is why no
    // -wal file may exist at the end of this test.
    EXPECT_EQ(raw.rows("PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
    EXPECT_EQ(raw.rows("SELECT Locale FROM MSysLocale"),
              (std::vector<std::string>{";LANGID=0x0409;CP=1252;COUNTRY=0"}));
    // No custom collation: a foreign writer keeps the indexes up to date; the size limit holds for it too.
    EXPECT_EQ(raw.exec("INSERT INTO \"変換ＴＢ\" VALUES (7, 'x.tif', NULL)"), SQLITE_OK) << raw.error();
    // Thirteen characters against a limit of twelve, sent past the layer. The refusal must come
    // from a constraint in the file itself, and so must the one for the second record with NO 7.
    EXPECT_EQ(raw.exec("INSERT INTO \"変換ＴＢ\" VALUES (8, 'ABCDEFGHIJKLM', NULL)"), SQLITE_CONSTRAINT);
    EXPECT_EQ(raw.exec("INSERT INTO \"変換ＴＢ\" VALUES (7, 'dup.tif', NULL)"), SQLITE_CONSTRAINT);
    EXPECT_EQ(raw.rows("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));

    db::Database d = ws().openDatabase(path());
    EXPECT_EQ(d.locale(), ";LANGID=0x0409;CP=1252;COUNTRY=0");
    // The definition is rebuilt from the file, since this database object did not create the
    // table.
    const db::TableDef def = d.tableDef(kTable);
    ASSERT_EQ(def.fields().size(), 3u);
    EXPECT_EQ(def.fields()[1].name, "現在名");
    EXPECT_EQ(def.fields()[1].type, db::dbText);
    EXPECT_EQ(def.fields()[1].size, 12);
    EXPECT_EQ(def.fields()[0].type, db::dbLong);
    ASSERT_EQ(def.indexes().size(), 2u);
    EXPECT_EQ(def.indexes()[0].name, "現在名");
    EXPECT_TRUE(def.indexes()[0].primary);
    EXPECT_EQ(def.indexes()[0].fields, std::vector<std::string>{"NO"});
    EXPECT_EQ(def.indexes()[1].name, kNameIndex);
    EXPECT_FALSE(def.indexes()[1].primary);
    EXPECT_TRUE(d.hasIndex(kTable, kNameIndex));
    EXPECT_FALSE(d.hasIndex(kTable, "ＩＤ名"));
    db::Recordset rs = d.openRecordset(kTable);
    EXPECT_EQ(rs.field(1).toText(), "x.tif");
    EXPECT_EQ(fs::exists(path() + "-wal"), false);
}

TEST_F(DatabaseTest, TableMadeByAnotherToolIsReadWithItsTypesAndSizes) {
    {
        Raw raw(path("fildb1.mdb"), SQLITE_OPEN_CREATE);
        ASSERT_EQ(raw.exec("CREATE TABLE \"ファイル名\"(\"ＩＤ名\" TEXT, \"変更名\" TEXT(5));"
                           "CREATE INDEX \"ＩＤ名\" ON \"ファイル名\"(\"ＩＤ名\");"
                           "INSERT INTO \"ファイル名\" VALUES ('b', 'x'), ('C', NULL), ('a', 'y');"),
                  SQLITE_OK);
    }
    db::Database d = ws().openDatabase(path("fildb1.mdb"));
    // This file was made without MSysLocale, and the locale is then empty instead of an error.
    EXPECT_EQ(d.locale(), "");
    db::Recordset rs = d.openRecordset("ファイル名");
    EXPECT_EQ(rs.fieldDef(0).size, 0);
    EXPECT_EQ(rs.fieldDef(1).size, 5);
    // Changing the index also puts the cursor on the first record in the new order. Binary order
    // would give C, a, b, because capital letters come before small ones in ASCII.
    rs.setIndex("ＩＤ名");
    std::vector<std::string> ids;
    for (; !rs.eof(); rs.moveNext())
        ids.push_back(rs.field(0).toText());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "C"})); // NOCASE although the index has none
    rs.moveFirst();
    rs.edit();
    // Six characters, eighteen bytes in UTF-8. This table has no length constraint of its own, so
    // the refusal comes from the layer, which takes the 5 from the declared type.
    rs.setField(1, "ＡＢＣＤＥＦ");
    EXPECT_CONTAINS(errorOf([&] { rs.update(); }),
                    "ファイル名.変更名: text of 6 characters is longer than the field (5)");
}

TEST_F(DatabaseTest, NamesWithQuotesAreQuotedNotSpliced) {
    db::Database d = ws().createDatabase(path(), "");
    // Pasted between quotes unchanged, this name would end its identifier at the inner quote and
    // the rest would be read as SQL. A quote inside an SQL identifier has to be doubled. The field
    // and index names hold one too.
    db::TableDef t("t\"; DROP TABLE x; --");
    t.appendField(t.createField("f\"1", db::dbText, 4));
    t.appendIndex({"i\"x", {"f\"1"}, false, false});
    d.appendTableDef(t);
    db::Recordset rs = d.openRecordset(t.name());
    rs.addNew();
    rs.setField(0, "AbC");
    rs.update();
    rs.setIndex("i\"x");
    EXPECT_TRUE(rs.seek("=", "abc"));
    EXPECT_EQ(d.tableDef(t.name()).fields()[0].name, "f\"1");
}

// ---- fields and updates ----

TEST_F(DatabaseTest, FieldsByOrdinalWithNullForFieldsNeverWritten) {
    db::Database d = createConversion();
    fill(d, {"A.TIF"});
    db::Recordset rs = d.openRecordset(kTable);
    EXPECT_EQ(rs.fieldCount(), 3);
    EXPECT_EQ(rs.field(0), Value(0));
    EXPECT_EQ(rs.field(1), Value("A.TIF"));
    EXPECT_TRUE(rs.field(2).isNull());
    EXPECT_EQ(rs.field(2).toText(), "");
    // Fields count from 0, so the last of three is 2.
    EXPECT_CONTAINS(errorOf([&] { rs.field(3); }), "no field 3");
    EXPECT_CONTAINS(errorOf([&] { rs.setField(2, "x"); }), "no AddNew or Edit");
    rs.edit();
    rs.setField(2, " ");
    EXPECT_EQ(rs.field(2), Value(" ")); // the edit buffer before Update
    rs.update();
    EXPECT_EQ(rs.field(2), Value(" "));
    EXPECT_EQ(rs.recordCount(), 1);
}

TEST_F(DatabaseTest, OverlongTextIsRefusedAtUpdateAndNothingWritten) {
    db::Database d = createConversion();
    db::Recordset rs = d.openRecordset(kTable);
    rs.addNew();
    rs.setField(0, 0);
    rs.setField(1, "ＡＢＣＤＥＦＧＨＩＪＫＬ"); // 12 characters, 36 bytes: fits
    rs.update();
    rs.addNew();
    rs.setField(0, 1);
    // One character more than the record before. The length is checked at update, so setField
    // takes the text without complaint.
    rs.setField(1, "ＡＢＣＤＥＦＧＨＩＪＫＬＭ");
    EXPECT_EQ(errorOf([&] { rs.update(); }),
              "Update: 変換ＴＢ.現在名: text of 13 characters is longer than the field (12) in " + path());
    // Drops the refused record before the cursor is used again; the count shows that nothing of it
    // was stored.
    rs.cancelUpdate();
    EXPECT_EQ(rs.recordCount(), 1);
    rs.moveFirst();
    rs.edit();
    rs.setField(2, "ABCDEFGHIJKLM");
    EXPECT_CONTAINS(errorOf([&] { rs.update(); }), "変換ＴＢ.変換名");
    rs.cancelUpdate();
    EXPECT_TRUE(rs.field(2).isNull());
    // The other connection sees committed work, so this has to come before the count.
    d.commit();
    // count of a column skips NULL, so 1|0 means one record whose 変換名 was not written.
    EXPECT_EQ(Raw(path()).rows("SELECT count(*), count(\"変換名\") FROM \"変換ＴＢ\""),
              std::vector<std::string>{"1|0"});
}

TEST_F(DatabaseTest, EngineFailuresNameOperationTableAndFile) {
    db::Database d = createConversion();
    fill(d, {"A.TIF"});
    db::Recordset rs = d.openRecordset(kTable);
    rs.addNew();
    rs.setField(0, 0); // the primary key taken
    const std::string dup = errorOf([&] { rs.update(); });
    EXPECT_CONTAINS(dup, "Update: 変換ＴＢ: UNIQUE constraint failed");
    EXPECT_CONTAINS(dup, path());
    rs.cancelUpdate();
    rs.addNew();
    // A number field is checked already in setField, unlike the text length, which waits for
    // update. Spaces around the number are allowed: the text " 5 " is held as the whole number 5.
    EXPECT_CONTAINS(errorOf([&] { rs.setField(0, "12a"); }), "変換ＴＢ.NO: \"12a\" is not a whole number");
    rs.setField(0, " 5 ");
    EXPECT_EQ(rs.field(0), Value(5));
    rs.cancelUpdate();
    EXPECT_CONTAINS(errorOf([&] { d.openRecordset("ないＴＢ"); }), "no table \"ないＴＢ\"");
    EXPECT_CONTAINS(errorOf([&] { rs.setIndex("ＩＤ名"); }), "Index: 変換ＴＢ: no index \"ＩＤ名\" in " + path());
    EXPECT_CONTAINS(errorOf([&] { d.appendIndex(kTable, {kNameIndex, {"現在名"}, false, false}); }), "already exists");
    EXPECT_CONTAINS(errorOf([&] { d.appendIndex(kTable, {"x", {"ない"}, false, false}); }), "no field \"ない\"");
    EXPECT_CONTAINS(errorOf([&] { d.appendIndex(kTable, {"p2", {"現在名"}, true, true}); }), "primary index already");
}

// ---- cursor ----

// What the user reads: the cause in Japanese words, no English text of the engine or the C library.
TEST_F(DatabaseTest, FailuresAreSaidInJapaneseWords) {
    const fs::path locked = dir_ / "locked";
    struct Case {
        const char* name;
        // Runs before act and puts the file or folder into the state the case needs.
        std::function<bool()> arrange; // false: this system cannot make the case
        std::function<void()> act;
        const char* words;
    };
    // Opens, writes and closes in one go, so the error reaches wordsOf whichever of the calls is
    // the first to be refused.
    auto writeOnce = [this](const std::string& p) {
        db::Database d = ws().openDatabase(p);
        d.exec("CREATE TABLE t (x)");
        d.close();
    };
    // The database is closed before its path is returned, so it is complete by the time the caller
    // makes the file or its folder immutable.
    auto made = [this](const fs::path& folder) {
        fs::create_directories(folder);
        db::Database d = ws().createDatabase((folder / "＠ＦＤＢ.MDB").string(), "");
        d.close();
        return (folder / "＠ＦＤＢ.MDB").string();
    };
    // In the arrange functions the comma discards the stream and returns true, and the file is
    // closed before act runs. The name of 300 letters is longer than the 255 bytes that common
    // Linux file systems allow for one name.
    const std::vector<Case> cases = {
        {"exists", [&] { return std::ofstream(path()) << "x", true; }, [&] { ws().createDatabase(path(), ""); },
         "同じ名前のファイルが既にあります"},
        {"folder gone", [] { return true; }, [&] { ws().createDatabase(path("gone/＠ＦＤＢ.MDB"), ""); },
         "フォルダがありません"},
        {"name too long", [] { return true; }, [&] { ws().createDatabase(path(std::string(300, 'a')), ""); },
         "名前が長すぎます"},
        {"text file", [&] { return std::ofstream(path()) << "NO,現在名\n0,A.TIF\n", true; },
         [&] { ws().openDatabase(path()); }, "データベースのファイルではないか、壊れています"},
        {"a folder", [&] { return fs::create_directory(path()); }, [&] { ws().openDatabase(path()); },
         "データベースのファイルではなくフォルダです"},
        {"read-only file", [&] { return setImmutable(made(locked), true); },
         [&] { writeOnce((locked / "＠ＦＤＢ.MDB").string()); },
         "データベースのファイルが読み取り専用か、書き込む権限がないため、書き込めません"},
        {"read-only folder", [&] { return made(locked), setImmutable(locked, true); },
         [&] { writeOnce((locked / "＠ＦＤＢ.MDB").string()); },
         "フォルダが読み取り専用か、書き込む権限がないため、データベースを変更できません"},
        {"text too long", [] { return true; },
         [&] {
             db::Database d = createConversion();
             db::Recordset rs = d.openRecordset(kTable);
             rs.addNew();
             rs.setField(2, "ABCDEFGHIJKLM");
             rs.update();
         },
         "「ABCDEFGHIJKLM」は 13 文字で、フィールド「変換名」に入りません（12 文字まで）"},
        {"duplicate key", [] { return true; },
         [&] {
             db::Database d = createConversion();
             // The first call takes NO 0 and 1, and the second starts at 1 again, so its record
             // collides on the primary key.
             fill(d, {"A.TIF", "B.TIF"}, 0);
             fill(d, {"C.TIF"}, 1);
         },
         "同じ値のレコードが既にあります"},
        {"no table", [] { return true; }, [&] { createConversion().openRecordset("ないＴＢ"); },
         "表「ないＴＢ」がありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.arrange()) {
            std::cout << "skipped: " << c.name << " (no immutable flag on this file system)\n";
            continue;
        }
        const std::string words = wordsOf(c.act);
        EXPECT_CONTAINS(words, c.words);
        // Latin letters only inside 「」, where the user's own names stand.
        EXPECT_FALSE(std::regex_search(std::regex_replace(words, std::regex("「[^」]*」"), ""), std::regex("[A-Za-z]")))
            << words;
        // The flags go first, because nothing immutable can be removed. For cases that made no
        // locked folder these calls fail or find nothing, which is ignored. Removing path()
        // matters as well, since several cases put a different thing under that same name.
        setImmutable(locked / "＠ＦＤＢ.MDB", false);
        setImmutable(locked, false);
        fs::remove_all(locked);
        fs::remove_all(path());
    }
}

// The folder is not writable for a user who is not its owner: the create says so, in words.
TEST_F(DatabaseTest, CreateInAFolderWithoutWritePermissionSaysSo) {
    const fs::path folder = dir_ / "theirs";
    fs::create_directory(folder);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Root is not held back by permission bits, so under root the create runs as another user.
    // Only the effective user is changed; the real one stays root, which is what allows the switch
    // back.
    const bool asOther = ::geteuid() == 0;
    if (asOther && ::seteuid(65534) != 0) {
        GTEST_SKIP() << "cannot act as another user here";
    }
    const std::string words = wordsOf([&] { ws().createDatabase((folder / "＠ＦＤＢ.MDB").string(), ""); });
    // Switched back before the checks and before TearDown, which has to remove a folder that
    // belongs to root.
    if (asOther) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(words, "フォルダに書き込む権限がありません");
    EXPECT_FALSE(fs::exists(folder / "＠ＦＤＢ.MDB"));
}

// An empty table is the one state in which bof and eof are both true. Walking off the end of a
// filled table sets eof alone, and a further moveNext is an error, so loops test eof before they
// move.
TEST_F(DatabaseTest, EmptyTableStandsAtBofAndEof) {
    db::Database d = createConversion();
    db::Recordset rs = d.openRecordset(kTable);
    EXPECT_TRUE(rs.bof());
    EXPECT_TRUE(rs.eof());
    EXPECT_CONTAINS(errorOf([&] { rs.field(0); }), "Fields: 変換ＴＢ: no current record");
    EXPECT_CONTAINS(errorOf([&] { rs.moveNext(); }), "no current record");
    EXPECT_CONTAINS(errorOf([&] { rs.moveFirst(); }), "no current record");
    rs.addNew();
    rs.setField(0, 0);
    rs.update();
    EXPECT_TRUE(rs.eof()); // the added record lies behind the cursor
    rs.moveFirst();
    EXPECT_FALSE(rs.bof());
    EXPECT_EQ(rs.field(0), Value(0));
    rs.moveNext();
    EXPECT_TRUE(rs.eof());
    EXPECT_FALSE(rs.bof());
    EXPECT_CONTAINS(errorOf([&] { rs.moveNext(); }), "EOF");
}

TEST_F(DatabaseTest, NameIndexWalksAndSeeksWithoutRegardToCase) {
    db::Database d = createConversion();
    // The records get NO 0 to 5 in this order; the numbers in the seek table below refer to them.
    fill(d, {"b.TIF", "A.TIF", "a10.tif", "A9.TIF", "x.tif", "X.TIF"});
    db::Recordset rs = d.openRecordset(kTable);
    EXPECT_EQ(walk(rs), (std::vector<std::string>{"b.TIF", "A.TIF", "a10.tif", "A9.TIF", "x.tif", "X.TIF"}));
    EXPECT_CONTAINS(errorOf([&] { rs.seek("=", "A.TIF"); }), "no index set");
    rs.setIndex(kNameIndex);
    // Compared character by character, a10 comes before A9 because 1 sorts before 9. x.tif and
    // X.TIF are equal without case and keep the order in which they were added.
    EXPECT_EQ(walk(rs), (std::vector<std::string>{"A.TIF", "a10.tif", "A9.TIF", "b.TIF", "x.tif", "X.TIF"}));

    // X.TIF gives 4 and not 5, as seek stops at the first of equal keys. The key a.ti shows that
    // the beginning of a name is no match. After a failed seek there is no current record, so
    // fields cannot be read.
    const struct {
        const char* key;
        int no; // -1: no match
    } seeks[] = {{"a9.tif", 3}, {"B.TIF", 0}, {"X.TIF", 4}, {"A.TIF", 1}, {"a.ti", -1}, {"", -1}};
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(rs.seek("=", s.key), s.no >= 0);
        EXPECT_EQ(rs.noMatch(), s.no < 0);
        if (s.no >= 0)
            EXPECT_EQ(rs.field(0), Value(s.no));
        else
            EXPECT_CONTAINS(errorOf([&] { rs.field(2); }), "no current record");
    }
    rs.seek("=", "a10.TIF");
    rs.moveNext(); // the walk goes on from the record found
    EXPECT_EQ(rs.field(1), Value("A9.TIF"));
    EXPECT_CONTAINS(errorOf([&] { rs.seek(">=", "A"); }), "only \"=\"");

    // A record added after the first Seek is found too.
    rs.addNew();
    rs.setField(0, 6);
    rs.setField(1, "c.tif");
    rs.update();
    EXPECT_TRUE(rs.seek("=", "C.TIF"));
    EXPECT_EQ(rs.field(0), Value(6));
}

// Deletes at i = 0, 2 and 4, that is a, c and e, and keeps b and d. A deleted record stays the
// cursor's place until moveNext: reading or removing it again is an error, but the walk loses no
// neighbour.
TEST_F(DatabaseTest, DeleteDuringAWalkGoesOnToTheNextRecord) {
    db::Database d = createConversion();
    fill(d, {"a", "b", "c", "d", "e"});
    db::Recordset rs = d.openRecordset(kTable);
    std::vector<std::string> seen;
    for (int i = 0; !rs.eof(); ++i, rs.moveNext()) {
        seen.push_back(rs.field(1).toText());
        if (i % 2 == 0) {
            rs.remove();
            EXPECT_CONTAINS(errorOf([&] { rs.field(1); }), "deleted");
            EXPECT_CONTAINS(errorOf([&] { rs.remove(); }), "deleted");
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(rs.recordCount(), 2);
    rs.moveFirst();
    EXPECT_EQ(walk(rs), (std::vector<std::string>{"b", "d"}));

    // Deleting every record, as the viewer's delete-all does, and a fresh cursor on the empty table.
    for (rs.moveFirst(); !rs.eof(); rs.moveNext())
        rs.remove();
    db::Recordset again = d.openRecordset(kTable);
    EXPECT_TRUE(again.bof() && again.eof());
}

// ---- transactions and the second connection ----

TEST_F(DatabaseTest, DestroyedWithoutCommitRollsBack) {
    createConversion().close();
    {
        db::Database d = ws().openDatabase(path());
        fill(d, {"A.TIF", "B.TIF"});
        // Ends the first transaction. The third record and the index that follow are pending when
        // the block destroys the database without close, so both are lost and two records remain.
        d.commit();
        fill(d, {"C.TIF"}, 2);
        d.appendIndex(kTable, {"later", {"変換名"}, false, false});
    }
    db::Database d = ws().openDatabase(path());
    EXPECT_EQ(d.openRecordset(kTable).recordCount(), 2);
    EXPECT_FALSE(d.hasIndex(kTable, "later"));
}

TEST_F(DatabaseTest, CommitsWhileTheGridConnectionIsOpen) {
    createConversion().close();
    {
        db::Database d = ws().openDatabase(path());
        fill(d, {"A.TIF"});
        d.close();
    }
    Raw grid(path());
    db::Database d = ws().openDatabase(path());
    EXPECT_EQ(grid.rows("SELECT * FROM \"変換ＴＢ\""), std::vector<std::string>{"0|A.TIF|<null>"});
    db::Recordset rs = d.openRecordset(kTable);
    rs.edit();
    rs.setField(2, "AA_00000.TIF");
    rs.update();
    // The grid can read while the change is pending, and it gets the old value.
    EXPECT_EQ(grid.rows("SELECT \"変換名\" FROM \"変換ＴＢ\""),
              std::vector<std::string>{"<null>"}); // not committed yet
    // Any wait on the grid's lock would pass through the busy handler: none may.
    int busyCalls = 0;
    // Takes the place of the connection's own handler and counts calls. Returning 0 tells SQLite
    // not to try again, so a lock held by the grid would make the commit fail at once.
    sqlite3_busy_handler(
        d.handle(),
        [](void* calls, int) {
            ++*static_cast<int*>(calls);
            return 0;
        },
        &busyCalls);
    d.commit();
    EXPECT_EQ(busyCalls, 0);
    // Also takes out the handler that points at busyCalls. That variable is destroyed before the
    // database, which was declared earlier.
    sqlite3_busy_timeout(d.handle(), 5000);
    EXPECT_EQ(grid.rows("SELECT \"変換名\" FROM \"変換ＴＢ\""), std::vector<std::string>{"AA_00000.TIF"});
    d.close();
    // The grid's own edit, in autocommit, once the command has released the file.
    ASSERT_EQ(grid.exec("UPDATE \"変換ＴＢ\" SET \"変換名\" = 'Z.TIF'"), SQLITE_OK) << grid.error();
    EXPECT_EQ(ws().openDatabase(path()).openRecordset(kTable).field(2), Value("Z.TIF"));
}

TEST_F(DatabaseTest, RecordsetSurvivesMovesAndFailsCleanlyAfterClose) {
    std::optional<db::Database> held;
    db::Recordset rs = [&] {
        db::Database d = createConversion();
        fill(d, {"A.TIF"});
        db::Recordset r = d.openRecordset(kTable);
        // The recordset was opened from d, and d is then moved away and destroyed. The recordset
        // must go on working with the connection now owned by held, and must give an error once
        // that one is closed.
        held = std::move(d);
        return r;
    }();
    EXPECT_EQ(rs.field(1), Value("A.TIF"));
    held->close();
    EXPECT_CONTAINS(errorOf([&] { rs.field(1); }), "closed");
    EXPECT_EQ(db::Workspace::defaultWorkspace().openDatabase(path()).openRecordset(kTable).recordCount(), 1);
}

// ---- scale ----

// The work SQLite does for a statement run, counted as virtual machine steps and summed over every
// run on the connection, with the number of commits.
struct WorkCount {
    std::uint64_t vmSteps = 0, commits = 0;

    // The connection keeps a pointer to this object, so it must not be copied and has to end
    // before the connection does. A connection has one trace callback: a second WorkCount would
    // replace the first, so the counters below live one after the other.
    explicit WorkCount(sqlite3* h) : h_(h) {
        sqlite3_trace_v2(
            h, SQLITE_TRACE_PROFILE | SQLITE_TRACE_STMT,
            [](unsigned type, void* self, void* stmt, void*) {
                auto* w = static_cast<WorkCount*>(self);
                auto* s = static_cast<sqlite3_stmt*>(stmt);
                // The profile event comes when a run of a statement ends. The last argument, 1,
                // sets the statement's counter back to zero, so a prepared statement that runs
                // again adds just its new steps.
                if (type == SQLITE_TRACE_PROFILE)
                    w->vmSteps += static_cast<std::uint64_t>(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1));
                else if (const char* sql = sqlite3_sql(s); sql && std::string_view(sql).starts_with("COMMIT"))
                    ++w->commits;
                return 0;
            },
            this);
    }
    ~WorkCount() { sqlite3_trace_v2(h_, 0, nullptr, nullptr); }
    WorkCount(const WorkCount&) = delete;
    WorkCount& operator=(const WorkCount&) = delete;

  private:
    sqlite3* h_;
};

// Bounds on counted work, not on time: a per-row commit or schema query, or a seek that scans the
// table, multiplies the steps; a slow or loaded machine does not.
TEST_F(DatabaseTest, HundredThousandRecordsFillWalkAndSeekInLinearWork) {
    constexpr int n = 100000;
    db::Database d = createConversion();
    // The offset gives every number seven digits, from F1000000 to F1099999, so text order equals
    // number order.
    auto name = [](int i) { return "F" + std::to_string(1000000 + i) + ".tif"; };
    {
        WorkCount fill(d.handle());
        {
            db::Recordset rs = d.openRecordset(kTable);
            // Filled from the highest number down, so the later walk by name cannot pass merely
            // because the records were added in that order.
            for (int i = n - 1; i >= 0; --i) {
                rs.addNew();
                rs.setField(0, i);
                rs.setField(1, name(i));
                rs.update();
            }
        }
        d.commit();
        EXPECT_LE(fill.commits, 1u);
        // An average of 200 steps for each record. Scanning the table on each update would cost
        // steps in proportion to the records already there, far beyond this.
        EXPECT_LT(fill.vmSteps, 200ull * n);
    }

    WorkCount walk(d.handle());
    db::Recordset rs = d.openRecordset(kTable);
    rs.setIndex(kNameIndex);
    int visited = 0;
    // The comparison adds 1 when the name is the one expected at this position. A missing or
    // misplaced record stops the count from advancing, so it ends below n.
    for (; !rs.eof(); rs.moveNext())
        visited += rs.field(1).toText() == name(visited);
    EXPECT_EQ(visited, n);
    // 7919 shares no factor with 100000, so the remainders reach every record once in a scattered
    // order: i = 13 gives 102947 and so record 2947. The largest product, 791892081, still fits an
    // int. The keys have the opposite case of the stored names, so the match must ignore case.
    for (int i = 0; i < n; ++i)
        if (!rs.seek("=", "f" + std::to_string(1000000 + (i * 7919) % n) + ".TIF") ||
            rs.field(0) != Value((i * 7919) % n))
            FAIL() << "seek " << i;
    EXPECT_LT(walk.vmSteps, 400ull * n);
    EXPECT_EQ(walk.commits, 0u);
}

// ---- values ----

TEST(ValueTest, ConvertsWholeNumbersAndRefusesTheRest) {
    // Spaces around the number and one sign are accepted, but no space or second sign after the
    // sign. The long row of nines is beyond 64 bits and must be refused, not wrapped. NULL is
    // refused as a number although its text is empty.
    const struct {
        Value v;
        std::optional<std::int64_t> n;
    } cases[] = {{Value(42), 42},    {Value("12"), 12},  {Value(" -7 "), -7}, {Value("+3"), 3},
                 {Value(""), {}},    {Value("abc"), {}}, {Value("1.5"), {}},  {Value("12a"), {}},
                 {Value("+-1"), {}}, {Value("- 1"), {}}, {Value(), {}},       {Value("99999999999999999999"), {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.toText());
        if (c.n)
            EXPECT_EQ(c.v.toInt(), *c.n);
        else
            EXPECT_THROW(c.v.toInt(), db::Error);
    }
    EXPECT_EQ(Value(-5).toText(), "-5");
    EXPECT_EQ(Value().toText(), "");
    // Counts characters and not bytes: four wide ones and the four of .MDB make 8, while the UTF-8
    // text has 16 bytes.
    EXPECT_EQ(db::characterCount("＠ＦＤＢ.MDB"), 8u);
}

} // namespace
