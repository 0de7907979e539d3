// SPDX-License-Identifier: GPL-3.0-or-later
// The check that a folder's files bear its converted names (a renaming of an earlier run that can
// be undone): the rule on a table of small cases, its work at 100,000 names, and real folders at
// each step of the work and with an unreadable or half-finished record, none of which shows a box.

#include "command_folder.h"
#include "support/answers.h"
#include "support/passes.h"
#include "workbench/converted_state.h"

#include <gtest/gtest.h>

namespace tifnamer {
void PrintTo(FolderNaming n, std::ostream* os) {
    support::printName(n, {"None", "NamesMade", "Renamed"}, os);
}
} // namespace tifnamer
using namespace tifnamer;
using namespace cmdtest;

namespace {

struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> records; // current, converted; "" stands for Null
    std::vector<const char*> files;                           // regular files; "name/" is a folder
    bool done;
    bool made = false; // names made, the files under their current names
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ConversionRecord> recordsOf(const Case& c) {
    std::vector<ConversionRecord> out;
    for (const auto& [cur, conv] : c.records) {
        ConversionRecord r;
        r.no = static_cast<std::int64_t>(out.size());
        if (*cur)
            r.current = cur;
        if (*conv)
            r.converted = conv;
        out.push_back(r);
    }
    return out;
}

std::vector<ListedName> listingOf(const Case& c) {
    std::vector<ListedName> out;
    for (std::string f : c.files) {
        const bool folder = f.back() == '/';
        if (folder)
            f.pop_back();
        out.push_back({f, !folder});
    }
    return out;
}

class Rule : public testing::TestWithParam<Case> {};

TEST_P(Rule, FilesBearTheConvertedNames) {
    EXPECT_EQ(bearConvertedNames(recordsOf(GetParam()), listingOf(GetParam())), GetParam().done);
    EXPECT_EQ(bearCurrentNamesWithNamesMade(recordsOf(GetParam()), listingOf(GetParam())), GetParam().made);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rule,
    testing::Values(
        Case{"renamed",
             {{"P1.TIF", "AA_00000.TIF"}, {"P2.TIF", "AA_00001.TIF"}},
             {"AA_00000.TIF", "AA_00001.TIF", "x.txt"},
             true},
        Case{
            "not_renamed", {{"P1.TIF", "AA_00000.TIF"}, {"P2.TIF", "AA_00001.TIF"}}, {"P1.TIF", "P2.TIF"}, false, true},
        Case{"half_renamed",
             {{"P1.TIF", "AA_00000.TIF"}, {"P2.TIF", "AA_00001.TIF"}},
             {"AA_00000.TIF", "P2.TIF"},
             false},
        // Both sets of names there: nothing says which were renamed.
        Case{"both_there", {{"P1.TIF", "AA_00000.TIF"}}, {"AA_00000.TIF", "P1.TIF"}, false},
        // AA_00001 -> AA_00000, AA_00002 -> AA_00001: the chain's end is gone only after the pass.
        Case{"chain_renamed",
             {{"AA_00001.TIF", "AA_00000.TIF"}, {"AA_00002.TIF", "AA_00001.TIF"}},
             {"AA_00000.TIF", "AA_00001.TIF"},
             true},
        Case{"chain_not_renamed",
             {{"AA_00001.TIF", "AA_00000.TIF"}, {"AA_00002.TIF", "AA_00001.TIF"}},
             {"AA_00001.TIF", "AA_00002.TIF"},
             false,
             true},
        // A swap looks the same before and after: it is never taken for done.
        Case{"swap", {{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}}, {"A.TIF", "B.TIF"}, false},
        Case{"same_names", {{"A.TIF", "A.TIF"}}, {"A.TIF"}, false},
        Case{"letter_case", {{"p1.tif", "AA_00000.TIF"}}, {"aa_00000.tif"}, true},
        Case{"old_name_in_other_case", {{"p1.tif", "AA_00000.TIF"}}, {"AA_00000.TIF", "P1.TIF"}, false},
        Case{"converted_is_a_folder", {{"P1.TIF", "AA_00000.TIF"}}, {"AA_00000.TIF/"}, false},
        Case{"old_name_is_a_folder", {{"P1.TIF", "AA_00000.TIF"}}, {"AA_00000.TIF", "P1.TIF/"}, false},
        Case{"null_converted", {{"P1.TIF", "AA_00000.TIF"}, {"P2.TIF", ""}}, {"AA_00000.TIF"}, false},
        Case{"blank_converted", {{"P1.TIF", " "}}, {" "}, false},
        Case{"null_current_left_out",
             {{"", "AA_00000.TIF"}, {"P2.TIF", "AA_00001.TIF"}},
             {"AA_00000.TIF", "AA_00001.TIF"},
             true},
        Case{"no_records", {}, {"A.TIF"}, false},
        Case{"not_renamed_letter_case", {{"P1.TIF", "AA_00000.TIF"}}, {"p1.tif"}, false, true},
        Case{"not_renamed_one_missing", {{"P1.TIF", "AA_00000.TIF"}, {"P2.TIF", "AA_00001.TIF"}}, {"P1.TIF"}, false},
        Case{"not_renamed_null_converted", {{"P1.TIF", "AA_00000.TIF"}, {"P2.TIF", ""}}, {"P1.TIF", "P2.TIF"}, false},
        Case{"not_renamed_blank_converted", {{"P1.TIF", " "}}, {"P1.TIF"}, false},
        Case{"current_is_a_folder", {{"P1.TIF", "AA_00000.TIF"}}, {"P1.TIF/"}, false}),
    [](const auto& row) { return std::string(row.param.name); });

// 100,000 renamed files: each name is looked up a few times, not compared with every other.
TEST(RuleWork, LinearInTheNames) {
    constexpr int n = 100000;
    std::vector<ConversionRecord> records(n);
    std::vector<ListedName> listing;
    for (int i = 0; i < n; ++i) {
        records[i].no = i;
        records[i].current = "S" + std::to_string(i + 1) + ".TIF"; // a chain over half of them
        records[i].converted = "S" + std::to_string(i) + ".TIF";
        listing.push_back({*records[i].converted, true});
    }
    CheckWork work;
    EXPECT_TRUE(bearConvertedNames(records, listing, &work));
    EXPECT_LE(work.comparisons, std::size_t(4) * n);
}

class Folder : public ScanFolder {
protected:
    bool check(CheckWork* work = nullptr) {
        support::Answers script; // any box fails the test below
        const bool done = folderBearsConvertedNames(folder(), work);
        EXPECT_TRUE(script.shown().empty()) << text(script.shown().front());
        return done;
    }
};

TEST_F(Folder, EachStepOfTheWork) {
    EXPECT_FALSE(check()); // no database
    for (const char* n : {"P1.TIF", "P2.TIF", "P3.TIF"})
        writeFile(dir_ / n, n);
    {
        support::Answers script;
        ASSERT_TRUE(createConversionDatabase(folder()).done);
    }
    EXPECT_FALSE(check()); // no name index
    EXPECT_EQ(folderNaming(folder()), FolderNaming::None);
    {
        support::Answers script;
        ASSERT_TRUE(buildNameIndex(folder()).done);
        ASSERT_TRUE(makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"}).done);
    }
    EXPECT_FALSE(check()); // names made, nothing renamed
    EXPECT_EQ(folderNaming(folder()), FolderNaming::NamesMade);
    sys::QuietProgress bar;
    {
        support::Answers script({sys::Answer::OK}); // no title.idx: rename the files only
        ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done);
    }
    CheckWork work;
    EXPECT_TRUE(check(&work));
    EXPECT_EQ(work.listings, 1u);
    EXPECT_EQ(work.stats, 0u); // the listing gives each name's type
    {
        support::Answers script;
        ASSERT_EQ(support::runRenameBack(folder(), "3", bar), PassEnd::Done);
    }
    EXPECT_FALSE(check());
    EXPECT_EQ(folderNaming(folder()), FolderNaming::NamesMade);
    {
        support::Answers script;
        ASSERT_TRUE(clearConvertedNames(folder()).done);
    }
    EXPECT_EQ(folderNaming(folder()), FolderNaming::None); // cleared names rename nothing
}

// The records are weighed as they are read: each once while a state can hold, none after the first
// that rules both out (a folder of a million scans is not read whole for a folder that cannot be
// either).
TEST_F(Folder, ReadsTheRecordsOnlyWhileAStateCanHold) {
    ready({"P1.TIF", "P2.TIF", "P3.TIF", "P4.TIF"});
    sys::QuietProgress bar;
    {
        support::Answers script({sys::Answer::OK}); // no title.idx: rename the files only
        ASSERT_EQ(support::runRename(folder(), "4", bar), PassEnd::Done);
    }
    CheckWork work;
    EXPECT_EQ(folderNaming(folder(), &work), FolderNaming::Renamed);
    EXPECT_EQ(work.records, 4u);
    EXPECT_LE(work.comparisons, 3u * 4u);
    // The first record's file gone under both its names: neither renamed nor named.
    fs::remove(dir_ / "AA_00000.TIF");
    work = {};
    EXPECT_EQ(folderNaming(folder(), &work), FolderNaming::None);
    EXPECT_EQ(work.records, 1u);
}

TEST_F(Folder, AnUnusableRecordIsNotDone) {
    ready({"P1.TIF", "P2.TIF"});
    sys::QuietProgress bar;
    {
        support::Answers script({sys::Answer::OK}); // no title.idx: rename the files only
        ASSERT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done);
    }
    ASSERT_TRUE(check());
    // A pass cut short: the next command offers to finish or put back; the folder opens as any other.
    {
        db::Connection d = db::Connection::open(db().string());
        db::Transaction t(d);
        writeJournal(d, t, folder(), PassKind::RenameBack, {{0, "AA_00000.TIF", "P1.TIF"}}, {}, {0});
    }
    EXPECT_FALSE(check());
    {
        db::Connection d = db::Connection::open(db().string());
        db::Transaction t(d);
        clearJournal(d, t);
    }
    ASSERT_TRUE(check());
    writeFile(db(), "not a database");
    EXPECT_FALSE(check());
}

} // namespace
