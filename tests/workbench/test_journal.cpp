// SPDX-License-Identifier: GPL-3.0-or-later
// The pass record read back strictly: a record anyone can edit must never name a file outside the
// folder, one of the program's own files, two files under one name, or a number out of range;
// and it names the process that wrote it, so a live pass is told from one cut short.

#include "support/print.h"
#include "support/sqlite_peek.h"
#include "support/temp_folder.h"
#include "workbench/journal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace tifnamer;

namespace tifnamer {
void PrintTo(OwnerState s, std::ostream* os) {
    support::printName(s, {"Unknown", "Gone", "Self", "Alive"}, os);
}
void PrintTo(StepKind k, std::ostream* os) {
    *os << "StepKind '" << static_cast<char>(k) << "'";
}
} // namespace tifnamer

namespace {

std::string line(const std::string& no, const std::string& before, const std::string& after) {
    return "F\t" + no + "\t" + before + "\t" + after + "\t1\t2\t0\t0\n";
}

// 変換ＴＢ as a record of the table's form leaves the names to it: a swap and a case-only change.
const RenameRecords kTableNames{{1, "A.TIF", "B.TIF"}, {2, "B.TIF", "A.TIF"}, {3, "c.tif", "C.TIF"}};

std::string sumOf(const RenameRecords& table) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tableSum(table)));
    return hex;
}

// The first line of a record of the table's form, and its inode numbers (5, 6, 4).
std::string tableHead(std::size_t files = 3, std::string sum = sumOf(kTableNames)) {
    return "T\t" + std::to_string(files) + "\t1\t" + sum + "\n";
}
const std::string kIdentities = "I\t5\t1\t-2\n";

struct Spoiled {
    const char* name;
    std::string text;
    const char* why; // a piece of the reason the error gives
};
void PrintTo(const Spoiled& c, std::ostream* os) {
    *os << c.name;
}

class SpoiledRecord : public testing::TestWithParam<Spoiled> {};

TEST_P(SpoiledRecord, IsRefusedWithItsReason) {
    try {
        parseJournalText(GetParam().text, PassKind::Rename, &kTableNames);
        FAIL() << "accepted";
    } catch (const JournalError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().why), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SpoiledRecord,
    testing::Values(
        Spoiled{"NoAtTheNegativeEnd", line("-9223372036854775808", "A.TIF", "B.TIF"), "範囲外"},
        Spoiled{"NoPastTheEnd", line("9223372036854775808", "A.TIF", "B.TIF"), "範囲外"},
        Spoiled{"AfterOutsideTheFolder", line("1", "A.TIF", "../B.TIF"), "../B.TIF"},
        Spoiled{"AfterWithASlash", line("1", "A.TIF", "x/B.TIF"), "x/B.TIF"},
        Spoiled{"TheDatabase", line("1", "＠ＦＤＢ.MDB", "Z.TIF"), "このプログラムのファイル"},
        Spoiled{"TheTitleListInCapitals", line("1", "A.TIF", "TITLE.IDX"), "このプログラムのファイル"},
        Spoiled{"TitleCsv", line("1", "title.csv", "Z.TIF"), "このプログラムのファイル"},
        Spoiled{"StepToTheDatabase", line("1", "A.TIF", "B.TIF") + "S\t0\t＠ＦＤＢ.MDB\n", "このプログラムのファイル"},
        Spoiled{"CollidingTargets",
                line("1", "A.TIF", "B.TIF") + line("2", "B.TIF", "C.TIF") + line("3", "C.TIF", "b.tif"),
                "二つのファイルの新しい名前"},
        Spoiled{"RepeatedSources", line("1", "A.TIF", "B.TIF") + line("2", "a.tif", "C.TIF"),
                "二つのファイルの元の名前"},
        Spoiled{"StepOfNoFile", line("1", "A.TIF", "B.TIF") + "S\t1\tB.TIF\n", "手順の番号"},
        Spoiled{"FileAfterSteps", line("1", "A.TIF", "B.TIF") + "S\t0\tB.TIF\n" + line("2", "C.TIF", "D.TIF"),
                "手順の後"},
        Spoiled{"UnknownLine", "Q\t1\n", "項目が 2 個"},
        Spoiled{"TableChangedSince", tableHead(3, "00000000000000ff") + kIdentities, "変わっています"},
        Spoiled{"TableOfAnotherCount", tableHead(2) + "I\t5\t1\n", "記録は 2 件"},
        Spoiled{"TableNotFirst", line("1", "X.TIF", "Y.TIF") + tableHead(), "先頭"},
        Spoiled{"NamesBesideTheTable", tableHead() + kIdentities + line("4", "X.TIF", "Y.TIF"), "名前のファイルの行"},
        Spoiled{"FewerIdentities", tableHead() + "I\t5\t1\n", "識別が 2 件"},
        Spoiled{"MoreIdentities", tableHead() + "I\t5\t1\t1\t1\n", "ファイルより多い"},
        Spoiled{"InodeBelowZero", tableHead() + "I\t5\t-6\t1\n", "範囲外"},
        Spoiled{"InodePastTheEnd", tableHead() + "I\t9999999999999999999\t9999999999999999999\t1\n", "範囲外"},
        Spoiled{"RunPastTheFiles", tableHead() + kIdentities + "s\t2\t2\n", "手順の件数"},
        Spoiled{"RunOfNoFile", tableHead() + kIdentities + "s\t0\t0\n", "手順の件数"},
        Spoiled{"SizeAfterSteps", tableHead() + kIdentities + "s\t0\t2\nM\t0\t1\t1\n", "大きさの行"},
        Spoiled{"IdentitiesWithoutTable", line("1", "A.TIF", "B.TIF") + "I\t5\n", "表の行のない"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Record, ReadsTheFormsItWrites) {
    const Journal j = parseJournalText(line("-5", "A.TIF", "B.TIF") + line("9223372036854775807", "B.TIF", "A.TIF") +
                                           "S\t0\t.tifnamer-1-0.tmp\nS\t1\tA.TIF\nS\t0\tB.TIF\n",
                                       PassKind::RenameBack);
    ASSERT_EQ(j.files.size(), 2u);
    EXPECT_EQ(j.files[0].no, -5);
    EXPECT_EQ(j.files[1].no, INT64_MAX);
    ASSERT_EQ(j.steps.size(), 3u);
    EXPECT_EQ(j.steps[0].to, ".tifnamer-1-0.tmp");
    EXPECT_EQ(j.steps[0].kind, StepKind::Rename);
    EXPECT_EQ(j.kind, PassKind::RenameBack);

    // The earlier record: a line a file, renamed directly.
    const Journal old = parseJournalText("3\tA.TIF\tX.TIF\t1\t2\n4\tB.TIF\tB.TIF\t1\t3\n", PassKind::Rename);
    ASSERT_EQ(old.steps.size(), 1u);
    EXPECT_EQ(old.steps[0].to, "X.TIF");

    // The table's form: names from the table, inode numbers as differences, runs of steps.
    const Journal table =
        parseJournalText(tableHead() + kIdentities + "M\t0\t16\t99\n" + "S\t0\t.tifnamer-1-0.tmp\ns\t1\t1\ns\t0\t1\n" +
                             "P\t2\t.tifnamer-1-1.tmp\np\t2\t1\n",
                         PassKind::Rename, &kTableNames);
    EXPECT_TRUE(table.namesInTable);
    ASSERT_EQ(table.files.size(), 3u);
    EXPECT_EQ(table.files[2].before, "c.tif");
    EXPECT_EQ(table.files[2].after, "C.TIF");
    EXPECT_EQ(table.files[2].device, 1u);
    EXPECT_EQ(table.files[0].inode, 5u);
    EXPECT_EQ(table.files[1].inode, 6u);
    EXPECT_EQ(table.files[2].inode, 4u);
    EXPECT_EQ(table.files[0].size, 16u);
    EXPECT_EQ(table.files[0].mtime, 99u);
    ASSERT_EQ(table.steps.size(), 5u);
    EXPECT_EQ(table.steps[1].to, "A.TIF");
    EXPECT_EQ(table.steps[2].to, "B.TIF");
    EXPECT_EQ(table.steps[4].to, "C.TIF");
    EXPECT_EQ(table.steps[4].kind, StepKind::OverPlaceholder);

    // The sum is the same on every machine and in every version: a record names its table by it.
    EXPECT_EQ(sumOf(kTableNames), "e7c461d129840e31");

    // Without the table's names such a record is not followed.
    EXPECT_THROW(parseJournalText(tableHead() + kIdentities, PassKind::Rename), JournalError);
}

// 変換ＴＢ of `n` records, renamed in a chain where every tenth keeps its name.
RenameRecords manyNames(std::size_t n) {
    RenameRecords t;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string from = "S" + std::to_string(1000000 + i) + ".TIF";
        t.push_back({static_cast<std::int64_t>(i), from, i % 10 == 3 ? from : "AA" + std::to_string(i) + ".TIF"});
    }
    return t;
}

// A pass's record of 10,000 files holds no name: a few bytes a file, in rows of a few thousand
// files, and reads back as the pass planned it, the recovery's rewrite alike.
TEST(Record, HoldsWhatTheTableLacksInBoundedRows) {
    support::TempFolder temp;
    const std::string path = (temp.path() / "db").string();
    const RenameRecords names = manyNames(10000);
    std::vector<RenameStep> steps;
    std::vector<std::uint64_t> inodes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        inodes.push_back(700000 + i * 3 - (i % 7 == 0 ? 50 : 0));
        if (*names[i].from == *names[i].to)
            continue;
        if (i == 500) // a case-only change, through a temporary name
            steps.push_back({*names[i].from, ".tifnamer-9-0.tmp", i, false});
        steps.push_back({i == 500 ? ".tifnamer-9-0.tmp" : *names[i].from, *names[i].to, i, true});
    }
    std::swap(steps[20], steps[21]); // a chain, made in the other order
    RenamePlan plan(names);
    for (const RenameStep& s : steps)
        plan.push_back(s);
    auto table = [&](PassKind) { return names; };
    Journal written;
    {
        db::Connection d = db::Connection::create(path);
        db::Transaction t(d);
        writeJournal(d, t, temp.path().string(), PassKind::Rename, names, plan, inodes, StepKind::Rename);
        t.commit();
        written = *readJournal(d, table);
    }
    const auto rows = support::peek(path, "SELECT count(*), sum(length(CAST(\"内容\" AS BLOB))), "
                                          "max(length(CAST(\"内容\" AS BLOB))) FROM \"名前変更記録\"");
    ASSERT_EQ(rows.size(), 1u);
    std::size_t count = 0, bytes = 0, longest = 0;
    ASSERT_EQ(std::sscanf(rows[0].c_str(), "%zu|%zu|%zu", &count, &bytes, &longest), 3) << rows[0];
    EXPECT_GE(count, 3u);
    EXPECT_LE(longest, 40000u);
    EXPECT_LE(bytes, 4 * names.size()) << "bytes a file: " << static_cast<double>(bytes) / names.size();

    ASSERT_EQ(written.files.size(), names.size());
    EXPECT_TRUE(written.namesInTable);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(written.files[i].before, *names[i].from);
        EXPECT_EQ(written.files[i].after, *names[i].to);
        EXPECT_EQ(written.files[i].inode, inodes[i]);
    }
    ASSERT_EQ(written.steps.size(), plan.size());
    for (std::size_t k = 0; k < plan.size(); ++k) {
        EXPECT_EQ(written.steps[k].file, plan[k].record) << k;
        EXPECT_EQ(written.steps[k].to, plan[k].to) << k;
    }

    // The recovery's rewrite (its own steps after the pass's) reads back the same.
    Journal again = written;
    again.steps.resize(100);
    again.steps.push_back({7, std::string(names[7].from.value())});
    again.steps.push_back({8, "復元001.TIF", StepKind::OverPlaceholder});
    {
        db::Connection d = db::Connection::open(path);
        db::Transaction t(d);
        writeJournal(d, t, again);
        t.commit();
        const Journal read = *readJournal(d, table);
        ASSERT_EQ(read.steps.size(), again.steps.size());
        for (std::size_t k = 0; k < again.steps.size(); ++k) {
            EXPECT_EQ(read.steps[k].file, again.steps[k].file);
            EXPECT_EQ(read.steps[k].to, again.steps[k].to);
            EXPECT_EQ(read.steps[k].kind, again.steps[k].kind);
        }
        EXPECT_EQ(read.files[9999].inode, inodes[9999]);
    }
}

// The record names the process that wrote it; while that one runs, it is alive, and once it has
// gone, the pass was cut short.
TEST(Record, NamesItsOwner) {
    support::TempFolder temp;
    const std::string path = (temp.path() / "db").string();
    {
        db::Connection d = db::Connection::create(path);
        db::Transaction t(d);
        writeJournal(d, t, Journal{PassKind::Rename, {}, {{1, "A.TIF", "B.TIF"}}, {{0, "B.TIF"}}});
        t.commit();
    }
    {
        db::Connection d = db::Connection::open(path);
        const auto j = readJournal(d);
        ASSERT_TRUE(j);
        EXPECT_EQ(j->owner.pid, ::getpid());
        EXPECT_EQ(ownerState(j->owner), OwnerState::Self);
        EXPECT_NE(describeOwner(j->owner).find(std::to_string(::getpid())), std::string::npos);
    }

    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            db::Connection d = db::Connection::open(path);
            db::Transaction t(d);
            writeJournal(d, t, Journal{PassKind::Rename, {}, {{1, "A.TIF", "B.TIF"}}, {{0, "B.TIF"}}});
            t.commit();
        }
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(hold[0], &c, 1); // until the parent has looked
        _exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    db::Connection d = db::Connection::open(path);
    const auto j = readJournal(d);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->owner.pid, child);
    EXPECT_EQ(ownerState(j->owner), OwnerState::Alive);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(ownerState(j->owner), OwnerState::Gone);
    for (int fd : {ready[0], ready[1], hold[0], hold[1]})
        ::close(fd);

    // Another host's process cannot be seen from here; an older record names none.
    JournalOwner elsewhere = j->owner;
    elsewhere.host += "-elsewhere";
    EXPECT_EQ(ownerState(elsewhere), OwnerState::Unknown);
    EXPECT_EQ(ownerState(JournalOwner{}), OwnerState::Unknown);
}

} // namespace
