// SPDX-License-Identifier: GPL-3.0-or-later
// The pass record read back strictly: a record anyone can edit must never name a file outside the
// folder, one of the program's own files, two files under one name, or a number out of range;
// and it names the process that wrote it, so a live pass is told from one cut short.

#include "support/print.h"
#include "support/temp_folder.h"
#include "workbench/journal.h"

#include <gtest/gtest.h>

#include <csignal>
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
        parseJournalText(GetParam().text, PassKind::Rename);
        FAIL() << "accepted";
    } catch (const JournalError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().why), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SpoiledRecord,
    testing::Values(Spoiled{"NoAtTheNegativeEnd", line("-9223372036854775808", "A.TIF", "B.TIF"), "範囲外"},
                    Spoiled{"NoPastTheEnd", line("9223372036854775808", "A.TIF", "B.TIF"), "範囲外"},
                    Spoiled{"AfterOutsideTheFolder", line("1", "A.TIF", "../B.TIF"), "../B.TIF"},
                    Spoiled{"AfterWithASlash", line("1", "A.TIF", "x/B.TIF"), "x/B.TIF"},
                    Spoiled{"TheDatabase", line("1", "＠ＦＤＢ.MDB", "Z.TIF"), "このプログラムのファイル"},
                    Spoiled{"TheTitleListInCapitals", line("1", "A.TIF", "TITLE.IDX"), "このプログラムのファイル"},
                    Spoiled{"TitleCsv", line("1", "title.csv", "Z.TIF"), "このプログラムのファイル"},
                    Spoiled{"StepToTheDatabase", line("1", "A.TIF", "B.TIF") + "S\t0\t＠ＦＤＢ.MDB\n",
                            "このプログラムのファイル"},
                    Spoiled{"CollidingTargets",
                            line("1", "A.TIF", "B.TIF") + line("2", "B.TIF", "C.TIF") + line("3", "C.TIF", "b.tif"),
                            "二つのファイルの新しい名前"},
                    Spoiled{"RepeatedSources", line("1", "A.TIF", "B.TIF") + line("2", "a.tif", "C.TIF"),
                            "二つのファイルの元の名前"},
                    Spoiled{"StepOfNoFile", line("1", "A.TIF", "B.TIF") + "S\t1\tB.TIF\n", "手順の番号"},
                    Spoiled{"FileAfterSteps",
                            line("1", "A.TIF", "B.TIF") + "S\t0\tB.TIF\n" + line("2", "C.TIF", "D.TIF"), "手順の後"},
                    Spoiled{"UnknownLine", "Q\t1\n", "項目が 2 個"}),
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
