// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/snapshot.h"
#include "support/temp_folder.h"
#include "workbench/rename_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tifnamer;

namespace {

using Names = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Numbers the records from 1, as the title list does, while plan steps and progress hooks use the
// index from 0: the record at index 0 is NO 1. The expected conflicts in the refusal rows rely on
// this, so "（NO 1）" there means the first pair of the row.
RenameRecords recordsOf(const Names& names) {
    RenameRecords records;
    for (std::size_t i = 0; i < names.size(); ++i)
        records.push_back({static_cast<std::int64_t>(i + 1), names[i].first, names[i].second});
    return records;
}

// Swaps the two names of each record but keeps its number and its place in the batch. A.TIF to
// B.TIF, B.TIF to C.TIF becomes B.TIF to A.TIF, C.TIF to B.TIF, so a chain that had to start at
// its end now has to start at its beginning.
RenameRecords reversed(const RenameRecords& records) {
    RenameRecords back;
    for (const RecordNames r : records)
        back.add(r.no, r.to, r.from);
    return back;
}

// The content is made from the name a file has before the pass, so it still tells after any number
// of renames which file this was. Without that, a swap that did nothing and a swap that worked
// would leave the same listing.
std::string contentOf(const std::string& name) {
    return "scan of " + name + "\n";
}

// Each test works in a fresh folder of its own.
class RenameFolder : public ::testing::Test {
protected:
    std::string folder() const { return dir_.string(); }
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the next call looks at the folder. A file of that name is overwritten.
    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    void writeScans(const std::vector<std::string>& names) {
        for (const std::string& n : names)
            write(n, contentOf(n));
    }
    // Every entry with its content (support/snapshot.h).
    support::Snapshot snapshot() const { return support::snapshot(dir_); }

    // Must stay declared before dir_, whose initializer reads it: members are initialized in the
    // order of their declaration.
    support::TempFolder temp_{"rename_pass"};
    fs::path dir_ = temp_.path();
};

// ---- Batches that succeed -------------------------------------------------------------------------

struct BatchCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique among the rows.
    const char* label;
    std::vector<std::string> files; // in the folder before the pass
    // Both names must be given in each row here: the test dereferences them without asking whether
    // they are Null.
    Names renames;                  // in pass order
    std::size_t steps;              // 1 a record; +1 for each cycle and each change of case alone
    // Only the check and the plan are told this; the test folder itself stays as it is. ASCII
    // letters are folded even when it is false, as the "case_only" row shows, while full-width,
    // accented and Greek letters are folded only when it is true.
    bool ignoresCase = false;       // as on a folder that ignores case (exFAT, a share)
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row
// instead of the raw bytes of the struct.
void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.label;
}

class SuccessfulBatch : public RenameFolder, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(SuccessfulBatch, RenamesEveryFileAndTheReverseBatchUndoesIt) {
    const BatchCase& c = GetParam();
    writeScans(c.files);
    const auto before = snapshot();
    auto expected = before;
    // All sources must leave before any target is entered. In a single loop, the swap of A.TIF and
    // B.TIF would enter B.TIF for the first record and erase it again for the second, and the
    // expected folder would lack a file.
    for (const auto& [from, to] : c.renames)
        expected.erase(*from);
    for (const auto& [from, to] : c.renames)
        expected[*to] = contentOf(*from);

    const auto records = recordsOf(c.renames);
    // Filled by the check and used up by the first plan that is given them, so they serve one plan
    // only. The plan made without them comes first and is the one to compare with and to carry
    // out.
    BatchTables tables;
    ASSERT_TRUE(
        checkBatch(folder(), records, programFileNames(), {}, nullptr, {}, nullptr, nullptr, c.ignoresCase, &tables)
            .empty());
    const auto plan = planBatch(folder(), records, {}, {}, c.ignoresCase);
    // In "everything_at_once" the cycle of A, C and D takes 3 + 1 steps, the change of case of
    // e.tif takes 2, F.TIF and G.TIF take 1 each, and B.TIF, which keeps its name, takes none: 8
    // in all.
    EXPECT_EQ(plan.size(), c.steps);
    // The plan made from the check's own tables is the same, and hashes no name again.
    const std::uint64_t hashedBeforePlan = nameTableHashes();
    const auto fromChecked = planBatch(folder(), records, {}, {}, c.ignoresCase, &tables);
    EXPECT_EQ(nameTableHashes(), hashedBeforePlan);
    // An assertion that ends the test, because the loop below indexes both plans by the same k.
    ASSERT_EQ(fromChecked.size(), plan.size());
    for (std::size_t k = 0; k < plan.size(); ++k) {
        // Temporary names differ by their serial only where the folder is probed again.
        EXPECT_EQ(isTemporaryName(fromChecked[k].from) ? "" : fromChecked[k].from,
                  isTemporaryName(plan[k].from) ? "" : plan[k].from);
        EXPECT_EQ(isTemporaryName(fromChecked[k].to) ? "" : fromChecked[k].to,
                  isTemporaryName(plan[k].to) ? "" : plan[k].to);
        EXPECT_EQ(fromChecked[k].record, plan[k].record);
        EXPECT_EQ(fromChecked[k].last, plan[k].last);
    }
    EXPECT_FALSE(tables.filled) << "the tables are taken by the plan";

    // Counts for each record the steps that were reported as its last. A record that goes through
    // a temporary name is reported twice, and only the second report may carry the flag.
    std::vector<int> finals(records.size(), 0);
    PassHooks hooks;
    hooks.progress = [&](std::size_t record, bool last) {
        // A failed ASSERT returns from this lambda only, not from the test: it keeps the index
        // below in range, and the pass itself goes on.
        ASSERT_LT(record, records.size());
        EXPECT_EQ(finals[record], 0) << "a step after the record's last one";
        finals[record] += last;
    };
    const std::uint64_t hashed = nameTableHashes();
    const PassOutcome out = executePlan(folder(), plan, hooks);
    ASSERT_TRUE(out.ok) << describeOutcome(out);
    EXPECT_EQ(nameTableHashes(), hashed) << "only an undo needs to know which file each step moves";
    EXPECT_EQ(out.stepsDone, plan.size());
    EXPECT_EQ(snapshot(), expected);
    // A record whose two names are equal has no step, so no last step is ever reported for it; any
    // other record must have exactly one.
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(finals[i], *records[i].from == *records[i].to ? 0 : 1) << "record " << i;

    // The rename-back pass walks the same records in the same order.
    const auto back = reversed(records);
    // The check is run again because the folder has changed: the sources of this batch are the
    // targets of the first one, and they must now be found as regular files.
    ASSERT_TRUE(
        checkBatch(folder(), back, programFileNames(), {}, nullptr, {}, nullptr, nullptr, c.ignoresCase).empty());
    const PassOutcome undone = executePlan(folder(), planBatch(folder(), back, {}, {}, c.ignoresCase));
    ASSERT_TRUE(undone.ok) << describeOutcome(undone);
    EXPECT_EQ(support::differences(before, snapshot()), "");
}

// The rows differ mainly in what forces the order. In "chain_needing_the_later_first" B.TIF is
// still held when the first record wants it, so the second record must move first. In
// "freed_by_the_earlier_record" the records' own order already works. A swap or a longer cycle has
// no record that can start, so one file has to step aside under a temporary name.
INSTANTIATE_TEST_SUITE_P(
    Batches, SuccessfulBatch,
    ::testing::Values(
        BatchCase{"plain", {"A.TIF", "B.TIF", "title.idx"}, {{"A.TIF", "X.TIF"}, {"B.TIF", "Y.TIF"}}, 2},
        BatchCase{"chain_needing_the_later_first", {"A.TIF", "B.TIF"}, {{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}}, 2},
        BatchCase{"chain_downwards", {"B.TIF", "C.TIF"}, {{"C.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}}, 2},
        BatchCase{"long_chain",
                  {"1.TIF", "2.TIF", "3.TIF", "4.TIF", "5.TIF"},
                  {{"1.TIF", "2.TIF"}, {"2.TIF", "3.TIF"}, {"3.TIF", "4.TIF"}, {"4.TIF", "5.TIF"}, {"5.TIF", "6.TIF"}},
                  5},
        BatchCase{"swap", {"A.TIF", "B.TIF"}, {{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}}, 3},
        BatchCase{"three_cycle",
                  {"A.TIF", "B.TIF", "C.TIF"},
                  {{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}, {"C.TIF", "A.TIF"}},
                  4},
        BatchCase{"freed_by_the_earlier_record",
                  {"AA_00001.TIF", "AA_00002.TIF"},
                  {{"AA_00001.TIF", "AA_00000.TIF"}, {"AA_00002.TIF", "AA_00001.TIF"}},
                  2},
        BatchCase{"case_only", {"a.tif", "b.tif"}, {{"a.tif", "A.TIF"}, {"b.tif", "X.TIF"}}, 3},
        BatchCase{"identity", {"A.TIF", "B.TIF"}, {{"A.TIF", "A.TIF"}, {"B.TIF", "C.TIF"}}, 1},
        BatchCase{"target_differs_from_a_moved_source_in_case",
                  {"a.tif", "B.TIF"},
                  {{"a.tif", "X.TIF"}, {"B.TIF", "A.TIF"}},
                  2},
        BatchCase{"everything_at_once",
                  {"A.TIF", "B.TIF", "C.TIF", "D.TIF", "e.tif", "F.TIF", "G.TIF", "other.txt"},
                  {{"A.TIF", "C.TIF"},
                   {"B.TIF", "B.TIF"},
                   {"C.TIF", "D.TIF"},
                   {"D.TIF", "A.TIF"},
                   {"e.tif", "E.TIF"},
                   {"F.TIF", "G.TIF"},
                   {"G.TIF", "H.TIF"}},
                  8},
        // Where the folder ignores case, full-width letters change case through a temporary name too,
        // and a target that folds like a moved source waits for it; elsewhere they are other names.
        BatchCase{"full_width_case_only", {"ａｂ.tif"}, {{"ａｂ.tif", "ＡＢ.TIF"}}, 2, true},
        BatchCase{"full_width_case_only_where_case_counts", {"ａｂ.tif"}, {{"ａｂ.tif", "ＡＢ.TIF"}}, 1},
        BatchCase{"accented_and_greek_case_only",
                  {"é1.tif", "ω2.tif"},
                  {{"é1.tif", "É1.TIF"}, {"ω2.tif", "Ω2.tif"}},
                  4,
                  true},
        BatchCase{"target_folds_like_a_later_source",
                  {"ａ.tif", "B.TIF"},
                  {{"B.TIF", "Ａ.TIF"}, {"ａ.tif", "X.TIF"}},
                  2,
                  true}),
    [](const auto& row) { return std::string(row.param.label); });

// ---- Batches that are refused ---------------------------------------------------------------------

struct RefusalCase {
    // Used as the test's name as well, with the same limits as the label of a batch that succeeds.
    const char* label;
    // What the folder holds before the check: regular files with their scan content, empty
    // folders, and symbolic links that all point to A.TIF.
    std::vector<std::string> files, folders, links;
    Names renames;
    // Compared by position, so the entries must stand in the order in which the check reports
    // them. At least one is needed, since the test reads the first entry to search the message for
    // its name.
    std::vector<RenameConflict> expected;
    bool ignoresCase = false; // as on a folder that ignores case (exFAT, a share)
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class RefusedBatch : public RenameFolder, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedBatch, ReportsEveryConflict) {
    const RefusalCase& c = GetParam();
    writeScans(c.files);
    for (const std::string& d : c.folders)
        fs::create_directory(dir_ / d);
    // In the row that uses a link, A.TIF exists and is a regular file. The refusal therefore has
    // to come from looking at the link itself; a check that followed it would find nothing to
    // object to.
    for (const std::string& l : c.links)
        fs::create_symlink("A.TIF", dir_ / l);

    const auto conflicts = checkBatch(folder(), recordsOf(c.renames), programFileNames(), {}, nullptr, {}, nullptr,
                                      nullptr, c.ignoresCase);
    // Ends the test on a different count, which keeps the indexing of c.expected below within
    // range. A count that is too high matters as much as one too low: records without a fault must
    // not be reported.
    ASSERT_EQ(conflicts.size(), c.expected.size());
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
        EXPECT_EQ(conflicts[i].no, c.expected[i].no) << i;
        EXPECT_EQ(conflicts[i].name, c.expected[i].name) << i;
        EXPECT_EQ(conflicts[i].reason, c.expected[i].reason) << i;
    }
    const std::string message = describeConflicts(conflicts);
    EXPECT_NE(message.find(c.expected.front().name), std::string::npos) << message;
    EXPECT_NE(message.find("ファイル名は変更していません。"), std::string::npos) << message;
}

// In the first row only NO 2 is reported: B.TIF, the target of NO 1, is itself a source of the
// batch and so does not count as taken. Where two records clash with each other, the later one is
// reported and its reason names the earlier: targets X.TIF, Y.TIF, X.TIF give one conflict, at NO
// 3, that points to NO 1.
INSTANTIATE_TEST_SUITE_P(
    Batches, RefusedBatch,
    ::testing::Values(
        RefusalCase{"target_taken_by_a_file_outside_the_batch",
                    {"A.TIF", "B.TIF", "X.TIF"},
                    {},
                    {},
                    {{"A.TIF", "B.TIF"}, {"B.TIF", "X.TIF"}},
                    {{2, "X.TIF", "既に同じ名前のファイルがあります"}}},
        RefusalCase{"target_taken_by_a_folder",
                    {"A.TIF"},
                    {"X.TIF"},
                    {},
                    {{"A.TIF", "X.TIF"}},
                    {{1, "X.TIF", "既に同じ名前のフォルダがあります"}}},
        RefusalCase{"target_taken_by_a_name_differing_in_case",
                    {"A.TIF", "x.tif"},
                    {},
                    {},
                    {{"A.TIF", "X.TIF"}},
                    {{1, "X.TIF", "既に同じ名前のファイルがあります"}}},
        RefusalCase{"case_change_onto_a_name_that_stays",
                    {"A.TIF", "a.tif"},
                    {},
                    {},
                    {{"A.TIF", "a.tif"}},
                    {{1, "a.tif", "既に同じ名前のファイルがあります"}}},
        RefusalCase{"duplicate_targets",
                    {"A.TIF", "B.TIF", "C.TIF"},
                    {},
                    {},
                    {{"A.TIF", "X.TIF"}, {"B.TIF", "Y.TIF"}, {"C.TIF", "X.TIF"}},
                    {{3, "X.TIF", "変換名が重複しています（NO 1）"}}},
        RefusalCase{"duplicate_targets_by_case",
                    {"A.TIF", "B.TIF"},
                    {},
                    {},
                    {{"A.TIF", "X.TIF"}, {"B.TIF", "x.tif"}},
                    {{2, "x.tif", "変換名が重複しています（NO 1）"}}},
        RefusalCase{"duplicate_sources_by_case",
                    {"A.TIF", "a.tif"},
                    {},
                    {},
                    {{"A.TIF", "X.TIF"}, {"a.tif", "Y.TIF"}},
                    {{2, "a.tif", "現在名が重複しています（NO 1）"}}},
        RefusalCase{"missing_source",
                    {"A.TIF"},
                    {},
                    {},
                    {{"A.TIF", "X.TIF"}, {"B.TIF", "Y.TIF"}},
                    {{2, "B.TIF", "ファイルがありません"}}},
        RefusalCase{"source_is_a_folder_or_a_link",
                    {"A.TIF"},
                    {"B.TIF"},
                    {"C.TIF"},
                    {{"B.TIF", "X.TIF"}, {"C.TIF", "Y.TIF"}},
                    {{1, "B.TIF", "通常のファイルではありません"}, {2, "C.TIF", "通常のファイルではありません"}}},
        RefusalCase{"names_of_the_program",
                    {"A.TIF", "B.TIF"},
                    {},
                    {},
                    {{"A.TIF", "TITLE.CSV"}, {"B.TIF", "＠ＦＤＢ.MDB"}},
                    {{1, "TITLE.CSV", "プログラムが使うファイルの名前です"},
                     {2, "＠ＦＤＢ.MDB", "プログラムが使うファイルの名前です"}}},
        RefusalCase{
            "null_and_invalid_names",
            {"A.TIF", "B.TIF"},
            {},
            {},
            {{"A.TIF", std::nullopt}, {std::nullopt, "Y.TIF"}, {"B.TIF", "a/b"}},
            {{1, "", "名前がありません"}, {2, "", "名前がありません"}, {3, "a/b", "使えない文字が含まれています"}}},
        RefusalCase{"full_width_target_taken_in_other_case",
                    {"A.TIF", "ＸＹ.tif"},
                    {},
                    {},
                    {{"A.TIF", "ｘｙ.TIF"}},
                    {{1, "ｘｙ.TIF", "既に同じ名前のファイルがあります"}},
                    true},
        RefusalCase{"full_width_targets_alike_in_case",
                    {"A.TIF", "B.TIF"},
                    {},
                    {},
                    {{"A.TIF", "ＸＹ.TIF"}, {"B.TIF", "ｘｙ.tif"}},
                    {{2, "ｘｙ.tif", "変換名が重複しています（NO 1）"}},
                    true},
        RefusalCase{"database_named_in_small_full_width_letters",
                    {"A.TIF"},
                    {},
                    {},
                    {{"A.TIF", "＠ｆｄｂ.mdb"}},
                    {{1, "＠ｆｄｂ.mdb", "プログラムが使うファイルの名前です"}},
                    true}),
    [](const auto& row) { return std::string(row.param.label); });

// The plan and the title list's draft keep a copy of the records while the pass goes on; a record
// added to another copy must not move the names that those copies read.
TEST(RenameRecordsCopy, KeepsItsNamesWhenAnotherCopyGrows) {
    RenameRecords first{{1, "A.TIF", "B.TIF"}};
    // A view into the storage of the batch, taken before the copy is made, to compare addresses
    // with later.
    const std::string_view seen = first.source(0);
    const RenameRecords kept = first;
    // Enough additions to make a single growing buffer reallocate several times. The numbers go on
    // from 2, so the last record has NO 1001 and index 1000 and holds "SCAN999.TIF".
    for (int i = 0; i < 1000; ++i)
        first.add(i + 2, "SCAN" + std::to_string(i) + ".TIF", std::nullopt);
    ASSERT_EQ(kept.size(), 1u);
    // Compares addresses, not text: the copy reads the very bytes that were there before it was
    // made, so copying a batch does not duplicate its names, and growing the other copy has not
    // moved them.
    EXPECT_EQ(kept.source(0).data(), seen.data());
    EXPECT_EQ(kept.source(0), "A.TIF");
    EXPECT_EQ(*kept.to(0), "B.TIF");
    EXPECT_EQ(first.size(), 1001u);
    EXPECT_EQ(first.source(1000), "SCAN999.TIF");
}

TEST(InvalidNameReason, RefusesAllButOnePlainFileName) {
    // Each name is paired with the reason for its refusal, or with std::nullopt if it is accepted.
    // The limit of 12 counts characters, not bytes: twelve kanji in 36 bytes pass and thirteen do
    // not. The name with an embedded NUL is built with its length, since a plain literal would end
    // at "a".
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> table{
        {"AA_00000.TIF", std::nullopt},
        {"@AB_001.TIF", std::nullopt},
        {".hidden", std::nullopt},
        {"a b.tif", std::nullopt},
        {"走査画像一二三四五六七八", std::nullopt}, // 12 characters, 36 bytes
        {"ＡＢ　.TIF", std::nullopt},
        {std::nullopt, "名前がありません"},
        {"", "名前が空です"},
        {"   ", "名前が空です"},
        {"AA_000000.TIF", "12文字を超えています"},
        {"走査画像一二三四五六七八九", "12文字を超えています"},
        {"bad\xff.tif", "文字コードが正しくありません"},
        {"\xc0\xaf.tif", "文字コードが正しくありません"},     // overlong "/"
        {"\xed\xa0\x80.tif", "文字コードが正しくありません"}, // a surrogate
        {"a/b", "使えない文字が含まれています"},
        {"a\\b", "使えない文字が含まれています"},
        {"a\tb", "使えない文字が含まれています"},
        {"a\nb", "使えない文字が含まれています"},
        {"a\x7f", "使えない文字が含まれています"},
        {std::string("a\0b", 3), "使えない文字が含まれています"},
        {"a:b", "使えない文字が含まれています"},
        {"a*b", "使えない文字が含まれています"},
        {"a?b", "使えない文字が含まれています"},
        {"a\"b", "使えない文字が含まれています"},
        {"a<b", "使えない文字が含まれています"},
        {"a>b", "使えない文字が含まれています"},
        {"a|b", "使えない文字が含まれています"},
        {".", "使えない名前です"},
        {"..", "使えない名前です"},
    };
    for (const auto& [name, reason] : table)
        EXPECT_EQ(invalidNameReason(name), reason) << name.value_or("<Null>");
}

// A batch holds every name a stored table may hold, Null and far past the name size included,
// each as it was given and followed by a NUL; the check names the long one in its refusal.
TEST_F(RenameFolder, BatchKeepsEveryNameATableMayHold) {
    // The long names stand just below, at and above 65,535 bytes, the largest length that 16 bits
    // can hold. Null and the empty string are both present because they must stay distinct.
    const std::vector<std::optional<std::string>> names{std::nullopt,
                                                        "",
                                                        "A.TIF",
                                                        std::string(65533, 'a'),
                                                        std::string(65534, 'b'),
                                                        std::string(65535, 'c'),
                                                        std::string(70000, 'd'),
                                                        std::string("x\0y", 3)};
    std::vector<RenameRecord> given;
    // The offsets k are 0, 3 and 6, so the 8 names give 24 records, and each name occurs three
    // times as a source and three times as a target, beside different partners. The number is
    // taken from the size before the record is added, which makes the numbers run from 1 to 24.
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t k = 0; k < names.size(); k += 3)
            given.push_back({static_cast<std::int64_t>(given.size() + 1), names[i], names[(i + k) % names.size()]});
    const RenameRecords records(given);
    ASSERT_EQ(records.size(), given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        const RecordNames r = records[i];
        EXPECT_EQ(r.no, given[i].no);
        for (const auto& [held, was] : {std::pair(r.from, given[i].from), std::pair(r.to, given[i].to)}) {
            // Null must come back as Null and "" as "". The assertion also guards the dereference
            // of both values below.
            ASSERT_EQ(held.has_value(), was.has_value()) << i;
            if (held) {
                EXPECT_EQ(*held, *was) << i;
                // Reads one byte past the view, which is allowed only because the batch stores a
                // NUL after each name. That NUL lets a name be handed on as a C string without a
                // copy. For "x\0y" the size is 3 and the byte at index 3 is the one meant.
                EXPECT_EQ(held->data()[held->size()], '\0') << i;
            }
        }
    }
    const std::string tooLong(70000, 'd');
    const auto conflicts = checkBatch(folder(), RenameRecords{{1, tooLong, "B.TIF"}});
    // One record yields one conflict, and it carries the whole name of 70,000 bytes, not a
    // shortened one.
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].name, tooLong);
}

TEST_F(RenameFolder, PlanRefusesBatchesThatFailTheNameRules) {
    // The folder is empty in all four calls, but that is not what makes the plan throw: the large
    // batch at the end is planned in an empty folder too. The cause is in the names: a Null
    // target, a forbidden character, two targets alike but for case, and two sources alike but for
    // case.
    EXPECT_THROW(planBatch(folder(), recordsOf({{"A.TIF", std::nullopt}})), std::logic_error);
    EXPECT_THROW(planBatch(folder(), recordsOf({{"A.TIF", "a:b"}})), std::logic_error);
    EXPECT_THROW(planBatch(folder(), recordsOf({{"A.TIF", "X.TIF"}, {"B.TIF", "x.tif"}})), std::logic_error);
    EXPECT_THROW(planBatch(folder(), recordsOf({{"A.TIF", "X.TIF"}, {"a.tif", "Y.TIF"}})), std::logic_error);
}

TEST_F(RenameFolder, TemporaryNamesAvoidFilesThatExist) {
    // Must match the form in which the plan builds its temporary names, with the id of this very
    // process, or the two files written below would not be in its way.
    const std::string prefix = ".tifnamer-" + std::to_string(::getpid()) + "-";
    writeScans({"A.TIF", "B.TIF", prefix + "0.tmp", prefix + "1.tmp"});
    const auto before = snapshot();
    const auto records = recordsOf({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}});
    const auto plan = planBatch(folder(), records);
    ASSERT_EQ(plan.size(), 3u);
    // Serials 0 and 1 are taken by files, so the first step of the swap has to move its file to
    // serial 2.
    EXPECT_EQ(plan[0].to, prefix + "2.tmp");
    ASSERT_TRUE(executePlan(folder(), plan).ok);
    // Still holds the two .tmp files, so the pass may neither replace nor clean up files that only
    // look like its own temporary ones.
    auto expected = before;
    std::swap(expected["A.TIF"], expected["B.TIF"]);
    EXPECT_EQ(snapshot(), expected);
}

// Where the folder ignores case, "Ａ.TIF" is still held by "ａ.tif" until that file has moved on.
TEST_F(RenameFolder, TargetFoldingLikeASourceWaitsForItWhereTheFolderIgnoresCase) {
    writeScans({"ａ.tif", "B.TIF"});
    const auto records = recordsOf({{"B.TIF", "Ａ.TIF"}, {"ａ.tif", "X.TIF"}});
    const auto plan = planBatch(folder(), records, {}, {}, true);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].from, "ａ.tif");
    EXPECT_EQ(plan[1].from, "B.TIF");
    // Two names where case counts: the records' own order.
    EXPECT_EQ(planBatch(folder(), records)[0].from, "B.TIF");
}

// ---- Failures while renaming ----------------------------------------------------------------------

// Passes every call on to the file system but the ones numbered in `fail` (0 = the first call).
class FailingOps : public FileOps {
public:
    // Takes the call numbers, not step numbers. The two agree only until the first failure,
    // because the renames of the undo are counted on from there.
    explicit FailingOps(std::set<int> fail) : fail_(std::move(fail)) {}
    // Returns an error number, or 0 for success, and does not set errno. A call chosen to fail
    // never reaches the file system, so the file stays where it was. The counter moves on for
    // failing calls too.
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        return fail_.count(calls_++) ? EIO : FileOps::renameNoReplace(dirfd, from, to);
    }

private:
    std::set<int> fail_;
    // Never reset, so every pass needs a fresh object; with a used one the numbers in fail_ would
    // point at the wrong calls.
    int calls_ = 0;
};

// A cycle, a plain record and a change of case alone: 4 + 1 + 2 steps.
const Names kMixedBatch{
    {"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}, {"C.TIF", "A.TIF"}, {"D.TIF", "E.TIF"}, {"f.tif", "F.TIF"}};

TEST_F(RenameFolder, AFailureAtAnyStepLeavesTheFolderAsBefore) {
    const auto records = recordsOf(kMixedBatch);
    // Stated by hand and compared with each plan below, so that the loop really covers every step
    // if the batch or the planning changes.
    const std::size_t steps = 7;
    for (std::size_t k = 0; k < steps; ++k) {
        SCOPED_TRACE("failing step " + std::to_string(k));
        // All rounds share the one folder of this test, so it is emptied and filled again. What
        // one round left behind cannot hide or cause a failure in the next.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        writeScans({"A.TIF", "B.TIF", "C.TIF", "D.TIF", "f.tif", "title.idx"});
        const auto before = snapshot();
        const auto plan = planBatch(folder(), records);
        ASSERT_EQ(plan.size(), steps);

        // Only call k fails, so the calls after it, which are the undo of steps k - 1 down to 0,
        // go through. With k = 0 nothing has been renamed yet and there is nothing to undo; with k
        // = 6 six steps are walked back, among them one out of a temporary name.
        FailingOps ops({static_cast<int>(k)});
        const PassOutcome out = executePlan(folder(), plan, {}, ops);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.stepsDone, k);
        EXPECT_EQ(out.failedFrom, plan[k].from);
        EXPECT_EQ(out.failedTo, plan[k].to);
        EXPECT_EQ(out.error, EIO);
        EXPECT_TRUE(out.restored);
        EXPECT_TRUE(out.stranded.empty());
        EXPECT_EQ(support::differences(before, snapshot()), "");
        const std::string message = describeOutcome(out);
        EXPECT_NE(message.find(plan[k].from), std::string::npos) << message;
        EXPECT_NE(message.find("ファイル名は変更していません。"), std::string::npos) << message;
    }
}

TEST_F(RenameFolder, AFailedUndoLosesNothingAndSaysWhereEachFileIs) {
    writeScans({"A.TIF", "B.TIF", "C.TIF", "D.TIF", "f.tif"});
    const auto plan = planBatch(folder(), recordsOf(kMixedBatch));
    ASSERT_EQ(plan.size(), 7u);
    // Step 5 fails; its undo walks back over steps 4, 3, ...: the undo of step 3 (call 7) fails too,
    // which strands the cycle's files, since each one's old name is now held by another.
    FailingOps ops({5, 7});
    const PassOutcome out = executePlan(folder(), plan, {}, ops);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.restored);
    // The three files of the cycle. The undo goes on after its own failure, which is why the files
    // outside the cycle are found under their old names below.
    EXPECT_EQ(out.stranded.size(), 3u);

    const auto after = snapshot();
    // Gathers the contents without regard to names: equal multisets mean that no file was lost,
    // replaced or doubled, wherever each one has ended up.
    std::multiset<std::string> contents;
    for (const auto& [name, content] : after)
        contents.insert(content);
    EXPECT_EQ(contents, (std::multiset<std::string>{contentOf("A.TIF"), contentOf("B.TIF"), contentOf("C.TIF"),
                                                    contentOf("D.TIF"), contentOf("f.tif")}));
    EXPECT_EQ(after.at("D.TIF"), contentOf("D.TIF"));
    EXPECT_EQ(after.at("f.tif"), contentOf("f.tif"));
    // An entry has the form "B.TIF（元の名前 A.TIF）": first the name the file has now, then in brackets
    // the one it had before. The content shows whether this is true, since the file at the first
    // name must hold the scan of the second.
    for (const std::string& s : out.stranded) {
        const auto open = s.find("（元の名前 ");
        ASSERT_NE(open, std::string::npos) << s;
        const std::string where = s.substr(0, open);
        // Skips the opening text by its size in bytes, as std::string counts; the full-width
        // bracket and the kanji take several bytes each.
        const std::string should = s.substr(open + std::string("（元の名前 ").size());
        EXPECT_EQ(after.at(where), contentOf(should.substr(0, should.find("）")))) << s;
    }
    EXPECT_NE(describeOutcome(out).find("元に戻せなかったファイルがあります"), std::string::npos);
}

TEST_F(RenameFolder, AFileTakenMeanwhileIsNeverReplaced) {
    writeScans({"A.TIF", "B.TIF"});
    const auto plan = planBatch(folder(), recordsOf({{"A.TIF", "X.TIF"}, {"B.TIF", "Y.TIF"}}));
    PassHooks hooks;
    // Another program creates the target of step 1 just before it.
    hooks.beforeStep = [&](std::size_t step) {
        // By then step 0 has been carried out, so the pass has something to undo: A.TIF has to
        // come back from X.TIF, while B.TIF has not moved yet. The new file must survive both the
        // refused rename and the undo.
        if (step == 1)
            write(std::string(plan[1].to), "another program's file");
    };
    const PassOutcome out = executePlan(folder(), plan, hooks);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, EEXIST);
    EXPECT_EQ(out.failedTo, "Y.TIF");
    EXPECT_TRUE(out.restored);
    EXPECT_EQ(snapshot(),
              (std::map<std::string, std::string>{
                  {"A.TIF", contentOf("A.TIF")}, {"B.TIF", contentOf("B.TIF")}, {"Y.TIF", "another program's file"}}));
}

TEST_F(RenameFolder, HooksComeInJournalOrder) {
    writeScans({"A.TIF", "B.TIF"});
    const auto plan = planBatch(folder(), recordsOf({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}}));
    std::vector<std::string> log;
    PassHooks hooks;
    hooks.beforeFirst = [&](const RenamePlan& p) { log.push_back("first " + std::to_string(p.size())); };
    hooks.beforeStep = [&](std::size_t s) { log.push_back("before " + std::to_string(s)); };
    hooks.afterStep = [&](std::size_t s) { log.push_back("after " + std::to_string(s)); };
    hooks.progress = [&](std::size_t r, bool last) {
        log.push_back("progress " + std::to_string(r) + (last ? " last" : ""));
    };
    ASSERT_TRUE(executePlan(folder(), plan, hooks).ok);
    // The swap has three steps: record 0 steps aside, record 1 takes its final name, then record 0
    // takes its own. This is why record 0 is reported twice and only the second time as last.
    // Within a step, progress comes after afterStep, so a step is not reported as progress before
    // that hook has returned.
    EXPECT_EQ(log, (std::vector<std::string>{"first 3", "before 0", "after 0", "progress 0", "before 1", "after 1",
                                             "progress 1 last", "before 2", "after 2", "progress 0 last"}));
}

TEST_F(RenameFolder, AFailingHookUndoesThePass) {
    writeScans({"A.TIF", "B.TIF", "C.TIF"});
    const auto before = snapshot();
    const auto plan = planBatch(folder(), recordsOf({{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}, {"C.TIF", "A.TIF"}}));
    PassHooks hooks;
    // Throws after the rename of step 1 has taken place. That step therefore counts as done, which
    // gives 2 for stepsDone, and it must be undone along with step 0. The exception does not leave
    // executePlan; its text comes back in hookError.
    hooks.afterStep = [](std::size_t s) {
        if (s == 1)
            throw std::runtime_error("journal full");
    };
    const PassOutcome out = executePlan(folder(), plan, hooks);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.stepsDone, 2u);
    EXPECT_EQ(out.hookError, "journal full");
    EXPECT_TRUE(out.restored);
    EXPECT_EQ(support::differences(before, snapshot()), "");
    EXPECT_NE(describeOutcome(out).find("journal full"), std::string::npos);
}

// ---- File systems without RENAME_NOREPLACE --------------------------------------------------------

class NoFlagOps : public FileOps {
protected:
    // EINVAL is what Linux answers when a file system does not know the flag, so renameNoReplace
    // is led to its other way while the rest of FileOps works on the real folder.
    int renameat2NoReplace(int, const char*, const char*) override { return EINVAL; }
};

TEST_F(RenameFolder, WithoutTheFlagRenamesByLinkAndStillNeverReplaces) {
    writeScans({"A.TIF", "B.TIF", "C.TIF"});
    fs::create_directory(dir_ / "D");
    NoFlagOps ops;
    // Both names given to renameNoReplace are relative to this descriptor, so the folder must be
    // open for all three calls.
    const int dirfd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    EXPECT_EQ(ops.renameNoReplace(dirfd, "A.TIF", "X.TIF"), 0);
    EXPECT_EQ(ops.renameNoReplace(dirfd, "B.TIF", "C.TIF"), EEXIST);
    // Folders have no hard links: no way is left that cannot replace, and plain rename is not taken.
    EXPECT_EQ(ops.renameNoReplace(dirfd, "D", "E"), ENOTSUP);
    ::close(dirfd);
    // A.TIF is gone and X.TIF holds its content, so the way by link also removes the old name and
    // does not leave the file with two. The refused renames have changed nothing; "<folder>" is
    // what the snapshot gives as the content of a folder.
    EXPECT_EQ(snapshot(), (std::map<std::string, std::string>{{"X.TIF", contentOf("A.TIF")},
                                                              {"B.TIF", contentOf("B.TIF")},
                                                              {"C.TIF", contentOf("C.TIF")},
                                                              {"D", "<folder>"}}));
}

// ---- Size -----------------------------------------------------------------------------------------

TEST_F(RenameFolder, ALargeBatchIsCheckedAndPlannedInLinearWork) {
    // 50,000 records in one chain, each waiting for the next, and 25,000 swaps.
    constexpr int chain = 50000, swaps = 25000;
    // Gives names of 11 characters, such as "C000001.TIF", which stay within the limit of 12. The
    // leading letter keeps the names of the chain apart from those of the swaps.
    auto name = [](char kind, int i) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%c%06d.TIF", kind, i);
        return std::string(buf);
    };
    RenameRecords records;
    records.reserve(chain + 2 * swaps, 0);
    // C000000 goes to C000001 and so on up to C049999, which goes to C050000. Only that last
    // target is free at the start, so the plan has to turn the whole chain around.
    for (int i = 0; i < chain; ++i)
        records.push_back({i + 1, name('C', i), name('C', i + 1)});
    // Each round uses two names of its own: round 0 swaps S000000 and S000001 as NO 50001 and
    // 50002, and the numbers run on to 100,000.
    for (int i = 0; i < swaps; ++i) {
        records.push_back({chain + 2 * i + 1, name('S', 2 * i), name('S', 2 * i + 1)});
        records.push_back({chain + 2 * i + 2, name('S', 2 * i + 1), name('S', 2 * i)});
    }

    // Every name is looked up a few times, each in a few slots: a walk of the chain per record, or a
    // table that degrades to a list, would cost some 10^9.
    // And each name is hashed once in each stage, whatever number of tables it meets there (a pass
    // of 100,000 files hashed some ten names a record, a tenth of its time beside the renames).
    const std::uint64_t before = nameTableProbes(), hashedBefore = nameTableHashes();
    // Each record is refused once, for its missing source, so the check walks the whole batch
    // instead of stopping at the first conflict.
    EXPECT_EQ(checkBatch(folder(), records).size(), records.size()); // no such files here
    const std::uint64_t checkHashes = nameTableHashes() - hashedBefore;
    const auto plan = planBatch(folder(), records);
    // For 100,000 records this allows fewer than 4,000,000 probes over the check and the plan
    // together.
    EXPECT_LT(nameTableProbes() - before, 40u * records.size());
    // Two names a record make 200,000 hashes, plus one for each name of the program that the check
    // may compare with. The plan below is given no tables, so it may hash the records' names once
    // more, but not the program's.
    EXPECT_LE(checkHashes, 2 * records.size() + programFileNames().size());
    EXPECT_LE(nameTableHashes() - hashedBefore - checkHashes, 2 * records.size());
    // 50,000 steps for the chain and three for each of the 25,000 swaps: 125,000.
    ASSERT_EQ(plan.size(), std::size_t{chain + 3 * swaps});

    // Played on a set of names, every step finds its file and a free name, and the end is the targets.
    std::unordered_set<std::string> present, targets;
    std::vector<int> finals(records.size(), 0);
    for (const RecordNames r : records) {
        present.emplace(*r.from);
        targets.emplace(*r.to);
    }
    for (const RenameStep s : plan) {
        // Exactly one name erased means the file is there when its step comes; the insertion that
        // follows succeeds only if the new name is free. Temporary names pass through the same
        // set, so one left over would show in the comparison with the targets.
        ASSERT_EQ(present.erase(std::string(s.from)), 1u) << s.from;
        ASSERT_TRUE(present.emplace(s.to).second) << s.to;
        finals[s.record] += s.last;
    }
    EXPECT_EQ(present, targets);
    // No record here keeps its name, so each of the 100,000 must have exactly one last step, those
    // that go through a temporary name included.
    EXPECT_EQ(std::count(finals.begin(), finals.end(), 1), static_cast<long>(records.size()));
}

} // namespace
