// SPDX-License-Identifier: GPL-3.0-or-later
// Names that differ in letter case only: the name index (SQLite's NOCASE), the batch check and the
// title lookup must take the same pairs for one name, or a pass could rename a file the check let
// through as another, or write title.csv with a key the database never matched.

#include "command_folder.h"

#include "platform/files.h"
#include "workbench/title_list.h"

using namespace tifnamer;
using namespace cmdtest;

namespace {

struct NamePair {
    const char* a;
    const char* b;
    bool same;
};

// ASCII letters fold; the bytes 32 apart that are no letters, full-width letters and everything
// else do not.
const NamePair kPairs[] = {
    {"SCAN01.TIF", "scan01.tif", true}, {"Scan_1.Tif", "sCAN_1.tIF", true}, {"AZ.TIF", "az.tif", true},
    {"A@.TIF", "a`.TIF", false},        {"A[.TIF", "a{.TIF", false},        {"A].TIF", "a}.TIF", false},
    {"ＡＢ.TIF", "ａｂ.TIF", false},    {"ABC.TIF", "ABD.TIF", false},      {"AB.TIF", "AB.TIFF", false},
};

int sign(int v) {
    return (v > 0) - (v < 0);
}

// SQLite's own answer: -1, 0 or 1 for a against b under NOCASE, as the name index orders them.
int nocase(sqlite3* db, const std::string& a, const std::string& b) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT (?1 > ?2 COLLATE NOCASE) - (?1 < ?2 COLLATE NOCASE)", -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, b.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    const int r = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return r;
}

using NameCase = ScanFolder;

TEST_F(NameCase, IndexCheckAndTitleLookupAgree) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    int n = 0;
    for (const NamePair& p : kPairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        EXPECT_EQ(nocase(db, p.a, p.b) == 0, p.same);
        EXPECT_EQ(sys::sameFolded(p.a, p.b), p.same);
        EXPECT_EQ(sign(sys::compareFolded(p.a, p.b)), nocase(db, p.a, p.b));
        EXPECT_EQ(sign(sys::compareFolded(p.b, p.a)), nocase(db, p.b, p.a));

        // The check: two files whose names fold alike are one source named twice.
        const fs::path dir = dir_ / std::to_string(n++);
        fs::create_directory(dir);
        writeFile(dir / p.a, "a");
        writeFile(dir / p.b, "b");
        const auto conflicts = checkBatch(dir.string(), {{1, p.a, "T1.TIF"}, {2, p.b, "T2.TIF"}});
        EXPECT_EQ(!conflicts.empty(), p.same);
        if (p.same) {
            ASSERT_EQ(conflicts.size(), 1u);
            EXPECT_EQ(conflicts[0].reason, "現在名が重複しています（NO 1）");
        }

        // The title lookup: a title.idx line keyed b finds the record of a.
        writeFile(dir / "title.idx", utf8ToCp932("=\"" + std::string(p.b) + "\",x\r\n"));
        const TitleRewriteResult titles = writeTitleCsv(dir.string(), {{p.a, "NEW.TIF"}}, nullptr);
        EXPECT_EQ(titles.unmatchedKeys == 0, p.same);
        EXPECT_EQ(readFile(dir / "title.csv").starts_with("\"NEW.TIF\""), p.same);
    }
    sqlite3_close(db);
}

} // namespace
