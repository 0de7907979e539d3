// SPDX-License-Identifier: GPL-3.0-or-later
// The helpers the tests stand on: a helper that passes a broken folder or a missing table as fine
// would make every test that uses it pass for nothing.

#include "support/answers.h"
#include "support/snapshot.h"
#include "support/sqlite_peek.h"
#include "support/temp_folder.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Both folders have the same prefix, so only the ending that mkdtemp fills in keeps them apart.
TEST(TempFolder, IsFreshAndGoesWithAllItHolds) {
    fs::path kept;
    {
        support::TempFolder a("support"), b("support");
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_empty(a.path()));
        fs::create_directories(a / "sub" / "closed");
        std::ofstream(a / "sub" / "closed" / "f") << "x";
        // For a user other than root, a folder with no permissions can be neither listed nor
        // emptied, so remove_all alone would fail here. The destructor first gives the owner's
        // rights back to each folder on its way down.
        fs::permissions(a / "sub" / "closed", fs::perms::none);
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolder, OneThatCannotBeMadeSaysWhereAndWhy) {
    const char* was = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may go stale at the next setenv. An unset variable
    // stays distinct from an empty one, so it can be unset again below.
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("TMPDIR", "/proc", 1); // no folder can be made there, not even by root
    try {
        support::TempFolder t("support");
        ADD_FAILURE() << "made " << t.path();
    } catch (const std::exception& e) {
        // The search stops at the dash because the characters after it are not fixed.
        EXPECT_NE(std::string(e.what()).find("/proc/support-"), std::string::npos) << e.what();
    }
    // Reached whether the folder was made or refused; a later test in this process would otherwise
    // look for its temporary folder under /proc.
    saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR");
}

TEST(Snapshot, NamesWhatWentCameOrChanged) {
    support::TempFolder t("support");
    std::ofstream(t / "same") << "s";
    std::ofstream(t / "gone") << "g";
    std::ofstream(t / "changed") << "old";
    std::ofstream(t / "becomes folder") << "f";
    const support::Snapshot before = support::snapshot(t.path());

    fs::remove(t / "gone");
    // The length is needed because the literal holds a NUL: n, e, w, NUL and newline make 5 bytes,
    // while without it the string would end after "new" and the test would miss the escaping.
    std::ofstream(t / "changed") << std::string("new\0\n", 5);
    fs::remove(t / "becomes folder");
    fs::create_directory(t / "becomes folder");
    fs::create_symlink("same", t / "link");
    const support::Snapshot after = support::snapshot(t.path());

    EXPECT_NE(after, before);
    // The entries of the first snapshot come in name order, then those only in the second, so
    // "link" stands last. "same" did not change and has no line.
    EXPECT_EQ(support::differences(before, after), "~ becomes folder: 1 bytes \"f\" -> <folder>\n"
                                                   "~ changed: 3 bytes \"old\" -> 5 bytes \"new\\x00\\x0a\"\n"
                                                   "- gone: 1 bytes \"g\"\n"
                                                   "+ link: -> same\n");
    EXPECT_EQ(support::differences(after, support::snapshot(t.path())), "");
    std::ostringstream printed;
    support::PrintTo(before, &printed);
    EXPECT_EQ(printed.str(), "{\n  becomes folder: 1 bytes \"f\"\n  changed: 3 bytes \"old\"\n  gone: 1 bytes \"g\"\n"
                             "  same: 1 bytes \"s\"\n}");
}

// An enum in a failing check prints by name (support/print.h), a value added since by its number.
TEST(PrintName, EnumsPrintByName) {
    EXPECT_EQ(testing::PrintToString(sys::Answer::Yes), "Yes");
    EXPECT_EQ(testing::PrintToString(static_cast<sys::Answer>(9)), "(value 9)");
}

TEST(SqlitePeek, ReadsTheFileAndSaysWhatItCannotRead) {
    support::TempFolder t("support");
    const fs::path db = t / "x.db";
    // SELECT 1 needs no table, so only the opening can fail here.
    EXPECT_NE(support::peek(db, "SELECT 1").at(0).find("<cannot open"), std::string::npos);
    EXPECT_FALSE(fs::exists(db)); // a peek makes no file
    // Unlike peek, poke opens the file for writing and creates it when it is not there.
    EXPECT_EQ(support::poke(db, "CREATE TABLE t(a, b); INSERT INTO t VALUES ('x', NULL), (2, 'y');"), "");
    EXPECT_EQ(support::peek(db, "SELECT a, b FROM t ORDER BY rowid"), (std::vector<std::string>{"x|NULL", "2|y"}));
    EXPECT_EQ(support::peek(db, "SELECT b FROM t WHERE a = 'x'", "<Null>"), (std::vector<std::string>{"<Null>"}));
    // No rows and a failed query must look different: an empty list here, one row with the error
    // below.
    EXPECT_EQ(support::peek(db, "SELECT * FROM t WHERE 0"), std::vector<std::string>{});
    EXPECT_EQ(support::peek(db, "SELECT * FROM none"), (std::vector<std::string>{"<error: no such table: none>"}));
    EXPECT_EQ(support::poke(db, "INSERT INTO none VALUES (1)"), "no such table: none");
    // The count on the next line shows that the refused DELETE took nothing away.
    EXPECT_NE(support::peek(db, "DELETE FROM t").at(0).find("<error:"), std::string::npos); // read-only
    EXPECT_EQ(support::peek(db, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
}

TEST(Answers, EachScriptedAnswerMustBeAskedFor) {
    {
        // Answers come back in the order they were scripted, the constructor's first and then
        // those added by answer().
        support::Answers script({sys::Answer::Cancel});
        script.answer(sys::Answer::Yes);
        EXPECT_EQ(sys::ask("q1", sys::Buttons::OKCancel, sys::Icon::None, "t"), sys::Answer::Cancel);
        EXPECT_EQ(sys::ask("q2", sys::Buttons::YesNoCancel, sys::Icon::None, "t"), sys::Answer::Yes);
        sys::inform("told", "t"); // OK alone needs no answer
        EXPECT_EQ(script.unused(), 0u);
    }
    // Passes only when the block raises exactly one non-fatal failure with this text. The script
    // ends inside the block, so its complaint falls within it. inform() uses up the OK, which
    // leaves No as the 1 of 2.
    EXPECT_NONFATAL_FAILURE(
        {
            support::Answers script({sys::Answer::OK, sys::Answer::No});
            sys::inform("told", "t");
        },
        "1 of 2 scripted answers were never asked for (1 questions came)");
}

} // namespace
