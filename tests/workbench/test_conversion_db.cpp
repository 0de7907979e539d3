// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion database commands (create and fill, name index, clear, make names), checked in
// the file with plain SQLite as any other tool would see it.

#include "workbench/conversion_db.h"

#include "platform/ask.h"
#include "platform/progress.h"
#include "support/answers.h"
#include "support/snapshot.h"
#include "support/sqlite_peek.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tifnamer;
namespace fs = std::filesystem;

namespace {

using support::readFile;

class ConversionDb : public testing::Test {
protected:
    // Creates the file in the test's folder or replaces what it held. The stream is a temporary,
    // closed at the end of the statement, so the content is on disk before a command lists the
    // folder.
    void touch(const std::string& name, const std::string& content = "x") {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    fs::path db() const { return dir_ / kDatabaseFile; }
    // Each row comes back as one string, its columns joined by "|" and a null written as NULL, so
    // "0|A.TIF|NULL" is a record whose converted name has not been made. Sorting by NO keeps the
    // result independent of the order the rows are stored in.
    std::vector<std::string> records() const {
        return support::peek(db(), "SELECT NO, 現在名, 変換名 FROM 変換ＴＢ ORDER BY NO");
    }
    std::string folder() const { return dir_.string(); }
    // Brings the folder to the point where names can be made: files, then table, then name index,
    // since the index is refused without a database. A failed ASSERT here leaves only this helper,
    // and the calling test goes on.
    void ready(std::initializer_list<const char*> names) {
        for (const char* n : names)
            touch(n);
        // Takes the creation message and ends with this helper, so a test that sets up its own
        // Answers afterwards counts only the boxes of the commands it runs itself.
        support::Answers script;
        ASSERT_TRUE(createConversionDatabase(folder()).done);
        ASSERT_TRUE(buildNameIndex(folder()).done);
    }
    support::TempFolder temp_{"tifnamer-db"};
    // Initialised from temp_, so it has to be declared after it.
    fs::path dir_ = temp_.path();
};

TEST_F(ConversionDb, CreateRecordsTheTifFilesInNameOrderAsListed) {
    // Three of these seven count. The others each miss by one thing: a longer extension, another
    // extension, a leading dot, and "tif" with no dot at all.
    for (const char* n : {"c.TIF", "B.tif", "A.TIF", "d.tiff", "e.txt", ".hidden.tif", "tif"})
        touch(n);
    // The folder and the link bear names that would pass, so they show that the kind of entry is
    // looked at as well as its name.
    fs::create_directory(dir_ / "folder.tif");
    fs::create_symlink(dir_ / "A.TIF", dir_ / "link.tif");
    support::Answers script;
    ASSERT_TRUE(createConversionDatabase(folder()).done);
    // An ASSERT, because the lines below index into the list and must not run when it is empty.
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].text, "新規データベース作成です。正常に実行できます。");
    EXPECT_EQ(script.shown()[0].code(), 64);
    EXPECT_EQ(script.shown()[0].title, "KYP tools (1)");
    EXPECT_EQ(records(), (std::vector<std::string>{"0|A.TIF|NULL", "1|B.tif|NULL", "2|c.TIF|NULL"}));
}

// The name index's order (letters folded, the shorter first) with exact bytes breaking ties.
TEST_F(ConversionDb, CreateSortsAsTheNameIndexThenByBytes) {
    // Past their first 16 bytes too: six kana are 18.
    for (const char* n : {"ab.TIF", "\xC3\xA9.tif", "a_.TIF", "Ab.tif", "a.tif.tif", "Z.TIF", "a.tif", "AB.TIF",
                          "A.TIF", "ああああああb.tif", "ああああああA.tif", "ああああああa.tif", "ああああああ.tif"})
        touch(n);
    support::Answers script;
    ASSERT_TRUE(createConversionDatabase(folder()).done);
    // Letters are compared as lower case, which puts "a_" before "ab": "_" is 0x5F and "b" is
    // 0x62, while "B" would be 0x42. "A.TIF" and "a.tif" are then equal and the bytes decide, 0x41
    // before 0x61. "a.tif.tif" follows as the longer name. Beyond ASCII the bytes rule, so C3 A9
    // comes before the kana, which start with E3.
    EXPECT_EQ(records(),
              (std::vector<std::string>{"0|A.TIF|NULL", "1|a.tif|NULL", "2|a.tif.tif|NULL", "3|a_.TIF|NULL",
                                        "4|AB.TIF|NULL", "5|Ab.tif|NULL", "6|ab.TIF|NULL", "7|Z.TIF|NULL",
                                        "8|\xC3\xA9.tif|NULL", "9|ああああああ.tif|NULL", "10|ああああああA.tif|NULL",
                                        "11|ああああああa.tif|NULL", "12|ああああああb.tif|NULL"}));
}

TEST_F(ConversionDb, SchemaIsWhatAnyOtherSqliteToolSees) {
    ready({"A.TIF"});
    EXPECT_EQ(support::peek(db(), "SELECT name, type, \"notnull\" FROM pragma_table_info('変換ＴＢ')"),
              (std::vector<std::string>{"NO|INTEGER|1", "現在名|TEXT(12)|0", "変換名|TEXT(12)|0"}));
    // The index called 現在名 covers the column NO, not the column of the same name; the index on the
    // names is 現在名・昇順. The filter key = 1 drops the rowid that SQLite lists at the end of every
    // such index.
    EXPECT_EQ(support::peek(db(),
                            "SELECT il.name, il.\"unique\", ii.name, ii.coll FROM pragma_index_list('変換ＴＢ') il, "
                            "pragma_index_xinfo(il.name) ii WHERE ii.key = 1 ORDER BY il.name"),
              (std::vector<std::string>{"現在名|1|NO|BINARY", "現在名・昇順|0|現在名|NOCASE"}));
    // Another client can still write the table.
    EXPECT_EQ(support::poke(db(), "UPDATE 変換ＴＢ SET 変換名 = 'X.TIF'"), "");
    // Thirteen characters. SQLite does not enforce the 12 in TEXT(12), so the refusal shows that
    // the file itself carries the limit and holds other programs to it.
    EXPECT_NE(support::poke(db(), "UPDATE 変換ＴＢ SET 変換名 = '1234567890123'"), "");
}

TEST_F(ConversionDb, EmptyFolderGivesEmptyTableAfterTheMessage) {
    support::Answers script;
    ASSERT_TRUE(createConversionDatabase(folder()).done);
    EXPECT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(fs::exists(db()));
}

TEST_F(ConversionDb, CreateNeverTouchesAnExistingFile) {
    // The content is no database at all, so even opening it as one and writing to it would show up
    // in the comparison at the end.
    touch(kDatabaseFile, "someone else's database");
    touch("A.TIF");
    support::Answers script;
    const CommandResult r = createConversionDatabase(folder());
    EXPECT_FALSE(r.done);
    EXPECT_TRUE(script.shown().empty()); // handed back for the window to say
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].text.find("既にあります"), std::string::npos);
    EXPECT_EQ(r.messages[0].title, "KYP tools (1)");
    EXPECT_EQ(readFile(db()), "someone else's database");
}

TEST_F(ConversionDb, NameLongerThanTheFieldCreatesNoDatabase) {
    touch("A.TIF");
    // Nine letters and the four of ".TIF" make 13, one more than the field takes.
    touch("ABCDEFGHI.TIF");          // 13 characters
    // Nine characters and ".tif" make 13 as well, but 31 bytes in UTF-8. Its counterpart with 12
    // characters and 28 bytes is accepted in TwelveCharacterNamesFit, so a limit counted in bytes
    // would fail there.
    touch("見積書第一号の写し.tif"); // 13 characters, counted as characters
    support::Answers script;
    const CommandResult r = createConversionDatabase(folder());
    EXPECT_FALSE(r.done);
    ASSERT_EQ(script.shown().size(), 1u); // the creation message comes before the folder is listed
    EXPECT_EQ(script.shown()[0].text, "新規データベース作成です。正常に実行できます。");
    ASSERT_EQ(r.messages.size(), 1u);
    // Both names that are too long must be in the one message, so the check may not stop at the
    // first it finds.
    EXPECT_NE(r.messages[0].text.find("ABCDEFGHI.TIF"), std::string::npos);
    EXPECT_NE(r.messages[0].text.find("見積書第一号の写し.tif"), std::string::npos);
    EXPECT_NE(r.messages[0].text.find("変換データベースは作成していません。"), std::string::npos);
    EXPECT_FALSE(fs::exists(db()));
    // The three scans and nothing else: SQLite puts its journal beside the database, and a
    // creation given up midway could leave one behind.
    EXPECT_EQ(support::snapshot(dir_).size(), 3u); // no journal or half-made file beside the scans
}

// The folder is listed after the creation message: a scan that arrives while it is open is
// recorded, one removed meanwhile is not.
TEST_F(ConversionDb, FolderIsListedAfterTheCreationMessage) {
    touch("A.TIF");
    touch("C.TIF");
    support::Answers script;
    // Runs while the creation message is up, which is the only moment at which the folder changes.
    // A listing taken earlier would give A and C instead of A and B.
    script.onShow([&](const sys::Question&) {
        touch("B.TIF");
        fs::remove(dir_ / "C.TIF");
    });
    ASSERT_TRUE(createConversionDatabase(folder()).done);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(records(), (std::vector<std::string>{"0|A.TIF|NULL", "1|B.TIF|NULL"}));
}

// A Shift JIS name from an old archive: refused for what it is, named as a file manager shows it.
TEST_F(ConversionDb, NameNotUtf8IsRefusedForWhatItIs) {
    touch("A.TIF");
    // 0x8C is a continuation byte in UTF-8 and cannot begin a character, so the name is invalid
    // from its first byte on.
    touch("\x8c\xa9\x90\xcf.TIF"); // 見積 in Shift JIS: 8 bytes, well within 12 characters
    support::Answers script;
    const CommandResult r = createConversionDatabase(folder());
    EXPECT_FALSE(r.done);
    ASSERT_EQ(script.shown().size(), 1u); // the creation message comes before the folder is listed
    ASSERT_EQ(r.messages.size(), 1u);
    const std::string& t = r.messages[0].text;
    EXPECT_NE(t.find("名前の文字コードが UTF-8 ではない"), std::string::npos) << t;
    EXPECT_NE(t.find("\x8c\xa9\x90\xcf.TIF"), std::string::npos) << t;
    // The complaint about length must be absent: a name that cannot be decoded has no character
    // count to hold against the limit.
    EXPECT_EQ(t.find("文字を超える"), std::string::npos) << t;
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(ConversionDb, TwelveCharacterNamesFit) {
    touch("ABCDEFGH.TIF");
    touch("見積書第一号写し.tif");
    support::Answers script;
    ASSERT_TRUE(createConversionDatabase(folder()).done);
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(ConversionDb, IndexOnlyOnceAndOnlyOverADatabase) {
    {
        // The block ends this script before ready() below sets up its own. All three commands run
        // while the list is built, before the first result is checked.
        support::Answers script;
        for (const CommandResult& r : {buildNameIndex(folder()), clearConvertedNames(folder()),
                                       makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"})}) {
            EXPECT_FALSE(r.done);
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].text.find("がありません。"), std::string::npos) << r.messages[0].text;
        }
        EXPECT_TRUE(script.shown().empty());
        EXPECT_FALSE(fs::exists(db())); // no empty database as a side effect
    }
    // This already builds the index once, so the call below is the second one and is refused over
    // a database that is otherwise in order.
    ready({"A.TIF"});
    support::Answers script;
    const CommandResult r = buildNameIndex(folder());
    EXPECT_FALSE(r.done);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].text.find("既にインデックス"), std::string::npos);
}

TEST_F(ConversionDb, CommandsThatWalkTheNameIndexNeedIt) {
    touch("A.TIF");
    support::Answers script;
    ASSERT_TRUE(createConversionDatabase(folder()).done);
    EXPECT_EQ(clearConvertedNames(folder()).messages.size(), 1u);
    const CommandResult r = makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"});
    EXPECT_FALSE(r.done);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].text.find("現在名・昇順"), std::string::npos);
    // Still NULL: the refused clear wrote no space and the refused naming wrote no name.
    EXPECT_EQ(records(), (std::vector<std::string>{"0|A.TIF|NULL"}));
}

TEST_F(ConversionDb, MakeNamesFollowsTheNameIndexNotTheNumbers) {
    ready({"b.tif", "A9.TIF", "A10.TIF", "B1.TIF"});
    support::Answers script;
    const CommandResult r = makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"});
    EXPECT_EQ(r.named, 4u);
    EXPECT_TRUE(r.messages.empty());
    // Names are compared character by character, not as numbers: A10 comes before A9 because "1"
    // sorts before "9", and b.tif comes before B1.TIF because "." sorts before "1", whatever the
    // letter case.
    EXPECT_EQ(support::peek(db(), "SELECT 現在名, 変換名 FROM 変換ＴＢ ORDER BY 変換名"),
              (std::vector<std::string>{"A10.TIF|AA_00000.TIF", "A9.TIF|AA_00001.TIF", "b.tif|AA_00002.TIF",
                                        "B1.TIF|AA_00003.TIF"}));
}

TEST_F(ConversionDb, OverflowKeepsTheNamesMadeAndCountsThem) {
    ready({"P1.TIF", "P2.TIF", "P3.TIF", "P4.TIF"});
    support::Answers script;
    // Starts at 98 with two digits, so P1 gets 98 and P2 gets 99. P3 would need 100, which has
    // three digits, and the pass ends there.
    const CommandResult r = makeConvertedNames(folder(), {"AA", "98", "2", "3", "5"});
    // An overflow counts as done, unlike a refusal: the names made before it are kept, and named
    // says how many there are.
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.named, 2u);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text, "     100=>桁あふれです。中止します。");
    EXPECT_EQ(r.messages[0].title, "KYP tools (2)");
    EXPECT_EQ(r.messages[0].icon, sys::Icon::Information);
    EXPECT_EQ(records(),
              (std::vector<std::string>{"0|P1.TIF|AA_98.TIF", "1|P2.TIF|AA_99.TIF", "2|P3.TIF|NULL", "3|P4.TIF|NULL"}));
}

TEST_F(ConversionDb, PatternThatIsNoNumberChangesNoName) {
    ready({"P1.TIF"});
    {
        // A first, valid run gives the record a name, so that the refused run below has something
        // it could have damaged.
        support::Answers script;
        ASSERT_EQ(makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"}).named, 1u);
    }
    support::Answers script;
    const CommandResult r = makeConvertedNames(folder(), {"AA", "0", "5", "x", "8"});
    EXPECT_FALSE(r.done);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].text.find("変換名は変更していません"), std::string::npos);
    EXPECT_EQ(records(), (std::vector<std::string>{"0|P1.TIF|AA_00000.TIF"}));
}

TEST_F(ConversionDb, EmptyTableIsRefusedByMakeNames) {
    // No files, but the table and its index exist, so the refusal can only be about the missing
    // records and not about a missing database or index.
    ready({});
    support::Answers script;
    const CommandResult r = makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"});
    EXPECT_FALSE(r.done);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].text.find("レコードがありません"), std::string::npos);
}

TEST_F(ConversionDb, ClearWritesOneSpaceIntoEveryName) {
    ready({"A.TIF", "B.TIF"});
    support::Answers script;
    ASSERT_TRUE(makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"}).done);
    const CommandResult r = clearConvertedNames(folder());
    ASSERT_TRUE(r.done);
    EXPECT_TRUE(r.messages.empty());
    // The last column holds a single space, not NULL, so a cleared record can be told from one
    // that was never named.
    EXPECT_EQ(records(), (std::vector<std::string>{"0|A.TIF| ", "1|B.TIF| "}));
    EXPECT_TRUE(script.shown().empty());
}

// A table another tool edited: rowids far apart and not in name order, names given by the name
// index all the same; past the overflow a record keeps the name it had.
TEST_F(ConversionDb, MakeNamesInATableEditedElsewhere) {
    ready({});
    // By rowid the order would be b, C, D, A, and by NO it would be D, b, A, C. The name index
    // gives A, b, C, D: A gets 97, b gets 98 and C gets 99, while D would need 100 and keeps
    // 'old'.
    ASSERT_EQ(support::poke(db(), "INSERT INTO \"変換ＴＢ\" (rowid, \"NO\", \"現在名\", \"変換名\") VALUES "
                                  "(900, 0, 'D.TIF', 'old'), (5, 1, 'b.tif', NULL), (70000, 2, 'A.TIF', NULL), "
                                  "(6, 3, 'C.TIF', NULL)"),
              "");
    support::Answers script;
    const CommandResult r = makeConvertedNames(folder(), {"AA", "97", "2", "3", "5"});
    EXPECT_EQ(r.named, 3u);
    ASSERT_EQ(r.messages.size(), 1u); // the overflow
    EXPECT_EQ(records(),
              (std::vector<std::string>{"0|D.TIF|old", "1|b.tif|AA_98.TIF", "2|A.TIF|AA_97.TIF", "3|C.TIF|AA_99.TIF"}));
}

// One statement records every file, one names every record: as many statements run for three
// hundred files as for three.
TEST_F(ConversionDb, CreateAndMakeNamesRunTheSameStatementsForAnyCount) {
    // Gives the number of statements started by the creation and by the naming. The scans of an
    // earlier call stay in the folder and only the database is removed, so the calls must go from
    // the smaller count to the larger: after 300 files, a call for 3 would still find 300.
    auto runsFor = [this](int count) {
        fs::remove(db());
        // Counting from 1000 keeps every name at four digits, so the order of the names is the
        // order of the numbers.
        for (int i = 0; i < count; ++i)
            touch("S" + std::to_string(1000 + i) + ".TIF");
        support::Answers script;
        // runsStarted is a running total, so each command is measured as the difference around it.
        // The index build falls between two readings and is left out of both results.
        const std::uint64_t start = db::Statement::runsStarted();
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this lambda
        // has to return a pair.
        EXPECT_TRUE(createConversionDatabase(folder()).done);
        const std::uint64_t created = db::Statement::runsStarted();
        EXPECT_TRUE(buildNameIndex(folder()).done);
        const std::uint64_t indexed = db::Statement::runsStarted();
        EXPECT_EQ(makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"}).named, static_cast<std::size_t>(count));
        return std::pair(created - start, db::Statement::runsStarted() - indexed);
    };
    const auto few = runsFor(3);
    EXPECT_EQ(runsFor(300), few);
    EXPECT_EQ(support::peek(db(), "SELECT count(*), min(NO), max(NO) FROM 変換ＴＢ WHERE 現在名 LIKE 'S%'"),
              (std::vector<std::string>{"300|0|299"}));
    // The last of the 300 files, S1299.TIF, has NO 299 and must also get number 299, which shows
    // that the single statement hands out its numbers in index order up to the end.
    EXPECT_EQ(support::peek(db(), "SELECT NO FROM 変換ＴＢ WHERE 変換名 = 'AA_00299.TIF' AND 現在名 = 'S1299.TIF'"),
              (std::vector<std::string>{"299"}));
}

// A name longer than the field (here one another tool declared shorter) is refused whole, never
// cut, and no record is named.
TEST_F(ConversionDb, MadeNameLongerThanTheFieldIsRefusedAndNothingWritten) {
    // The table is written by hand with room for 10 characters and no CHECK. SQLite would store
    // the 12 characters of AA_00000.TIF without complaint, so the refusal has to come from the
    // command reading the declared length.
    ASSERT_EQ(support::poke(
                  db(), "CREATE TABLE \"変換ＴＢ\" (\"NO\" INTEGER NOT NULL, \"現在名\" TEXT(12), \"変換名\" TEXT(10));"
                        "CREATE INDEX \"現在名・昇順\" ON \"変換ＴＢ\" (\"現在名\" COLLATE NOCASE);"
                        "INSERT INTO \"変換ＴＢ\" (\"NO\", \"現在名\") VALUES (0, 'A.TIF'), (1, 'B.TIF');"),
              "");
    support::Answers script;
    const CommandResult r = makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"});
    EXPECT_FALSE(r.done);
    ASSERT_EQ(r.messages.size(), 1u);
    const sys::Message& m = r.messages[0];
    EXPECT_NE(m.text.find("「AA_00000.TIF」は 12 文字で、フィールド「変換名」に入りません（10 文字まで）"),
              std::string::npos)
        << m.text;
    EXPECT_NE(m.text.find("変換名は変更していません"), std::string::npos);
    // The engine's own words go with it, for the log.
    EXPECT_NE(m.technical.find("longer than the field"), std::string::npos) << m.technical;
    // The log text also names the database file, so an entry can be traced to its folder.
    EXPECT_NE(m.technical.find(db().string()), std::string::npos) << m.technical;
    EXPECT_EQ(records(), (std::vector<std::string>{"0|A.TIF|NULL", "1|B.TIF|NULL"}));
}

// A file made by the earlier versions, with their bookkeeping tables beside the table, still
// takes every command, and those tables are left as they were.
TEST_F(ConversionDb, FileOfTheEarlierVersionsStillWorks) {
    touch("A.TIF");
    touch("b.tif");
    // There is an index on NO but none on the names, so buildNameIndex below has work to do and is
    // not refused as a second run.
    ASSERT_EQ(support::poke(db(), "CREATE TABLE \"MSysLocale\" (\"Locale\" TEXT);"
                                  "INSERT INTO \"MSysLocale\" (\"Locale\") VALUES (';LANGID=0x0409;CP=1252;COUNTRY=0');"
                                  "CREATE TABLE \"変換ＴＢ\" (\"NO\" INTEGER NOT NULL, "
                                  "\"現在名\" TEXT(12) CHECK (length(\"現在名\") <= 12), "
                                  "\"変換名\" TEXT(12) CHECK (length(\"変換名\") <= 12));"
                                  "CREATE UNIQUE INDEX \"現在名\" ON \"変換ＴＢ\" (\"NO\");"
                                  "CREATE TABLE \"MSysIndexes\" (\"Table\" TEXT NOT NULL, \"Index\" TEXT NOT NULL, "
                                  "\"Primary\" INTEGER NOT NULL);"
                                  "INSERT INTO \"MSysIndexes\" VALUES ('変換ＴＢ', '現在名', 1);"
                                  "INSERT INTO \"変換ＴＢ\" (\"NO\", \"現在名\") VALUES (0, 'A.TIF'), (1, 'b.tif');"),
              "");
    support::Answers script;
    ASSERT_TRUE(buildNameIndex(folder()).done);
    EXPECT_EQ(makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"}).named, 2u);
    EXPECT_EQ(records(), (std::vector<std::string>{"0|A.TIF|AA_00000.TIF", "1|b.tif|AA_00001.TIF"}));
    ASSERT_TRUE(clearConvertedNames(folder()).done);
    EXPECT_EQ(records(), (std::vector<std::string>{"0|A.TIF| ", "1|b.tif| "}));
    EXPECT_TRUE(script.shown().empty());
    // Still the one row: the name index built above is not entered in this table.
    EXPECT_EQ(support::peek(db(), "SELECT * FROM MSysIndexes"), (std::vector<std::string>{"変換ＴＢ|現在名|1"}));
    EXPECT_EQ(support::peek(db(), "SELECT * FROM MSysLocale"),
              (std::vector<std::string>{";LANGID=0x0409;CP=1252;COUNTRY=0"}));
    // SQLite checks here, among other things, that each index agrees with its table, so entries
    // left stale by naming or clearing would give something other than "ok".
    EXPECT_EQ(support::peek(db(), "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
}

} // namespace
