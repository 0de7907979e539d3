// SPDX-License-Identifier: GPL-3.0-or-later
// namebook's two database commands without a window: the empty-table message, deleting every
// record in one transaction, the listing in the index's order, and the missing file, table and
// index. The commands show no box themselves: the tests read the messages of their outcomes. Each
// test has a fresh folder with its own fildb1.mdb.

#include "platform/ask.h"
#include "platform/progress.h"
#include "support/answers.h"
#include "support/sqlite_peek.h"
#include "support/temp_folder.h"
#include "viewer/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace namebook;

namespace {

using Record = std::pair<std::optional<std::string>, std::optional<std::string>>;

// What make() puts on the disk before a command runs. Full and NoIndex hold the table and take
// records; the other three have no such table, so records given with them are ignored.
enum class Kind { Full, NoIndex, NoTable, NoFile, NotADatabase };

// SQLite does not enforce the 50 in TEXT(50), so longer values would be stored whole.
const char* kSchema = R"(CREATE TABLE "ファイル名"("ＩＤ名" TEXT(50), "変更名" TEXT(50));)";
// The index has the same name as its column. NOCASE gives the order the listing test expects; it
// folds only the ASCII letters.
const char* kIndex = R"(CREATE INDEX "ＩＤ名" ON "ファイル名"("ＩＤ名" COLLATE NOCASE);)";

// Comparing whole files also catches changes that a query would not show. A file that cannot be
// opened reads as "", so a caller that cares must check that it exists.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class NameDb : public ::testing::Test {
protected:
    // Runs one statement per call: passing params picks the poke that prepares its text once, and
    // SQLite then compiles only the first statement. A failed ASSERT leaves this function, not the
    // test that called it.
    void exec(const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) {
        ASSERT_EQ(support::poke(path_, sql, params), "");
    }

    void make(Kind kind, const std::vector<Record>& records = {}) {
        if (kind == Kind::NoFile)
            return;
        // The file is there but lacks SQLite's header, so a command gets past the check for a
        // missing file and fails on the content.
        if (kind == Kind::NotADatabase) {
            std::ofstream(path_, std::ios::binary) << "Standard Jet DB, not SQLite";
            return;
        }
        if (kind == Kind::NoTable) {
            // A sound database with the same columns under another table name, so the table's name
            // is all that is missing.
            exec(R"(CREATE TABLE "ほかの表"("ＩＤ名" TEXT(50), "変更名" TEXT(50)))");
            return;
        }
        exec(kSchema);
        if (kind == Kind::Full)
            exec(kIndex);
        // The order given here becomes the rowid order that records() reads back.
        for (const auto& [id, changed] : records)
            exec(R"(INSERT INTO "ファイル名" VALUES (?1, ?2))", {id, changed});
    }

    // The records in stored order as another client sees them, "id|changed", Null as "<Null>".
    std::vector<std::string> records() const {
        // Without ifnull one Null would turn the whole joined text into Null. A failed query comes
        // back as a row with the error, so an empty result does mean an empty table.
        return support::peek(path_, R"(SELECT ifnull("ＩＤ名", '<Null>') || '|' || ifnull("変更名", '<Null>')
                                       FROM "ファイル名" ORDER BY rowid)");
    }

    // The order of these three members matters: each is initialised from the one before it.
    support::TempFolder temp_{"namebook"};
    fs::path dir_ = temp_.path();
    std::string path_ = databasePath(dir_.string());
};

// One signature for both commands, so that the same parameterised tests can run either; the delete
// ignores the stream.
struct Command {
    const char* name;
    std::function<Outcome(const std::string&, std::ostream&)> run;
};
void PrintTo(const Command& c, std::ostream* os) {
    *os << c.name;
}
const Command kDelete{"delete", [](const std::string& p, std::ostream&) { return deleteAllRecords(p); }};
const Command kListing{"listing", [](const std::string& p, std::ostream& t) { return debugListing(p, t); }};

// The ASSERT guards the index into messages, but on failure it returns only from this helper and
// the calling test goes on.
void expectNoData(const Outcome& outcome) {
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_EQ(outcome.messages[0].text, "データがありません。");
    EXPECT_EQ(outcome.messages[0].icon, sys::Icon::Information);
    EXPECT_EQ(outcome.messages[0].title, "KYP tools (1)");
    EXPECT_EQ(outcome.messages[0].technical, "");
}

class EachCommand : public NameDb, public ::testing::WithParamInterface<Command> {};

TEST_P(EachCommand, EmptyTableShowsTheMessageOnceAndChangesNothing) {
    make(Kind::Full);
    const std::string before = readBytes(path_);
    // Set up before the command runs, so that a box shown by the command itself would be recorded
    // here.
    support::Answers script;
    std::ostringstream trace;
    const Outcome outcome = GetParam().run(path_, trace);
    EXPECT_EQ(outcome.records, 0u);
    expectNoData(outcome);
    EXPECT_TRUE(script.shown().empty()); // the window says it
    EXPECT_EQ(trace.str(), "");
    EXPECT_EQ(readBytes(path_), before);
}

// GoogleTest puts these names into the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, EachCommand, ::testing::Values(kDelete, kListing),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(NameDb, DeleteAllEmptiesTheTableAtOnceWithoutAMessage) {
    // A Null in either column must not keep a record from being counted or deleted.
    make(Kind::Full, {{"b", "x"}, {"A", std::nullopt}, {std::nullopt, "y"}});
    const Outcome outcome = deleteAllRecords(path_);
    EXPECT_EQ(outcome.records, 3u);
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_TRUE(records().empty());

    const Outcome again = deleteAllRecords(path_); // pressed again
    EXPECT_EQ(again.records, 0u);
    expectNoData(again);
}

// A record the engine refuses to delete part way through: no record at all is deleted. The box
// says it in the program's words; the engine's own, with the operation and the file, go to the log.
TEST_F(NameDb, DeleteAllThatFailsPartWayDeletesNothingAndLogsTheEngineWords) {
    make(Kind::Full, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    // ABORT undoes only the statement that hit it. A command that deleted record by record would
    // lose "a" and "b" before "c" is refused, unless it rolls its transaction back.
    exec(R"(CREATE TRIGGER keep BEFORE DELETE ON "ファイル名" WHEN old."ＩＤ名" = 'c'
            BEGIN SELECT RAISE(ABORT, 'kept'); END)");
    const auto before = records();
    const Outcome outcome = deleteAllRecords(path_);
    // No count at all marks a failure; 0 is the result for a table that was already empty.
    EXPECT_EQ(outcome.records, std::nullopt);
    ASSERT_EQ(outcome.messages.size(), 1u);
    const sys::Message& m = outcome.messages[0];
    EXPECT_NE(m.text.find(path_), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("データは削除していません。"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("（値がデータベースの制限に合いません）"), std::string::npos)
        << m.text; // not the engine's words
    EXPECT_EQ(m.text.find("kept"), std::string::npos) << m.text;
    EXPECT_EQ(records(), before);

    // The script must exist before tell() so that it takes the box, and stderr is captured around
    // tell() alone so that the log holds nothing else.
    support::Answers script;
    testing::internal::CaptureStderr();
    sys::tell(outcome.messages);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].text, m.text);
    for (const std::string& words : {std::string("Step: ファイル名: kept in "), path_})
        EXPECT_NE(log.find(words), std::string::npos) << log;
}

TEST_F(NameDb, ListingFollowsTheIndexWithoutRegardToCaseAndChangesNothing) {
    // Binary order would give A, C, a2, b.
    make(Kind::Full, {{"b", "x"}, {"C", "c"}, {"A", "全角の名前"}, {"a2", std::nullopt}, {std::nullopt, "z"}});
    const std::string before = readBytes(path_);
    std::ostringstream trace;
    const Outcome outcome = debugListing(path_, trace);
    EXPECT_EQ(outcome.records, 5u);
    // Each line is the id, a tab and the name, with Null as empty text. SQLite sorts Null first,
    // then "A" before "a2" because it is the shorter of two equal beginnings, then b and C with
    // case ignored.
    EXPECT_EQ(trace.str(), "\tz\nA\t全角の名前\na2\t\nb\tx\nC\tc\n");
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_EQ(readBytes(path_), before);
}

// One command on one faulty database, with the part of the message that names the fault.
struct Missing {
    const char* name;
    Command command;
    Kind kind;
    const char* says; // "" when the command works
};
void PrintTo(const Missing& c, std::ostream* os) {
    *os << c.name;
}

class MissingPrecondition : public NameDb, public ::testing::WithParamInterface<Missing> {};

TEST_P(MissingPrecondition, ShowsWhatIsMissingAndCreatesNothing) {
    const Missing& m = GetParam();
    // The two records reach the table only for NoIndex, where the delete must count both.
    make(m.kind, {{"a", "1"}, {"B", "2"}});
    const bool existed = fs::exists(path_);
    const std::string before = existed ? readBytes(path_) : std::string();
    std::ostringstream trace;
    const Outcome result = m.command.run(path_, trace);
    // An ordinary SQLite open would create the missing file, which this would catch.
    EXPECT_EQ(fs::exists(path_), existed);
    // This case ends here because its file has rightly changed and the byte comparison below would
    // fail.
    if (*m.says == '\0') { // the delete needs no index
        EXPECT_EQ(result.records, 2u);
        EXPECT_TRUE(result.messages.empty());
        EXPECT_TRUE(records().empty());
        return;
    }
    EXPECT_EQ(result.records, std::nullopt);
    EXPECT_EQ(trace.str(), "");
    ASSERT_EQ(result.messages.size(), 1u);
    const sys::Message& said = result.messages[0];
    EXPECT_NE(said.text.find(path_), std::string::npos) << said.text;
    EXPECT_NE(said.text.find(m.says), std::string::npos) << said.text;
    EXPECT_NE(said.text.find("は実行していません。"), std::string::npos) << said.text;
    EXPECT_EQ(said.icon, sys::Icon::Exclamation);
    EXPECT_EQ(said.title, "KYP tools (1)");
    // Only a failure of the engine has its own words for the log.
    EXPECT_EQ(said.technical.empty(), m.kind != Kind::NotADatabase) << said.technical;
    if (m.kind == Kind::NotADatabase) {
        EXPECT_NE(said.technical.find("OpenDatabase: the file is not a SQLite database in " + path_), std::string::npos)
            << said.technical;
    }
    if (existed) {
        EXPECT_EQ(readBytes(path_), before);
    }
}

// Both commands meet all four faults, eight cases in all; only the delete without an index is
// expected to succeed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingPrecondition,
    ::testing::Values(Missing{"deleteNoFile", kDelete, Kind::NoFile, " がありません。"},
                      Missing{"listingNoFile", kListing, Kind::NoFile, " がありません。"},
                      Missing{"deleteNoTable", kDelete, Kind::NoTable, "に表「ファイル名」がありません。"},
                      Missing{"listingNoTable", kListing, Kind::NoTable, "に表「ファイル名」がありません。"},
                      Missing{"listingNoIndex", kListing, Kind::NoIndex, "にインデックス「ＩＤ名」がありません。"},
                      Missing{"deleteNoIndex", kDelete, Kind::NoIndex, ""},
                      Missing{"deleteNotADatabase", kDelete, Kind::NotADatabase,
                              "を開けません。\n（データベースのファイルではないか、壊れています）"},
                      Missing{"listingNotADatabase", kListing, Kind::NotADatabase,
                              "を開けません。\n（データベースのファイルではないか、壊れています）"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
