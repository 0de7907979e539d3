// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sqlite.h"
#include "support/immutable.h"
#include "support/plain_permissions.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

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

namespace {

// Exercises the SQLite wrapper against real database files in a temporary folder. The wrapper's
// connections, transactions and statements do the work, while a second client on the plain SQLite
// API reads or changes the same file to show what others see of it. Failures are caught by two
// helpers, one giving the technical text and one the Japanese words. The later tests cover
// rollback, moved objects, locking between two connections and the work SQLite does for a large
// table. Objects are released by scope, so the inner blocks decide when a transaction ends and a
// file is closed.
const std::string kTable = "変換ＴＢ";
// The index on the column 現在名. The index called just 現在名 is a different one, on NO.
const std::string kNameIndex = "現在名・昇順";

// The technical text of the db::Error that f throws; a test failure when it throws none.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::Error& e) {
        return e.technical();
    }
    // Reached when f returns normally. The failure does not stop the test; the caller goes on with
    // an empty text. An exception of another type passes through to gtest.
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

using support::setImmutable;

// The text stands twice in the expansion; the second is evaluated only on a miss, to print it
// whole. An action passed in directly then runs again.
#define EXPECT_CONTAINS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)

// A second client of the file through the plain SQLite API, as the sqlite3 tool or the grid would be.
class Raw {
public:
    // Opens an existing file only, unless SQLITE_OPEN_CREATE is passed in. A failed open is
    // recorded with EXPECT, since ASSERT returns from its function and cannot be used in a
    // constructor.
    explicit Raw(const std::string& path, int create = 0) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &h_, SQLITE_OPEN_READWRITE | create, nullptr), SQLITE_OK);
        // Waits up to five seconds for another connection's lock before giving SQLITE_BUSY.
        sqlite3_busy_timeout(h_, 5000);
    }
    ~Raw() { sqlite3_close_v2(h_); }
    int exec(const std::string& sql) { return sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, nullptr); }
    std::string error() const { return sqlite3_errmsg(h_); }
    // Every row, columns joined by '|', NULL as "<null>"; the statement is finalized before returning.
    std::vector<std::string> rows(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        // When the SQL does not compile, s stays null: the loop is skipped, finalizing null does
        // nothing, and the result is empty.
        EXPECT_EQ(sqlite3_prepare_v2(h_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << error();
        std::vector<std::string> out;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // SQLite owns this text and may drop it at the next step, so it is copied into the
                // row at once. A null pointer here means the column is NULL.
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                row += (i ? "|" : "") + std::string(t ? t : "<null>");
            }
            out.push_back(row);
        }
        // An unfinished read would keep its shared lock on the file and could hold up a commit by
        // the other connection.
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* h_ = nullptr;
};

// gtest builds a new fixture object for each test, so the tests share no database file. The
// helpers make the conversion table, add rows to it and count them.
class SqliteTest : public ::testing::Test {
protected:
    std::string path(const std::string& name = "＠ＦＤＢ.MDB") const { return (dir_ / name).string(); }

    // The conversion table as tifnamer makes it, with its two indexes, committed.
    void createConversion(const std::vector<std::string>& names = {}) {
        // Closed on return, so a test starts from a file that nobody holds open and makes its own
        // connection.
        db::Connection c = db::Connection::create(path());
        // Schema and rows go in together: if one of the names is refused, the commit is not
        // reached.
        db::Transaction t(c);
        c.exec(kSchema);
        fill(c, names);
        t.commit();
    }
    // Numbers the rows upwards from firstNo. NO has a unique index, so a second call must start
    // past the numbers already used: after two rows, pass 2.
    static void fill(db::Connection& c, const std::vector<std::string>& names, int firstNo = 0) {
        // The last argument is the table name that failure texts carry, as in "変換ＴＢ: UNIQUE
        // constraint failed".
        db::Statement insert(c, "INSERT INTO \"変換ＴＢ\" (\"NO\", \"現在名\") VALUES (?1, ?2)", kTable);
        for (std::size_t i = 0; i < names.size(); ++i)
            insert.bind(1, firstNo + static_cast<std::int64_t>(i)).bind(2, names[i]).run();
    }
    static std::int64_t count(db::Connection& c) {
        db::Statement st(c, "SELECT count(*) FROM \"変換ＴＢ\"");
        // count(*) gives one row even for an empty table, so -1 cannot be mistaken for a real
        // count.
        return st.step() ? *st.integer(0) : -1;
    }

    // SQLite does not enforce the 12 in TEXT(12); the CHECK does, counting characters rather than
    // bytes, and it lets NULL through. The index named 現在名 is on NO and makes it unique; the one
    // on the names is not unique, so a name may repeat.
    static inline const std::string kSchema =
        "CREATE TABLE \"変換ＴＢ\" (\"NO\" INTEGER NOT NULL, \"現在名\" TEXT(12) CHECK (length(\"現在名\") <= 12), "
        "\"変換名\" TEXT(12) CHECK (length(\"変換名\") <= 12));"
        "CREATE UNIQUE INDEX \"現在名\" ON \"変換ＴＢ\" (\"NO\");"
        "CREATE INDEX \"現在名・昇順\" ON \"変換ＴＢ\" (\"現在名\" COLLATE NOCASE)";

    // Must stand before dir_, which is initialized from it.
    support::TempFolder temp_{"test_sqlite"};
    fs::path dir_ = temp_.path();
};

// ---- create and open ----

TEST_F(SqliteTest, CreateRefusesAnExistingFileAndLeavesItAlone) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // create is tried.
    std::ofstream(path()) << "someone's file";
    EXPECT_CONTAINS(errorOf([&] { db::Connection::create(path()); }), "exists already");
    std::ifstream in(path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's file");
}

TEST_F(SqliteTest, OpenRefusesWhatIsNotADatabaseAndNeverCreatesAFile) {
    createConversion(std::vector<std::string>(3000, "X.TIF")); // several pages, so that half the file is a real cut
    const auto whole = fs::file_size(path());
    // Gives a maker that copies the whole database and cuts the copy to size bytes. The size is
    // captured by value because the maker runs after this call has returned.
    auto truncatedTo = [&](std::uintmax_t size) {
        return [=, this](const std::string& p) {
            fs::copy_file(path(), p);
            fs::resize_file(p, size);
        };
    };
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
        // Each case has a file of its own, so one case cannot leave anything for the next.
        const std::string p = path(std::string(c.name) + ".mdb");
        if (c.make)
            c.make(p);
        const std::string e = errorOf([&] { db::Connection::open(p); });
        EXPECT_CONTAINS(e, "OpenDatabase");
        EXPECT_CONTAINS(e, p);
        EXPECT_CONTAINS(e, c.why);
        // A plain SQLite open with the create flag would leave a new file for the missing case;
        // here the name must still be free afterwards, and the unreadable files must still be
        // there.
        EXPECT_EQ(fs::exists(p), c.make != nullptr);
    }
}

// A link at the database's name would take the writes, and the -journal, out of the folder; a
// folder reached through a link is the user's own choice and opens.
TEST_F(SqliteTest, OpenRefusesALinkAtTheNameButNotAFolderReachedThroughALink) {
    fs::create_directory(dir_ / "elsewhere");
    const std::string outside = (dir_ / "elsewhere" / "real.mdb").string();
    // The connection lives for this one statement. With no transaction open, SQLite commits the
    // table by itself.
    db::Connection::create(outside).exec("CREATE TABLE t (x)");
    fs::create_directory(dir_ / "scans");
    // Here the last part of the path is the link, which is the refused case.
    fs::create_symlink(outside, dir_ / "scans" / "＠ＦＤＢ.MDB");
    const std::string viaLink = (dir_ / "scans" / "＠ＦＤＢ.MDB").string();
    EXPECT_CONTAINS(wordsOf([&] { db::Connection::open(viaLink); }), "シンボリックリンクのため開きません");
    EXPECT_CONTAINS(errorOf([&] { db::Connection::open(viaLink); }), "symbolic link");

    // Now the link is a folder on the way, and the last part of the path is a real file. The write
    // and commit show that it is fully usable, not merely opened.
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "through");
    db::Connection c = db::Connection::open((dir_ / "through" / "real.mdb").string());
    db::Transaction t(c);
    c.exec("INSERT INTO t VALUES (1)");
    t.commit();
    EXPECT_FALSE(fs::exists(dir_ / "scans" / "＠ＦＤＢ.MDB-journal"));
}

// ---- the file as other SQLite clients see it ----

TEST_F(SqliteTest, FileIsPlainSqliteThatOtherClientsCanWrite) {
    createConversion();
    Raw raw(path());
    // WAL mode would be stored in the file and carry over to each client that opens it. This
    // client has set no mode, so it sees what the file itself asks for.
    EXPECT_EQ(raw.rows("PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
    // Only the table and its indexes: no bookkeeping tables beside them.
    EXPECT_EQ(raw.rows("SELECT type, name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"table|変換ＴＢ", "index|現在名", "index|現在名・昇順"}));
    // The limits stand in the file's schema, so they bind a client that knows nothing of them. The
    // first row fits; the next has 13 letters against a limit of 12; the third repeats NO 7.
    EXPECT_EQ(raw.exec("INSERT INTO \"変換ＴＢ\" VALUES (7, 'x.tif', NULL)"), SQLITE_OK) << raw.error();
    EXPECT_EQ(raw.exec("INSERT INTO \"変換ＴＢ\" VALUES (8, 'ABCDEFGHIJKLM', NULL)"), SQLITE_CONSTRAINT);
    EXPECT_EQ(raw.exec("INSERT INTO \"変換ＴＢ\" VALUES (7, 'dup.tif', NULL)"), SQLITE_CONSTRAINT);
    EXPECT_EQ(raw.rows("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));

    db::Connection c = db::Connection::open(path());
    const auto cols = c.columns(kTable);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].name, "NO");
    EXPECT_TRUE(cols[0].integer);
    EXPECT_EQ(cols[1].name, "現在名");
    EXPECT_FALSE(cols[1].integer);
    // The size comes from the declared type, TEXT(12).
    EXPECT_EQ(cols[1].size, 12);
    EXPECT_TRUE(c.hasTable("変換ＴＢ"));
    EXPECT_TRUE(c.hasIndex(kTable, kNameIndex));
    EXPECT_FALSE(c.hasIndex(kTable, "ＩＤ名"));
    // Asking for the columns of an unknown table gives an empty list, whereas asking for the order
    // of an index on one throws.
    EXPECT_TRUE(c.columns("ないＴＢ").empty());
    db::Statement st(c, "SELECT \"現在名\" FROM \"変換ＴＢ\"");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "x.tif");
    EXPECT_EQ(fs::exists(path() + "-wal"), false);
}

TEST_F(SqliteTest, TableMadeByAnotherToolIsReadWithItsSizesAndWalkedWithoutCase) {
    {
        Raw raw(path("fildb1.mdb"), SQLITE_OPEN_CREATE);
        // The variations matter: a TEXT without a size, a size with spaces inside the parentheses,
        // INT instead of INTEGER, an index without a collation, and an index on an expression.
        ASSERT_EQ(raw.exec("CREATE TABLE \"ファイル名\"(\"ＩＤ名\" TEXT, \"変更名\" VARCHAR( 5 ), n INT, r REAL);"
                           "CREATE INDEX \"ＩＤ名\" ON \"ファイル名\"(\"ＩＤ名\");"
                           "CREATE INDEX \"式\" ON \"ファイル名\"(lower(\"ＩＤ名\"));"
                           "INSERT INTO \"ファイル名\" VALUES ('b', 'x', 1, 2.0), ('C', NULL, 2, 2.5), "
                           "('a', 'y', 3, NULL);"),
                  SQLITE_OK);
    }
    db::Connection c = db::Connection::open(path("fildb1.mdb"));
    const auto cols = c.columns("ファイル名");
    ASSERT_EQ(cols.size(), 4u);
    // No declared size reads as 0.
    EXPECT_EQ(cols[0].size, 0);
    EXPECT_EQ(cols[1].size, 5);
    EXPECT_TRUE(cols[2].integer);
    const std::string order = c.orderOfIndex("ファイル名", "ＩＤ名");
    // The rowid at the end settles ties, so rows with equal names come in a fixed order.
    EXPECT_EQ(order, "ORDER BY \"ＩＤ名\" COLLATE NOCASE, rowid");
    db::Statement st(c, "SELECT \"ＩＤ名\", \"変更名\", n, r FROM \"ファイル名\" " + order);
    std::vector<std::string> rows;
    // Reads r both as text and as an integer. 2.0 gives "2" and 2; 2.5 gives "2.5" and no integer;
    // NULL gives an empty text and no integer. Byte order would put C ahead of a.
    while (st.step())
        rows.push_back(st.text(0) + "|" + (st.isNull(1) ? "<null>" : st.text(1)) + "|" + st.text(2) + "|" + st.text(3) +
                       "|" + (st.integer(3) ? std::to_string(*st.integer(3)) : "-"));
    // NOCASE although the index has none; a whole real reads as a number, others as their text.
    EXPECT_EQ(rows, (std::vector<std::string>{"a|y|3||-", "b|x|1|2|2", "C|<null>|2|2.5|-"}));
    // This index is on lower(ＩＤ名), so there is no plain column to put in an ORDER BY.
    EXPECT_EQ(wordsOf([&] { c.orderOfIndex("ファイル名", "式"); }),
              "インデックス「式」はこのプログラムでは使えない形式です");
    EXPECT_EQ(wordsOf([&] { c.orderOfIndex("ファイル名", "ない"); }), "インデックス「ない」がありません");
}

TEST_F(SqliteTest, NamesWithQuotesAreQuotedNotSpliced) {
    // Spliced in as it stands, the quote would end the identifier and the rest would run as a DROP
    // of table x, which is created for that purpose.
    const std::string table = "t\"; DROP TABLE x; --", field = "f\"1";
    db::Connection c = db::Connection::create(path());
    c.exec("CREATE TABLE x (y); CREATE TABLE " + db::quoted(table) + " (" + db::quoted(field) + " TEXT(4))");
    c.exec("CREATE INDEX " + db::quoted("i\"x") + " ON " + db::quoted(table) + " (" + db::quoted(field) + ")");
    // The value is bound, not quoted: its apostrophe and dashes arrive as data and are read back
    // unchanged below.
    db::Statement(c, "INSERT INTO " + db::quoted(table) + " VALUES (?1)").bind(1, "AbC'; --").run();
    EXPECT_EQ(c.columns(table).at(0).name, field);
    EXPECT_EQ(c.columns(table).at(0).size, 4);
    EXPECT_TRUE(c.hasIndex(table, "i\"x"));
    // x would be gone if the table name had run as SQL.
    EXPECT_TRUE(c.hasTable("x"));
    db::Statement st(c, "SELECT * FROM " + db::quoted(table) + " " + c.orderOfIndex(table, "i\"x"));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "AbC'; --");
}

// ---- failures ----

TEST_F(SqliteTest, EngineFailuresNameTheTableAndTheFile) {
    createConversion({"A.TIF"});
    db::Connection c = db::Connection::open(path());
    db::Transaction t(c);
    // fill starts at NO 0 again, which createConversion gave to A.TIF.
    const std::string dup = errorOf([&] { fill(c, {"B.TIF"}); }); // NO 0 taken
    EXPECT_CONTAINS(dup, "変換ＴＢ: UNIQUE constraint failed");
    EXPECT_CONTAINS(dup, path());
    EXPECT_CONTAINS(errorOf([&] { db::Statement(c, "SELECT * FROM \"ないＴＢ\""); }), "no such table");
    // SQLite compiles just the first statement of a text and hands back the rest, so without this
    // refusal the second would be dropped unnoticed.
    EXPECT_CONTAINS(errorOf([&] { db::Statement(c, "SELECT 1; SELECT 2"); }), "more than one statement");
    EXPECT_CONTAINS(errorOf([&] { c.exec("CREATE INDEX \"現在名・昇順\" ON \"変換ＴＢ\" (\"現在名\")"); }),
                    "already exists");
    // SQLite does not nest BEGIN.
    EXPECT_CONTAINS(errorOf([&] { db::Transaction again(c); }), "a transaction is open already");
    // The statement that failed leaves the transaction usable.
    fill(c, {"B.TIF"}, 1);
    t.commit();
    // A.TIF and the B.TIF added under NO 1; the B.TIF refused earlier left no row.
    EXPECT_EQ(count(c), 2);
}

// A parameter the engine refuses stops the statement with its words, instead of running it with
// the parameter left NULL.
TEST_F(SqliteTest, RefusedParameterThrowsWithTheEngineWords) {
    createConversion();
    db::Connection c = db::Connection::open(path());
    db::Statement insert(c, "INSERT INTO \"変換ＴＢ\" (\"NO\", \"現在名\") VALUES (?1, ?2)", kTable);
    // Runs one binding that must fail and compares the three things the error carries: the SQLite
    // code, the user's words, and the technical text with table, parameter number, engine message
    // and path.
    auto refused = [&](const std::function<void()>& bind, int code, const std::string& words, const std::string& engine,
                       int parameter) {
        try {
            bind();
            ADD_FAILURE() << "no db::Error for " << engine;
        } catch (const db::Error& e) {
            EXPECT_EQ(e.code(), code) << e.technical();
            EXPECT_EQ(std::string(e.what()), words);
            EXPECT_CONTAINS(e.technical(), "Bind: 変換ＴＢ: parameter " + std::to_string(parameter) + ": " + engine);
            EXPECT_CONTAINS(e.technical(), path());
        }
    };
    // The statement has ?1 and ?2, and SQLite counts parameters from 1, so both 3 and 0 are out of
    // range.
    refused([&] { insert.bind(3, std::int64_t{1}); }, SQLITE_RANGE, "プログラムの内部エラーです",
            "column index out of range", 3);
    refused([&] { insert.bindUncopied(0, "A.TIF"); }, SQLITE_RANGE, "プログラムの内部エラーです",
            "column index out of range", 0);
    // Lowers the longest allowed text on this connection to 8 bytes, so the 12 bytes of
    // ABCDEFGH.TIF are too many without building a huge string.
    sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, 8);
    refused([&] { insert.bind(2, std::string_view("ABCDEFGH.TIF")); }, SQLITE_TOOBIG, "データが大きすぎます",
            "string or blob too big", 2);
    EXPECT_EQ(count(c), 0); // nothing ran
}

// What the user reads: the cause in Japanese words, no English text of the engine or the C library.
TEST_F(SqliteTest, FailuresAreSaidInJapaneseWords) {
    const fs::path locked = dir_ / "locked";
    struct Case {
        const char* name;
        std::function<bool()> arrange; // false: this system cannot make the case
        std::function<void()> act;
        const char* words;
    };
    // Opens, writes and commits in one go. The refusal may come at any of these steps; the case
    // only asks which words reach the user.
    auto writeOnce = [](const std::string& p) {
        db::Connection c = db::Connection::open(p);
        db::Transaction t(c);
        c.exec("CREATE TABLE t (x)");
        t.commit();
    };
    // The connection is closed on return, so the database is complete before a case changes its
    // attributes or mode.
    auto made = [](const fs::path& folder) {
        fs::create_directories(folder);
        db::Connection c = db::Connection::create((folder / "＠ＦＤＢ.MDB").string());
        c.exec("CREATE TABLE u (x)");
        return (folder / "＠ＦＤＢ.MDB").string();
    };
    // Each case sets the scene in arrange and provokes the failure in act. A return of the form
    // "write, true" uses the comma operator: it does the writing, then reports that the scene is
    // set.
    const std::vector<Case> cases = {
        {"exists", [&] { return std::ofstream(path()) << "x", true; }, [&] { db::Connection::create(path()); },
         "同じ名前のファイルが既にあります"},
        {"folder gone", [] { return true; }, [&] { db::Connection::create(path("gone/＠ＦＤＢ.MDB")); },
         "フォルダがありません"},
        {"name too long", [] { return true; }, [&] { db::Connection::create(path(std::string(300, 'a'))); },
         "名前が長すぎます"},
        {"text file", [&] { return std::ofstream(path()) << "NO,現在名\n0,A.TIF\n", true; },
         [&] { db::Connection::open(path()); }, "データベースのファイルではないか、壊れています"},
        {"a folder", [&] { return fs::create_directory(path()); }, [&] { db::Connection::open(path()); },
         "データベースのファイルではなくフォルダです"},
        {"immutable file", [&] { return setImmutable(made(locked), true); },
         [&] { writeOnce((locked / "＠ＦＤＢ.MDB").string()); },
         "データベースのファイルが変更できないように保護されている（変更禁止の属性）ため、書き込めません"},
        {"immutable folder", [&] { return made(locked), setImmutable(locked, true); },
         [&] { writeOnce((locked / "＠ＦＤＢ.MDB").string()); },
         "フォルダが変更できないように保護されている（変更禁止の属性）ため、データベースを変更できません"},
        {"read-only file", [&] { return ::chmod(made(locked).c_str(), 0444) == 0; },
         [&] {
             const support::PlainPermissions plain; // root too
             // ASSERT leaves only this lambda. wordsOf then finds that nothing was thrown and adds
             // a failure of its own.
             ASSERT_TRUE(plain.inForce());
             writeOnce((locked / "＠ＦＤＢ.MDB").string());
         },
         "データベースのファイルが読み取り専用か、書き込む権限がないため、書き込めません"},
        {"a pipe", [&] { return ::mkfifo(path().c_str(), 0644) == 0; }, [&] { db::Connection::open(path()); },
         "データベースのファイルではありません"},
        {"a view where a table should be", [] { return true; },
         [&] {
             createConversion();
             {
                 // The inner block closes the second client before the wrapper opens the file.
                 Raw raw(path());
                 raw.exec("CREATE VIEW \"名前変更記録\" AS SELECT 1 AS x");
             }
             db::Connection c = db::Connection::open(path());
             // A view can be read like a table, but SQLite refuses an INSERT into one that has no
             // trigger for it.
             db::Statement(c, "INSERT INTO \"名前変更記録\" VALUES (1)").run();
         },
         "データベースの表が想定した形ではありません"},
        {"text too long", [] { return true; },
         [&] {
             createConversion();
             db::Connection c = db::Connection::open(path());
             // The table is empty, so this changes no row and passes. The refusal comes from the
             // 13 letters below, one over the limit.
             db::Statement(c, "UPDATE \"変換ＴＢ\" SET \"変換名\" = 'x'").run();
             fill(c, {"ABCDEFGHIJKLM"});
         },
         "値が文字数などフィールドの制限に合いません"},
        {"duplicate key", [] { return true; },
         [&] {
             createConversion({"A.TIF", "B.TIF"});
             db::Connection c = db::Connection::open(path());
             // Numbers 0 and 1 are taken by A.TIF and B.TIF, so starting at 1 collides with B.TIF.
             fill(c, {"C.TIF"}, 1);
         },
         "同じ値のレコードが既にあります"},
        {"no table", [] { return true; },
         [&] {
             createConversion();
             db::Connection::open(path()).orderOfIndex("ないＴＢ", kNameIndex);
         },
         "表「ないＴＢ」がありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.arrange()) {
            std::cout << "skipped: " << c.name << " (cannot be made here: no immutable flag)\n";
            continue;
        }
        // Kept in a variable so that act runs once, although the text is checked twice.
        const std::string words = wordsOf(c.act);
        EXPECT_CONTAINS(words, c.words);
        // Latin letters only inside 「」, where the user's own names stand.
        EXPECT_FALSE(std::regex_search(std::regex_replace(words, std::regex("「[^」]*」"), ""), std::regex("[A-Za-z]")))
            << words;
        // The cases share these names, so each clears up for the next. The immutable flag has to
        // go before the removal, which it would block; where no flag was set the calls change
        // nothing that matters.
        setImmutable(locked / "＠ＦＤＢ.MDB", false);
        setImmutable(locked, false);
        fs::remove_all(locked);
        // By now this may be a file, a folder or a pipe, or nothing at all; remove_all takes each
        // of them.
        fs::remove_all(path());
    }
}

// The folder is not writable for a user who is not its owner: the create says so, in words.
TEST_F(SqliteTest, CreateInAFolderWithoutWritePermissionSaysSo) {
    const fs::path folder = dir_ / "theirs";
    fs::create_directory(folder);
    // Others may pass through the parent folder, so the refusal comes from the missing write
    // permission on the inner folder and not from failing to reach it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Root is not held back by permission bits, so the refusal has to be provoked under another
    // effective user.
    const bool asOther = ::geteuid() == 0;
    if (asOther && ::seteuid(65534) != 0) {
        GTEST_SKIP() << "cannot act as another user here";
    }
    const std::string words = wordsOf([&] { db::Connection::create((folder / "＠ＦＤＢ.MDB").string()); });
    // Back to root before the checks, so that the rest of the test and the removal of the folder
    // do not run as the other user.
    if (asOther) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(words, "フォルダに書き込む権限がありません");
    EXPECT_FALSE(fs::exists(folder / "＠ＦＤＢ.MDB"));
}

// ---- transactions and the second connection ----

TEST_F(SqliteTest, DroppedTransactionRollsBack) {
    createConversion();
    {
        db::Connection c = db::Connection::open(path());
        // Declared after the connection and so destroyed before it: the rollback still has an open
        // connection to run on.
        db::Transaction t(c);
        fill(c, {"A.TIF", "B.TIF"});
        // A.TIF and B.TIF are committed here, and the work after it belongs to a new transaction.
        t.commitAndContinue();
        fill(c, {"C.TIF"}, 2);
        // Creating an index is part of the transaction in SQLite, so it must vanish together with
        // C.TIF.
        c.exec("CREATE INDEX later ON \"変換ＴＢ\" (\"変換名\")");
    }
    db::Connection c = db::Connection::open(path());
    EXPECT_EQ(count(c), 2);
    EXPECT_FALSE(c.hasIndex(kTable, "later"));
}

// After an I/O error or a full disk SQLite may end the transaction by itself; what follows must not
// be written record by record, committed one at a time.
TEST_F(SqliteTest, TransactionEndedByTheEngineRefusesFurtherWrites) {
    createConversion({"A.TIF"});
    db::Connection c = db::Connection::open(path());
    db::Transaction t(c);
    fill(c, {"B.TIF"}, 1);
    // Sent past the wrapper, so the Transaction object has not been told that its transaction is
    // over.
    ASSERT_EQ(sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK); // as the engine would
    // SQLite is back in autocommit here: without the refusal this row would be committed on its
    // own, though B.TIF before it was lost.
    EXPECT_EQ(wordsOf([&] { fill(c, {"C.TIF"}, 2); }), "データベースの処理が前のエラーで打ち切られました");
    EXPECT_EQ(wordsOf([&] { c.exec("DROP TABLE \"変換ＴＢ\""); }), "データベースの処理が前のエラーで打ち切られました");
    EXPECT_EQ(wordsOf([&] { t.commit(); }), "データベースの処理が前のエラーで打ち切られました");
    // Neither B.TIF nor C.TIF is in the file, and the table is still there.
    EXPECT_EQ(Raw(path()).rows("SELECT \"現在名\" FROM \"変換ＴＢ\""), std::vector<std::string>{"A.TIF"});
}

TEST_F(SqliteTest, ConnectionMovedKeepsItsTransactionAndStatements) {
    // The connection is declared first so that, if the test ends early, the transaction is
    // destroyed before it.
    std::optional<db::Connection> held;
    std::optional<db::Transaction> work;
    {
        db::Connection c = db::Connection::create(path());
        db::Transaction t(c);
        c.exec(kSchema);
        // The connection moves while its transaction is open and t still belongs to it; the
        // transaction moves after it. Both must find the same database afterwards.
        held.emplace(std::move(c));
        work.emplace(std::move(t));
    }
    // The emptied c and t were destroyed at the end of the block. Had either closed the database
    // or rolled back, the table made there would be gone.
    fill(*held, {"A.TIF"});
    work->commit();
    // Transaction first, then connection, the reverse of how they were made.
    work.reset();
    held.reset();
    db::Connection c = db::Connection::open(path());
    EXPECT_EQ(count(c), 1);
}

TEST_F(SqliteTest, CommitsWhileTheGridConnectionIsOpen) {
    createConversion({"A.TIF"});
    Raw grid(path());
    db::Connection c = db::Connection::open(path());
    db::Transaction t(c);
    // The grid can read while the command's transaction is open. Its statement is finalized inside
    // rows, so no shared lock is left to stand in the way of the commit.
    EXPECT_EQ(grid.rows("SELECT * FROM \"変換ＴＢ\""), std::vector<std::string>{"0|A.TIF|<null>"});
    db::Statement(c, "UPDATE \"変換ＴＢ\" SET \"変換名\" = 'AA_00000.TIF'").run();
    EXPECT_EQ(grid.rows("SELECT \"変換名\" FROM \"変換ＴＢ\""),
              std::vector<std::string>{"<null>"}); // not committed yet
    // Any wait on the grid's lock would pass through the busy handler: none may.
    int busyCalls = 0;
    // SQLite keeps one busy handler per connection, so this replaces any timeout set before.
    // Returning 0 means no retry: a lock met in the commit would both be counted and fail it.
    sqlite3_busy_handler(
        c.handle(),
        [](void* calls, int) {
            ++*static_cast<int*>(calls);
            return 0;
        },
        &busyCalls);
    t.commit();
    EXPECT_EQ(busyCalls, 0);
    // Setting a timeout removes the counting handler, which points at a local variable.
    sqlite3_busy_timeout(c.handle(), 5000);
    EXPECT_EQ(grid.rows("SELECT \"変換名\" FROM \"変換ＴＢ\""), std::vector<std::string>{"AA_00000.TIF"});
    // The grid's own edit, in autocommit, once the command has released the file.
    ASSERT_EQ(grid.exec("UPDATE \"変換ＴＢ\" SET \"変換名\" = 'Z.TIF'"), SQLITE_OK) << grid.error();
    // The same connection must see what the grid wrote after the commit, not a remembered value.
    db::Statement st(c, "SELECT \"変換名\" FROM \"変換ＴＢ\"");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "Z.TIF");
}

// ---- scale ----

// The work SQLite does for a statement run, counted as virtual machine steps and summed over every
// run on the connection, with the number of commits.
struct WorkCount {
    std::uint64_t vmSteps = 0, commits = 0;

    // Hands SQLite a pointer to this object, so it must stay where it is; that is why copying is
    // deleted. A connection has one trace callback, so two counters on it at a time would not both
    // count.
    explicit WorkCount(sqlite3* h) : h_(h) {
        sqlite3_trace_v2(
            h, SQLITE_TRACE_PROFILE | SQLITE_TRACE_STMT,
            [](unsigned type, void* self, void* stmt, void*) {
                auto* w = static_cast<WorkCount*>(self);
                auto* s = static_cast<sqlite3_stmt*>(stmt);
                // PROFILE arrives when a run ends; reading the step counter with 1 also resets it,
                // so a statement run again is not counted twice. STMT arrives when a run starts,
                // and there the SQL text shows whether it is a COMMIT.
                if (type == SQLITE_TRACE_PROFILE)
                    w->vmSteps += static_cast<std::uint64_t>(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1));
                else if (const char* sql = sqlite3_sql(s); sql && std::string_view(sql).starts_with("COMMIT"))
                    ++w->commits;
                return 0;
            },
            this);
    }
    // Turns the trace off. The connection must still be open, so the counter is declared after it.
    ~WorkCount() { sqlite3_trace_v2(h_, 0, nullptr, nullptr); }
    WorkCount(const WorkCount&) = delete;
    WorkCount& operator=(const WorkCount&) = delete;

private:
    sqlite3* h_;
};

// Bounds on counted work, not on time: a per-row commit or schema query, or a read that sorts or
// scans per record, multiplies the steps; a slow or loaded machine does not.
TEST_F(SqliteTest, HundredThousandRecordsFillAndReadInNameOrderInLinearWork) {
    constexpr int n = 100000;
    // Adding 1000000 keeps the number at seven digits, so text order equals number order:
    // F1000000.tif up to F1099999.tif. Each name has 12 characters, just what the CHECK allows.
    auto name = [](int i) { return "F" + std::to_string(1000000 + i) + ".tif"; };
    db::Connection c = db::Connection::create(path());
    {
        WorkCount fill(c.handle());
        db::Transaction t(c);
        c.exec(kSchema);
        db::Statement insert(c, "INSERT INTO \"変換ＴＢ\" (\"NO\", \"現在名\") VALUES (?1, ?2)");
        // Filled from the last name to the first, so insertion order is the reverse of name order
        // and a read that ignored the index order would be noticed.
        for (int i = n - 1; i >= 0; --i)
            insert.bind(1, i).bind(2, name(i)).run();
        t.commit();
        EXPECT_LE(fill.commits, 1u);
        // 200 steps a record, 20 million in all.
        EXPECT_LT(fill.vmSteps, 200ull * n);
    }
    WorkCount walk(c.handle());
    db::Statement st(c, "SELECT \"NO\", \"現在名\" FROM \"変換ＴＢ\" " + c.orderOfIndex(kTable, kNameIndex));
    int visited = 0;
    // Counts a row only if it is the next one expected. A row out of place leaves the count
    // behind, so reaching n shows that all records came in order.
    while (st.step())
        visited += st.text(1) == name(visited) && st.integer(0) == visited;
    EXPECT_EQ(visited, n);
    EXPECT_LT(walk.vmSteps, 400ull * n);
    // Reading must not open and commit transactions of its own.
    EXPECT_EQ(walk.commits, 0u);
}

TEST(CharacterCount, CountsCodePointsNotBytes) {
    // Four full-width characters of three bytes each and four ASCII ones: 16 bytes, but 8
    // characters.
    EXPECT_EQ(db::characterCount("＠ＦＤＢ.MDB"), 8u);
    EXPECT_EQ(db::characterCount(""), 0u);
    EXPECT_EQ(db::characterCount("ABCDEFGHIJKL"), 12u);
}

} // namespace
