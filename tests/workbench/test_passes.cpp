// SPDX-License-Identifier: GPL-3.0-or-later
// Command7 and Command5 as the window runs them, on folders made ready by Command1, 3 and 4: what
// they rename, write and show, and that every failure part way leaves the folder as it was.

#include "command_folder.h"

#include "platform/files.h"
#include "platform/progress.h"
#include "support/answers.h"
#include "support/passes.h"
#include "support/plain_permissions.h"
#include "workbench/title_list.h"

#include <cerrno>
#include <strings.h>
#include <sys/statvfs.h>

using namespace tifnamer;
using namespace cmdtest;

namespace {

const std::string kTitle = "KYP tools (２)";
const std::string kRenamed = "ファイル名書き換えました。";
const std::string kRenamedBack = "ファイル名元に戻りました。";
const std::string kNothingRenamed = "ファイル名は変更していません。";
const std::string kNothingRenamedBack = "ファイル名は元に戻していません。";

// What a refused or undone pass says it did not do: each pass in its own words.
const std::string& notDone(bool back) {
    return back ? kNothingRenamedBack : kNothingRenamed;
}

std::string sjis(std::string_view utf8) {
    return utf8ToCp932(utf8);
}

// The file system, failing with `error` at the k-th rename (counting the undo's renames too).
class FailingOps : public FileOps {
public:
    explicit FailingOps(int k, int error = EIO) : k_(k), error_(error) {}
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        if (++calls == k_)
            return error_;
        return FileOps::renameNoReplace(dirfd, from, to);
    }
    int calls = 0;

private:
    int k_, error_;
};

// Another program at work in the folder: it acts once, just before the first rename.
class MeddlingOps : public FileOps {
public:
    explicit MeddlingOps(std::function<void()> act) : act_(std::move(act)) {}
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        if (act_)
            std::exchange(act_, nullptr)();
        return FileOps::renameNoReplace(dirfd, from, to);
    }

private:
    std::function<void()> act_;
};

using RenameCommands = ScanFolder;

TEST_F(RenameCommands, RenameWritesTitleCsvAndRenameBackPutsEverythingBack) {
    ready({"A.TIF", "B.TIF", "c.tif"});
    writeFile(dir_ / "notes.txt", "other");
    // Keys in other letter case, an empty line, a line without comma and one ending in a comma.
    const std::string idx = sjis("=\"A.TIF\",=\"見積書\",12\r\n=\"C.TIF\",=\"請求書\"\r\n\r\nB.TIF\r\n=\"b.tif\",x,");
    writeFile(dir_ / "title.idx", idx);
    const Snapshot before = snapshot(dir_, false);
    const auto table = records();

    support::Answers script;
    RecordingProgress bar;
    ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done);
    Snapshot renamed = before;
    renamed.erase("A.TIF"), renamed.erase("B.TIF"), renamed.erase("c.tif");
    renamed["AA_00000.TIF"] = "scan A.TIF";
    renamed["AA_00001.TIF"] = "scan B.TIF";
    renamed["AA_00002.TIF"] = "scan c.tif";
    renamed["title.csv"] = sjis("\"AA_00000.TIF\",\"見積書\",\"12\"\r\n\"AA_00002.TIF\",\"請求書\"\r\n\r\n"
                                "\"TI\"\r\n\"AA_00001.TIF\",\"x\",\"\"\r\n");
    EXPECT_EQ(snapshot(dir_, false), renamed); // title.idx byte for byte, no temporary file left
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(text(script.shown()[0]), kRenamed);
    EXPECT_EQ(script.shown()[0].code(), 64);
    EXPECT_EQ(title(script.shown()[0]), kTitle);
    EXPECT_EQ(records(), table);
    EXPECT_FALSE(journalPresent());

    ASSERT_EQ(support::runRenameBack(folder(), "3", bar), PassEnd::Done);
    EXPECT_EQ(support::differences(before, snapshot(dir_, false)), ""); // title.csv deleted, title.idx as it was
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_EQ(text(script.shown()[1]), kRenamedBack);
    EXPECT_EQ(script.shown()[1].code(), 64);
    EXPECT_EQ(title(script.shown()[1]), kTitle);
    EXPECT_EQ(records(), table);
    EXPECT_FALSE(journalPresent());
}

// Each pass reads the folder once: its check's listing also finds title.idx and an old title.csv,
// and title.idx is read once, into the new title.csv written ahead.
TEST_F(RenameCommands, EachPassListsTheFolderOnce) {
    ready({"A.TIF", "B.TIF"});
    writeFile(dir_ / "TITLE.IDX", sjis("=\"A.TIF\",=\"見積書\"\r\n=\"B.TIF\",x\r\n"));
    writeFile(dir_ / "Title.csv", "old");
    support::Answers script;
    RecordingProgress bar;
    const std::uint64_t before = sys::folderListings(), reads = titleListReads();
    ASSERT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done);
    EXPECT_EQ(sys::folderListings() - before, 1u);
    EXPECT_EQ(titleListReads() - reads, 1u) << "the draft begun beside the check is the one kept";
    EXPECT_EQ(support::readFile(dir_ / "Title.csv"), sjis("\"AA_00000.TIF\",\"見積書\"\r\n\"AA_00001.TIF\",\"x\"\r\n"));
    EXPECT_FALSE(fs::exists(dir_ / "title.csv")); // replaced under its own name
    EXPECT_EQ(bar.events, (std::vector<std::string>{"min 0", "max 2", "0", "1", "1", "2", "0"}));

    const std::uint64_t between = sys::folderListings();
    ASSERT_EQ(support::runRenameBack(folder(), "2", bar), PassEnd::Done);
    EXPECT_EQ(sys::folderListings() - between, 1u);
    EXPECT_FALSE(fs::exists(dir_ / "Title.csv"));
    EXPECT_TRUE(fs::exists(dir_ / "A.TIF") && fs::exists(dir_ / "B.TIF"));
}

// title.csv's fsync, the folder's after it and the record's commit and drop, single calls of
// seconds at a million files, are made beside the window's ticks, not in their way.
TEST_F(RenameCommands, TitleCsvReachesTheDiskWhileTheWindowPaints) {
    ready({"A.TIF", "B.TIF"});
    writeFile(dir_ / "title.idx", sjis("=\"A.TIF\",x\r\n"));
    support::Answers script;
    RecordingProgress bar;
    const auto before = sys::setKeepAlive([] {});
    const std::uint64_t calls = sys::keptAliveCalls();
    ASSERT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done);
    // The record's commit, the folder's fsync after the renames, title.csv's and the folder's after
    // it is placed, the record's drop.
    EXPECT_EQ(sys::keptAliveCalls() - calls, 5u);
    sys::setKeepAlive(before);
    EXPECT_EQ(support::readFile(dir_ / "title.csv"), sjis("\"AA_00000.TIF\",\"x\"\r\n"));
}

// The pass only returns what it has to tell and where the buttons go; the window shows it. Only
// the question it needs to go on (no title.idx) is asked during the pass.
TEST_F(RenameCommands, PassReturnsItsOutcomeAndAsksOnlyToGoOn) {
    ready({"A.TIF", "B.TIF"});
    RecordingProgress bar;
    support::Answers script({sys::Answer::OK});
    const PassResult renamed = runPass(PassKind::Rename, folder(), "", bar);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].code(), 49);
    EXPECT_EQ(renamed.end, PassEnd::Done);
    EXPECT_EQ(renamed.steps, (std::vector<WorkStep>{WorkStep::RenameStarting, WorkStep::RenameDone}));
    ASSERT_EQ(renamed.messages.size(), 1u);
    EXPECT_EQ(renamed.messages[0].text, kRenamed + "\n（title.idx がないため title.csv は作成していません。）");
    EXPECT_EQ(renamed.messages[0].icon, sys::Icon::Information);
    EXPECT_EQ(bar.value(), 1); // put back only once the message is told

    const PassResult again = runPass(PassKind::Rename, folder(), "", bar); // the names are taken
    EXPECT_EQ(again.end, PassEnd::Refused);
    EXPECT_TRUE(again.steps.empty());
    ASSERT_EQ(again.messages.size(), 1u);
    EXPECT_EQ(again.messages[0].icon, sys::Icon::Exclamation);

    const PassResult back = runPass(PassKind::RenameBack, folder(), "", bar);
    EXPECT_EQ(back.end, PassEnd::Done);
    EXPECT_EQ(back.steps, (std::vector<WorkStep>{WorkStep::RenamedBack}));
    EXPECT_EQ(script.shown().size(), 1u); // nothing shown but the question
    tell(back, bar);
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_EQ(text(script.shown()[1]), back.messages[0].text);
    EXPECT_EQ(bar.value(), 0);
}

struct MaxCase {
    const char* text5;
    long max;
};
void PrintTo(const MaxCase& c, std::ostream* os) {
    *os << "Text5 \"" << c.text5 << '"';
}

class ProgressOfThePasses : public ScanFolder, public testing::WithParamInterface<MaxCase> {};

// Three records: the rename shows k - 1 after its k-th file, then the number of each title line
// that has fields; the rename back shows k before its k-th file; both end at 0.
TEST_P(ProgressOfThePasses, ValuesAndMaximum) {
    ready({"A.TIF", "B.TIF", "C.TIF"});
    writeFile(dir_ / "title.idx", "=\"A.TIF\",x\r\n\r\ny\r\n");
    support::Answers script;
    RecordingProgress bar;
    const std::string max = "max " + std::to_string(GetParam().max);
    ASSERT_EQ(support::runRename(folder(), GetParam().text5, bar), PassEnd::Done);
    EXPECT_EQ(bar.events, (std::vector<std::string>{"min 0", max, "0", "1", "2", "1", "3", "0"}));
    bar.events.clear();
    ASSERT_EQ(support::runRenameBack(folder(), GetParam().text5, bar), PassEnd::Done);
    EXPECT_EQ(bar.events, (std::vector<std::string>{"min 0", max, "1", "2", "3", "0"}));
}

INSTANTIATE_TEST_SUITE_P(Text5, ProgressOfThePasses,
                         testing::Values(MaxCase{"", 3}, MaxCase{"abc", 3}, MaxCase{"2", 3}, MaxCase{"3", 3},
                                         MaxCase{"10", 10}, MaxCase{" 5 ", 5}, MaxCase{"-4", 3},
                                         MaxCase{"99999999999999999999", 3}));

class UnchangedNameProgress : public ScanFolder, public testing::WithParamInterface<const char*> {};

// A record whose converted name is its current name is not renamed, yet it counts like any other:
// one Value per record, the last one the same as with every file renamed.
TEST_P(UnchangedNameProgress, EveryRecordGetsItsValue) {
    ready({"A.TIF", "B.TIF", "C.TIF"});
    setConverted({{GetParam(), GetParam()}});
    writeFile(dir_ / "title.idx", "");
    support::Answers script;
    RecordingProgress bar;
    ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done);
    EXPECT_EQ(bar.events, (std::vector<std::string>{"min 0", "max 3", "0", "1", "2", "0"}));
    bar.events.clear();
    ASSERT_EQ(support::runRenameBack(folder(), "3", bar), PassEnd::Done);
    EXPECT_EQ(bar.events, (std::vector<std::string>{"min 0", "max 3", "1", "2", "3", "0"}));
    EXPECT_EQ(snapshot(dir_).count(GetParam()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Position, UnchangedNameProgress, testing::Values("A.TIF", "B.TIF", "C.TIF"),
                         [](const auto& row) { return std::string(1, row.param[0]); });

TEST_F(RenameCommands, WithoutTitleIdxOkRenamesOnlyTheFiles) {
    ready({"A.TIF", "B.TIF"});
    support::Answers script({sys::Answer::OK});
    RecordingProgress bar;
    ASSERT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done);
    EXPECT_TRUE(fs::exists(dir_ / "AA_00000.TIF") && fs::exists(dir_ / "AA_00001.TIF"));
    EXPECT_FALSE(fs::exists(dir_ / "title.csv"));
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_TRUE(contains(script.shown()[0], "title.idx が " + folder() + " にありません"));
    EXPECT_EQ(script.shown()[0].code(), sys::code(sys::Buttons::OKCancel, sys::Icon::Exclamation));
    EXPECT_EQ(title(script.shown()[0]), kTitle);
    EXPECT_EQ(text(script.shown()[1]), kRenamed + "\n（title.idx がないため title.csv は作成していません。）");
    EXPECT_EQ(script.shown()[1].code(), 64);

    // The rename back then finds no title.csv to delete and says so.
    ASSERT_EQ(support::runRenameBack(folder(), "2", bar), PassEnd::Done);
    EXPECT_TRUE(fs::exists(dir_ / "A.TIF") && fs::exists(dir_ / "B.TIF"));
    ASSERT_EQ(script.shown().size(), 3u);
    EXPECT_EQ(text(script.shown()[2]), kRenamedBack + "\n（title.csv はありませんでした。）");
    EXPECT_EQ(script.shown()[2].code(), 64);
}

// title.csv is begun beside the check; a pass the check refuses leaves none of it behind.
TEST_F(RenameCommands, ARefusedRenameLeavesNoTitleCsvBegun) {
    ready({"A.TIF", "B.TIF"});
    writeFile(dir_ / "title.idx", sjis("=\"A.TIF\",x\r\n=\"B.TIF\",y\r\n"));
    writeFile(dir_ / "AA_00001.TIF", "in the way");
    const Snapshot before = snapshot(dir_);
    support::Answers script;
    RecordingProgress bar;
    const std::uint64_t reads = titleListReads();
    EXPECT_EQ(support::runRename(folder(), "2", bar), PassEnd::Refused);
    EXPECT_EQ(titleListReads() - reads, 1u) << "begun beside the check";
    EXPECT_EQ(support::differences(before, snapshot(dir_)), ""); // no temporary title.csv, the database as it was
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(contains(script.shown()[0], "AA_00001.TIF")) << text(script.shown()[0]);
}

TEST_F(RenameCommands, WithoutTitleIdxCancelChangesNothing) {
    ready({"A.TIF", "B.TIF"});
    const Snapshot before = snapshot(dir_);
    support::Answers script({sys::Answer::Cancel});
    RecordingProgress bar;
    EXPECT_EQ(support::runRename(folder(), "2", bar), PassEnd::Refused);
    EXPECT_EQ(support::differences(before, snapshot(dir_)), ""); // the database too, byte for byte
    EXPECT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(bar.events.empty());
    EXPECT_FALSE(journalPresent());
}

// Folders from the original desktop hold the title files in any case of letters.
struct TitleNames {
    const char* name;
    bool back;                                        // the rename back, after a rename made without title.idx
    std::map<std::string, std::string> before, after; // the title files
    PassEnd end;
    std::string says; // the one message (Refused), or the completion message
};
void PrintTo(const TitleNames& c, std::ostream* os) {
    *os << c.name;
}

class TitleFilesInAnyCase : public RenameCommands, public testing::WithParamInterface<TitleNames> {};

TEST_P(TitleFilesInAnyCase, AreFoundAndKeepTheirNames) {
    const TitleNames& c = GetParam();
    ready({"A.TIF", "B.TIF"});
    RecordingProgress bar;
    if (c.back) {
        support::Answers noIdx({sys::Answer::OK});
        ASSERT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done);
    }
    for (const auto& [name, content] : c.before)
        writeFile(dir_ / name, content);
    const Snapshot before = snapshot(dir_, false);
    support::Answers script;
    EXPECT_EQ(c.back ? support::runRenameBack(folder(), "2", bar) : support::runRename(folder(), "2", bar), c.end);
    std::map<std::string, std::string> titles;
    for (const auto& [name, content] : snapshot(dir_))
        if (name.size() == 9 &&
            (strcasecmp(name.c_str(), "title.idx") == 0 || strcasecmp(name.c_str(), "title.csv") == 0))
            titles[name] = content;
    EXPECT_EQ(titles, c.after);
    ASSERT_EQ(script.shown().size(), 1u);
    if (c.end == PassEnd::Refused) {
        EXPECT_EQ(support::differences(before, snapshot(dir_, false)), "");
        EXPECT_TRUE(contains(script.shown()[0], c.says)) << text(script.shown()[0]);
        EXPECT_EQ(script.shown()[0].code(), 48);
        EXPECT_FALSE(journalPresent());
    } else {
        EXPECT_EQ(text(script.shown()[0]), c.says);
    }
}

const std::string kIdx = "=\"A.TIF\",x\r\n";
const std::string kCsv = "\"AA_00000.TIF\",\"x\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, TitleFilesInAnyCase,
    testing::Values(TitleNames{"UpperCaseIdx",
                               false,
                               {{"TITLE.IDX", kIdx}},
                               {{"TITLE.IDX", kIdx}, {"title.csv", kCsv}},
                               PassEnd::Done,
                               kRenamed},
                    TitleNames{"OldCsvReplacedUnderItsName",
                               false,
                               {{"title.idx", kIdx}, {"Title.csv", "old"}},
                               {{"title.idx", kIdx}, {"Title.csv", kCsv}},
                               PassEnd::Done,
                               kRenamed},
                    TitleNames{"CsvDeletedUnderItsName", true, {{"Title.csv", "old"}}, {}, PassEnd::Done, kRenamedBack},
                    TitleNames{"TwoIdx",
                               false,
                               {{"title.idx", kIdx}, {"TITLE.IDX", "other"}},
                               {{"title.idx", kIdx}, {"TITLE.IDX", "other"}},
                               PassEnd::Refused,
                               "「TITLE.IDX」「title.idx」があり"},
                    TitleNames{"TwoCsvAtTheRename",
                               false,
                               {{"title.idx", kIdx}, {"title.csv", "a"}, {"Title.CSV", "b"}},
                               {{"title.idx", kIdx}, {"title.csv", "a"}, {"Title.CSV", "b"}},
                               PassEnd::Refused,
                               "「Title.CSV」「title.csv」があり"},
                    TitleNames{"TwoCsvAtTheRenameBack",
                               true,
                               {{"title.csv", "a"}, {"TITLE.CSV", "b"}},
                               {{"title.csv", "a"}, {"TITLE.CSV", "b"}},
                               PassEnd::Refused,
                               "「TITLE.CSV」「title.csv」があり、名前が大文字と小文字の違いだけのため、どれが "
                               "title.csv か決められません。"
                               "どれか一つにしてください。\nファイル名は元に戻していません。"}),
    [](const auto& row) { return std::string(row.param.name); });

struct BadTitleIdx {
    const char* name;
    std::string bytes;
    int line;
};
void PrintTo(const BadTitleIdx& c, std::ostream* os) {
    *os << c.name;
}

class TitleIdxNotShiftJis : public ScanFolder, public testing::WithParamInterface<BadTitleIdx> {};

TEST_P(TitleIdxNotShiftJis, IsRefusedBeforeAnyRename) {
    ready({"A.TIF", "B.TIF"});
    writeFile(dir_ / "title.idx", GetParam().bytes);
    const Snapshot before = snapshot(dir_);
    support::Answers script;
    RecordingProgress bar;
    EXPECT_EQ(support::runRename(folder(), "2", bar), PassEnd::Refused);
    EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(contains(script.shown()[0], "title.idx の " + std::to_string(GetParam().line) + " 行目"))
        << text(script.shown()[0]);
    EXPECT_TRUE(contains(script.shown()[0], kNothingRenamed));
    EXPECT_EQ(script.shown()[0].code(), 48);
    EXPECT_EQ(title(script.shown()[0]), kTitle);
    EXPECT_TRUE(bar.events.empty());
    EXPECT_FALSE(journalPresent());
}

INSTANTIATE_TEST_SUITE_P(Lines, TitleIdxNotShiftJis,
                         testing::Values(BadTitleIdx{"FirstLine", "\x85\x40,x\r\n=\"A.TIF\",y\r\n", 1},
                                         BadTitleIdx{"AfterGoodLines",
                                                     "=\"A.TIF\",x\r\n\r\nz\r\n=\"B.TIF\",\x85\x40\r\nw\r\n", 4},
                                         BadTitleIdx{"LeadByteAtTheEnd", "a\rb\nc\r\n=\"B.TIF\",\x81", 3},
                                         BadTitleIdx{"LeadByteBeforeCr", "a\r\n\x81\r\nb\r\n", 2}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RenameCommands, UnmatchedKeysAreCountedAndTheFirstNamed) {
    ready({"A.TIF", "B.TIF"});
    std::string idx = "=\"a.tif\",t\r\n";
    for (int i = 1; i <= 7; ++i)
        idx += "=\"Z" + std::to_string(i) + ".TIF\",t\r\n";
    writeFile(dir_ / "title.idx", idx);
    support::Answers script;
    RecordingProgress bar;
    ASSERT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(text(script.shown()[0]),
              kRenamed + "\n（title.idx の 7 件のファイル名は変換データベースにないため、そのまま書き出しました："
                         "Z1.TIF、Z2.TIF、Z3.TIF、Z4.TIF、Z5.TIF ほか）");
    EXPECT_EQ(script.shown()[0].code(), 64);
    std::string csv = "\"AA_00000.TIF\",\"t\"\r\n";
    for (int i = 1; i <= 7; ++i)
        csv += "\"Z" + std::to_string(i) + ".TIF\",\"t\"\r\n";
    EXPECT_EQ(readFile(dir_ / "title.csv"), csv);
}

// Each button step reaches the window at its moment: 変換名 作成 goes before the first rename,
// 書き換え before title.csv is written, 元に戻す before title.csv is deleted.
TEST_F(RenameCommands, ButtonStepsComeAtTheirMoments) {
    ready({"A.TIF", "B.TIF"});
    writeFile(dir_ / "title.idx", "=\"A.TIF\",x\r\n=\"B.TIF\",y\r\nz,w\r\n");
    support::Answers script;
    RecordingProgress bar;
    auto sink = [&](WorkStep w) {
        const char* names[] = {"RenameStarting", "RenameDone", "RenamedBack", "RenameUndone"};
        const WorkStep steps[] = {WorkStep::RenameStarting, WorkStep::RenameDone, WorkStep::RenamedBack,
                                  WorkStep::RenameUndone};
        std::string e = "?";
        for (std::size_t i = 0; i < 4; ++i)
            if (steps[i] == w)
                e = names[i];
        // What the folder holds at that moment.
        e += fs::exists(dir_ / "A.TIF") ? " A.TIF" : " AA_00000.TIF";
        e += fs::exists(dir_ / "title.csv") ? " title.csv" : "";
        bar.events.push_back(e);
    };
    const PassResult renamed = runPass(PassKind::Rename, folder(), "3", bar, systemFileOps(), sink);
    EXPECT_EQ(renamed.end, PassEnd::Done);
    EXPECT_EQ(bar.events, (std::vector<std::string>{"min 0", "max 3", "RenameStarting A.TIF", "0", "1",
                                                    "RenameDone AA_00000.TIF", "1", "2", "3"}));
    EXPECT_EQ(renamed.steps, (std::vector<WorkStep>{WorkStep::RenameStarting, WorkStep::RenameDone}));
    bar.events.clear();
    const PassResult back = runPass(PassKind::RenameBack, folder(), "3", bar, systemFileOps(), sink);
    EXPECT_EQ(back.end, PassEnd::Done);
    EXPECT_EQ(bar.events, (std::vector<std::string>{"min 0", "max 3", "1", "2", "RenamedBack A.TIF title.csv"}));
    EXPECT_FALSE(fs::exists(dir_ / "title.csv"));
}

// A key with control characters (Shift JIS keeps them as single bytes) is named with them visible.
TEST_F(RenameCommands, UnmatchedKeyShowsItsControlCharacters) {
    ready({"A.TIF"});
    writeFile(dir_ / "title.idx", "=\"A\x10\x7f\tB.TIF\",t\r\n");
    support::Answers script;
    RecordingProgress bar;
    ASSERT_EQ(support::runRename(folder(), "1", bar), PassEnd::Done);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(text(script.shown()[0]),
              kRenamed + "\n（title.idx の 1 件のファイル名は変換データベースにないため、そのまま書き出しました："
                         "A<U+0010><U+007F><U+0009>B.TIF）");
    EXPECT_EQ(readFile(dir_ / "title.csv"), std::string("\"A\x10\x7f\tB.TIF\",\"t\"\r\n")); // written as read
}

// title.csv cannot be written: nothing is renamed, or once the files have their new names (it
// cannot take the old one's place) every rename is undone.
enum class CsvFault { FolderInTheWay, DiskFull, NameNotInShiftJis };
const char* faultName(CsvFault f) {
    switch (f) {
    case CsvFault::FolderInTheWay:
        return "FolderInTheWay";
    case CsvFault::DiskFull:
        return "DiskFull";
    default:
        return "NameNotInShiftJis";
    }
}
void PrintTo(CsvFault f, std::ostream* os) {
    *os << faultName(f);
}

class TitleCsvNotWritten : public ScanFolder, public testing::WithParamInterface<CsvFault> {};

TEST_P(TitleCsvNotWritten, UndoesEveryRename) {
    const CsvFault fault = GetParam();
    if (fault == CsvFault::DiskFull && !mountSmallDisk(4 << 20))
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    ready({"A.TIF", "B.TIF", "C.TIF"});
    writeFile(dir_ / "title.csv", "old title.csv");
    std::string idx = "=\"B.TIF\",x\r\n";
    if (fault == CsvFault::DiskFull) // a title.csv of 1 MB where 128 KB are left
        for (int i = 0; i < 1000; ++i)
            idx += std::string(1000, 'y') + "\r\n";
    writeFile(dir_ / "title.idx", idx);
    if (fault == CsvFault::FolderInTheWay) {
        fs::remove(dir_ / "title.csv");
        fs::create_directories(dir_ / "title.csv" / "inside");
    }
    if (fault == CsvFault::NameNotInShiftJis)
        setConverted({{"B.TIF", "é.TIF"}});
    if (fault == CsvFault::DiskFull) {
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
        const std::size_t free = vfs.f_bavail * vfs.f_frsize;
        ASSERT_GT(free, 256u << 10);
        const int fd = ::open((dir_ / ".filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        std::string chunk(free - (128u << 10), '\0');
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        ::close(fd);
    }
    const Snapshot before = snapshot(dir_, false);

    support::Answers script;
    RecordingProgress bar;
    // A name title.csv cannot hold, and a disk too full for it, are known before the first rename
    // (title.csv is written ahead), so nothing is renamed at all.
    const bool knownBefore = fault != CsvFault::FolderInTheWay;
    EXPECT_EQ(support::runRename(folder(), "3", bar), knownBefore ? PassEnd::Refused : PassEnd::Undone);
    EXPECT_EQ(support::differences(before, snapshot(dir_, false)), ""); // the old title.csv too, and no temporary file
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(contains(script.shown()[0], "title.csv"));
    EXPECT_TRUE(contains(script.shown()[0], fault == CsvFault::NameNotInShiftJis ? "é.TIF"
                                            : knownBefore                        ? kNothingRenamed
                                                          : "ファイル名は元に戻しました。"))
        << text(script.shown()[0]);
    EXPECT_EQ(script.shown()[0].code(), 48);
    EXPECT_EQ(title(script.shown()[0]), kTitle);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(journalPresent());
}

INSTANTIATE_TEST_SUITE_P(Faults, TitleCsvNotWritten,
                         testing::Values(CsvFault::FolderInTheWay, CsvFault::DiskFull, CsvFault::NameNotInShiftJis),
                         [](const auto& row) { return faultName(row.param); });

// title.csv cannot be written and then the undo fails at its k-th rename: every file keeps its
// new name (the undo's own steps are taken back), the record stays for the next command, and the
// message does not say that nothing was renamed.
class UndoAfterTitleCsvFails : public ScanFolder, public testing::WithParamInterface<int> {};

TEST_P(UndoAfterTitleCsvFails, SaysTheFilesKeepTheirNewNames) {
    ready({"A.TIF", "B.TIF", "C.TIF"});
    writeFile(dir_ / "title.idx", "=\"B.TIF\",x\r\n");
    fs::create_directories(dir_ / "title.csv" / "inside");
    Snapshot expected = snapshot(dir_, false);
    for (const auto& [from, to] : std::map<std::string, std::string>{
             {"A.TIF", "AA_00000.TIF"}, {"B.TIF", "AA_00001.TIF"}, {"C.TIF", "AA_00002.TIF"}}) {
        expected[to] = expected[from];
        expected.erase(from);
    }

    support::Answers script;
    RecordingProgress bar;
    FailingOps ops(3 + GetParam()); // three renames forward, then the undo's
    EXPECT_EQ(support::runRename(folder(), "3", bar, ops), PassEnd::Undone);
    EXPECT_EQ(snapshot(dir_, false), expected);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(contains(script.shown()[0], "title.csv")) << text(script.shown()[0]);
    EXPECT_TRUE(contains(script.shown()[0], "に戻せません")) << text(script.shown()[0]);
    EXPECT_TRUE(contains(script.shown()[0], "書き換えたまま")) << text(script.shown()[0]);
    EXPECT_FALSE(contains(script.shown()[0], kNothingRenamed)) << text(script.shown()[0]);
    EXPECT_FALSE(contains(script.shown()[0], "ファイル名は元に戻しました。")) << text(script.shown()[0]);
    EXPECT_EQ(script.shown()[0].code(), 48);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_TRUE(journalPresent());
}

INSTANTIATE_TEST_SUITE_P(EveryUndoStep, UndoAfterTitleCsvFails, testing::Values(1, 2, 3));

// A swap, a plain rename and a change of letter case: six renames each way, three of them through
// temporary names.
const std::map<std::string, std::string> kMapping{
    {"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}, {"C.TIF", "AA_00000.TIF"}, {"e.tif", "E.TIF"}};
constexpr int kSteps = 6;

struct FailPoint {
    bool back;
    int k;
};
void PrintTo(const FailPoint& c, std::ostream* os) {
    *os << (c.back ? "Back" : "Rename") << c.k;
}

class RenameFailsAtStep : public ScanFolder, public testing::WithParamInterface<FailPoint> {};

TEST_P(RenameFailsAtStep, LeavesTheFolderAsBeforeAndTheNextRunGoesThrough) {
    const auto [back, k] = GetParam();
    ready({"A.TIF", "B.TIF", "C.TIF", "e.tif"});
    setConverted(kMapping);
    writeFile(dir_ / "title.idx", "=\"A.TIF\",x\r\n");
    support::Answers script;
    RecordingProgress bar;
    if (back) {
        ASSERT_EQ(support::runRename(folder(), "4", bar), PassEnd::Done);
    }
    const Snapshot before = snapshot(dir_, false);
    auto pass = [&](FileOps& ops) {
        return back ? support::runRenameBack(folder(), "4", bar, ops) : support::runRename(folder(), "4", bar, ops);
    };
    const std::size_t shown = script.shown().size();

    FailingOps failing(k);
    EXPECT_EQ(pass(failing), PassEnd::Undone);
    EXPECT_EQ(support::differences(before, snapshot(dir_, false)),
              ""); // names and contents; title.csv stays for the rename back
    ASSERT_EQ(script.shown().size(), shown + 1);
    EXPECT_TRUE(contains(script.shown()[shown], "ディスクの読み書きでエラーが起きました"))
        << text(script.shown()[shown]);
    EXPECT_TRUE(contains(script.shown()[shown], notDone(back))) << text(script.shown()[shown]);
    EXPECT_FALSE(contains(script.shown()[shown], notDone(!back))) << text(script.shown()[shown]);
    EXPECT_EQ(script.shown()[shown].code(), 48);
    EXPECT_EQ(title(script.shown()[shown]), kTitle);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(journalPresent());

    FailingOps counting(0);
    EXPECT_EQ(pass(counting), PassEnd::Done);
    EXPECT_EQ(counting.calls, kSteps);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, RenameFailsAtStep, testing::ValuesIn([] {
                             std::vector<FailPoint> v;
                             for (bool back : {false, true})
                                 for (int k = 1; k <= kSteps; ++k)
                                     v.push_back({back, k});
                             return v;
                         }()),
                         [](const auto& row) {
                             return std::string(row.param.back ? "Back" : "Rename") + std::to_string(row.param.k);
                         });

// Between the check and the pass another program removes a file the pass is to rename, or puts a
// file where the pass is to rename one.
struct Meddling {
    const char* name;
    bool back;
    const char* file; // removed, or made with foreign content when `made`
    bool made;
    const char* reason;
};
void PrintTo(const Meddling& c, std::ostream* os) {
    *os << c.name;
}

class FolderChangedMeanwhile : public ScanFolder, public testing::WithParamInterface<Meddling> {};

TEST_P(FolderChangedMeanwhile, NothingIsLostOrReplaced) {
    const Meddling& m = GetParam();
    ready({"A.TIF", "B.TIF", "C.TIF"});
    writeFile(dir_ / "title.idx", "=\"A.TIF\",x\r\n");
    support::Answers script;
    RecordingProgress bar;
    if (m.back) {
        ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done);
    }
    Snapshot expected = snapshot(dir_, false);
    if (m.made)
        expected[m.file] = "another program's";
    else
        expected.erase(m.file);
    const std::size_t shown = script.shown().size();

    MeddlingOps ops([&] {
        if (m.made)
            writeFile(dir_ / m.file, "another program's");
        else
            fs::remove(dir_ / m.file);
    });
    const PassEnd end =
        m.back ? support::runRenameBack(folder(), "3", bar, ops) : support::runRename(folder(), "3", bar, ops);
    EXPECT_EQ(end, PassEnd::Undone);
    EXPECT_EQ(snapshot(dir_, false), expected);
    ASSERT_EQ(script.shown().size(), shown + 1);
    EXPECT_TRUE(contains(script.shown()[shown], m.reason)) << text(script.shown()[shown]);
    EXPECT_TRUE(contains(script.shown()[shown], notDone(m.back))) << text(script.shown()[shown]);
    EXPECT_FALSE(contains(script.shown()[shown], notDone(!m.back))) << text(script.shown()[shown]);
    EXPECT_EQ(script.shown()[shown].code(), 48);
    EXPECT_FALSE(journalPresent());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderChangedMeanwhile,
    testing::Values(
        Meddling{"RenameSourceRemoved", false, "C.TIF", false, "「C.TIF」を「AA_00002.TIF」に変更できません"},
        Meddling{"RenameTargetMade", false, "AA_00002.TIF", true, "同じ名前のファイルが既にあります"},
        Meddling{"BackSourceRemoved", true, "AA_00002.TIF", false, "「AA_00002.TIF」を「C.TIF」に変更できません"},
        Meddling{"BackTargetMade", true, "C.TIF", true, "同じ名前のファイルが既にあります"}),
    [](const auto& row) { return std::string(row.param.name); });

// A folder that could not be written at one pass is renamed at the next once it can (its mode put
// right, space made, the drive mounted for writing): what the first pass found of it is not kept.
TEST_F(RenameCommands, AFolderWritableAgainIsRenamed) {
    ready({"A.TIF", "B.TIF"});
    RecordingProgress bar;
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    {
        const support::PlainPermissions plain; // root too
        ASSERT_TRUE(plain.inForce());
        support::Answers script({sys::Answer::OK}); // no title.idx: the files only
        EXPECT_EQ(support::runRename(folder(), "2", bar), PassEnd::Refused) << everyText(script);
    }
    fs::permissions(dir_, fs::perms::owner_all);
    support::Answers script({sys::Answer::OK});
    EXPECT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done) << everyText(script);
    EXPECT_TRUE(fs::exists(dir_ / "AA_00001.TIF"));
}

TEST_F(RenameCommands, RenameBackAfterAGridEditIsRefused) {
    ready({"A.TIF", "B.TIF"});
    writeFile(dir_ / "title.idx", "=\"A.TIF\",x\r\n");
    support::Answers script;
    RecordingProgress bar;
    ASSERT_EQ(support::runRename(folder(), "2", bar), PassEnd::Done);
    // The converted name corrected in the grid after the rename no longer names the file.
    setField(1, "変換名", "ZZ.TIF");
    const Snapshot before = snapshot(dir_);
    bar.events.clear();
    EXPECT_EQ(support::runRenameBack(folder(), "2", bar), PassEnd::Refused);
    EXPECT_EQ(support::differences(before, snapshot(dir_)), ""); // title.csv stays, the database unchanged
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_TRUE(contains(script.shown()[1], "NO 1 「ZZ.TIF」: ファイルがありません")) << text(script.shown()[1]);
    EXPECT_TRUE(contains(script.shown()[1], "\n" + kNothingRenamedBack)) << text(script.shown()[1]);
    EXPECT_FALSE(contains(script.shown()[1], kNothingRenamed)) << text(script.shown()[1]);
    EXPECT_EQ(script.shown()[1].code(), 48);
    EXPECT_EQ(title(script.shown()[1]), kTitle);
    EXPECT_TRUE(bar.events.empty());
    EXPECT_FALSE(journalPresent());
}

} // namespace
