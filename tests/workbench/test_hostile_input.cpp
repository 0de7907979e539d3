// SPDX-License-Identifier: GPL-3.0-or-later
// Bad input in the folder: a conversion database that is damaged, read-only, of another shape or
// holding names that are no plain file names, and title lists that are empty, binary, huge or no
// file at all. Each is a clear message and nothing renamed, never a crash, and nothing outside the
// folder is touched.

#include "command_folder.h"

#include "support/answers.h"
#include "support/passes.h"
#include "support/sanitizer.h"
#include "workbench/title_list.h"

#include <random>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

using namespace tifnamer;
using namespace cmdtest;

namespace {

const std::string kTitle = "KYP tools (２)";

// The generator's seed is fixed, and std::mt19937 gives the same sequence for a seed on every
// platform, so a case meets the same bytes at each run and a failure can be repeated.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random() & 0xFF);
    return s;
}

// Last modification and identity of a file, to see that it was left alone.
std::string stamp(const fs::path& p) {
    // lstat and not stat: a symbolic link is stamped itself and not its target, so a file swapped
    // for a link to the same content gives another stamp.
    struct stat st {};
    // A missing file gets a stamp too, so that one that appears or goes between two calls also
    // makes the stamps differ.
    if (::lstat(p.c_str(), &st) != 0)
        return "missing";
    // The inode number shows a file replaced by another of the same size; the nanoseconds show a
    // rewrite within the same second.
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

// Words of Latin letters in a message, apart from the file's path and the names in 「」: an
// engine's or a library's English text that reached the user.
bool hasEnglish(std::string text, const std::string& path) {
    // Each round takes out one occurrence and searches again from the start, until none is left.
    // The path must not be empty: an empty one is found at 0 each time and the loop would not end.
    for (std::size_t at; (at = text.find(path)) != std::string::npos;)
        text.erase(at, path.size());
    text = std::regex_replace(text, std::regex("「[^」]*」"), "");
    // Two Latin letters in a row are needed, so a single letter does not count. Full-width letters
    // such as ＴＢ are outside A-Z and do not count either.
    return std::regex_search(text, std::regex("[A-Za-z]{2,}"));
}

// Base of the fixtures below. Each test starts from a good folder and spoils one thing in it, so
// that a refusal can be traced to that one thing.
class HostileFolder : public ScanFolder {
protected:
    // Three scans named AA_00000.TIF to AA_00002.TIF, and a title list.
    void SetUp() override {
        ScanFolder::SetUp();
        ready({"A.TIF", "B.TIF", "C.TIF"});
        // One line, for A.TIF alone. The rename turns it into the title.csv line
        // "AA_00000.TIF","x", which the link case of the title lists expects.
        writeFile(dir_ / "title.idx", "=\"A.TIF\",x\r\n");
    }

    // The table made again by another tool: these fields, without the size checks, filled from
    // `columns` of the old one, with both indexes.
    void rebuildTable(const std::string& fields, const std::string& columns = "*") {
        // INSERT ... SELECT fills by position and not by field name, so `columns` must give as
        // many values as `fields` declares. The indexes come last: the renamed table keeps its
        // indexes under their old names, and index names are unique in a SQLite database, so they
        // are free only after DROP TABLE has taken the old ones along.
        sql("ALTER TABLE \"変換ＴＢ\" RENAME TO \"old\";"
            "CREATE TABLE \"変換ＴＢ\" (" +
            fields +
            ");"
            "INSERT INTO \"変換ＴＢ\" SELECT " +
            columns +
            " FROM \"old\";"
            "DROP TABLE \"old\";"
            "CREATE UNIQUE INDEX \"現在名\" ON \"変換ＴＢ\" (\"NO\");"
            "CREATE INDEX \"現在名・昇順\" ON \"変換ＴＢ\" (\"現在名\" COLLATE NOCASE);");
    }
    // The same three fields in the same order, so the shape is still accepted and only the size
    // checks are gone; names over 12 characters can then be stored.
    void plainTable() { rebuildTable("\"NO\" INTEGER NOT NULL, \"現在名\" TEXT, \"変換名\" TEXT"); }
};

// ---- the database ---------------------------------------------------------------------------------

enum class Command { C7, C5, C4, C3, C9 };

// Holds both sides of the check: `refused` is what the command did, `title` and `notDone` are what
// its message is expected to carry.
struct Outcome {
    bool refused;
    std::string title, notDone;
};

// The commands' messages are said as the window says them, after the command.
bool refusedAndSaid(const CommandResult& r) {
    // The two passes show their messages while they run, these commands hand theirs back. Showing
    // them here lets the test find the message of either kind in the same script.
    sys::tell(r.messages);
    return !r.done;
}

// Runs one command on the folder and brings its own way of reporting, PassEnd or CommandResult, to
// one Outcome. What the progress bar records is not looked at here.
Outcome run(Command c, const std::string& folder) {
    RecordingProgress bar;
    switch (c) {
    case Command::C7:
        return {support::runRename(folder, "3", bar) == PassEnd::Refused, kTitle, "ファイル名は変更していません。"};
    case Command::C5:
        return {support::runRenameBack(folder, "3", bar) == PassEnd::Refused, kTitle,
                "ファイル名は元に戻していません。"};
    case Command::C4:
        // This pattern gives the names the ready folder already has, AA_00000.TIF and so on. On an
        // unchanged table there is nothing to write, which is why the two read-only cases alter a
        // name first.
        return {refusedAndSaid(makeConvertedNames(folder, {"AA", "0", "5", "3", "8"})), kTitle2,
                "変換名は変更していません。"};
    case Command::C3:
        return {refusedAndSaid(buildNameIndex(folder)), kTitle1, "インデックスは作成していません。"};
    case Command::C9:
        return {refusedAndSaid(clearConvertedNames(folder)), kTitle1, "変換名は消去していません。"};
    }
    // Reached only for a value outside the enum. `refused` is then false, so the test fails
    // instead of passing unnoticed.
    return {};
}

const char* commandName(Command c) {
    static const char* names[] = {"Command7", "Command5", "Command4", "Command3", "Command9"};
    // Indexed by the enum's value, so the names must stand in the order of Command's enumerators:
    // C7 is 0 and gives "Command7", C9 is 4 and gives "Command9". A new command has to go into
    // both at the same place.
    return names[static_cast<int>(c)];
}

// Declared ahead because the two need each other: a case's `spoil` takes the fixture, and the
// fixture is parameterised on the case.
class DatabaseIsBad;

// One way to spoil the database and the commands that must refuse it. A row gives its own list of
// commands where one of the five would have a reason not to refuse. `name` becomes part of the
// test's name, so it must be unique and made of letters and digits.
struct BadDatabase {
    const char* name;
    // Spoils the ready folder's database; false when this system cannot (the test is skipped).
    std::function<bool(DatabaseIsBad&)> spoil;
    const char* says; // part of the passes' message
    std::vector<Command> commands = {Command::C7, Command::C5, Command::C4, Command::C3, Command::C9};
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadDatabase; without it a failure would print the case as raw bytes.
void PrintTo(const BadDatabase& c, std::ostream* os) {
    *os << c.name;
}

// The spoil functions are lambdas outside the class and cannot reach protected members, so the
// ones they use are made public here.
class DatabaseIsBad : public HostileFolder, public testing::WithParamInterface<BadDatabase> {
public:
    // Access for the cases.
    using HostileFolder::db;
    using HostileFolder::dir_;
    using HostileFolder::makeImmutable;
    using HostileFolder::rebuildTable;
    using HostileFolder::sql;
};

// The commands run one after another on the same spoilt folder, which is not set up again between
// them. That works because each must leave it as it was; after a failure, the later commands'
// results may only follow from the first.
TEST_P(DatabaseIsBad, EveryCommandRefusesWithAMessageAndTouchesNothing) {
    const BadDatabase& c = GetParam();
    if (!c.spoil(*this))
        GTEST_SKIP() << "this system cannot make the case (immutable flag)";
    // Taken after the spoiling, so the comparison is with the damaged state and not with the good
    // one.
    const Snapshot before = snapshot(dir_);
    const Snapshot beside = outside();
    for (Command command : c.commands) {
        SCOPED_TRACE(commandName(command));
        // A new script for each command, so that the count of one message below is this command's
        // alone.
        support::Answers script;
        const Outcome r = run(command, folder());
        EXPECT_TRUE(r.refused);
        // ASSERT and not EXPECT: the next line indexes the first message and needs it to exist.
        ASSERT_EQ(script.shown().size(), 1u);
        const sys::Question& m = script.shown()[0];
        EXPECT_EQ(m.code(), 48) << text(m);
        EXPECT_EQ(title(m), r.title);
        EXPECT_TRUE(contains(m, db().string())) << text(m);
        EXPECT_TRUE(contains(m, r.notDone)) << text(m);
        EXPECT_FALSE(hasEnglish(text(m), db().string())) << text(m);
        // Only the two passes are held to the case's own wording. The other commands must still
        // name the database, say what was not done and show no English.
        if (command == Command::C7 || command == Command::C5) {
            EXPECT_TRUE(contains(m, c.says)) << text(m);
        }
        EXPECT_EQ(support::differences(before, snapshot(dir_)), ""); // the database too, byte for byte
        EXPECT_EQ(outside(), beside);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseIsBad,
    testing::Values(BadDatabase{"RandomBytes",
                                [](DatabaseIsBad& fixture) {
                                    writeFile(fixture.db(), randomBytes(8192, 7));
                                    return true;
                                },
                                "処理できませんでした"},
                    BadDatabase{"TextFile",
                                [](DatabaseIsBad& fixture) {
                                    // Text with the right field names and values, but without
                                    // SQLite's file header.
                                    writeFile(fixture.db(), "NO,現在名,変換名\r\n0,A.TIF,AA_00000.TIF\r\n");
                                    return true;
                                },
                                "処理できませんでした"},
                    BadDatabase{"NoBytes",
                                [](DatabaseIsBad& fixture) {
                                    writeFile(fixture.db(), ""); // SQLite takes it for an empty database
                                    return true;
                                },
                                "表「変換ＴＢ」がありません"},
                    BadDatabase{"First100Bytes",
                                [](DatabaseIsBad& fixture) {
                                    // SQLite's file header is 100 bytes long, so the file still
                                    // begins as a database but has nothing of the first page
                                    // behind the header.
                                    writeFile(fixture.db(), readFile(fixture.db()).substr(0, 100));
                                    return true;
                                },
                                "処理できませんでした"},
                    BadDatabase{"FirstHalf",
                                [](DatabaseIsBad& fixture) {
                                    // Read whole before writing, since the same file is replaced.
                                    // The header survives, while the second half of the pages is
                                    // gone.
                                    const std::string all = readFile(fixture.db());
                                    writeFile(fixture.db(), all.substr(0, all.size() / 2));
                                    return true;
                                },
                                "処理できませんでした"},
                    BadDatabase{"AFolder",
                                [](DatabaseIsBad& fixture) {
                                    // The file must go first: a folder cannot be made under a name
                                    // that is taken.
                                    fs::remove(fixture.db());
                                    fs::create_directory(fixture.db());
                                    return true;
                                },
                                "処理できませんでした"},
                    // A name that differs from the pattern's, so that Command4 has something to write. Command5
                    // is refused before it would write: no file has its converted name yet.
                    BadDatabase{"ReadOnlyFile",
                                [](DatabaseIsBad& fixture) {
                                    // The order matters: once the file is immutable, this UPDATE
                                    // could not be written either. The flag's result is returned,
                                    // so a system that cannot set it skips the case.
                                    fixture.sql("UPDATE \"変換ＴＢ\" SET \"変換名\" = 'Q.TIF' WHERE \"NO\" = 0");
                                    return fixture.makeImmutable(fixture.db());
                                },
                                "書けません",
                                {Command::C7, Command::C4, Command::C3, Command::C9}},
                    BadDatabase{"ReadOnlyFolder",
                                [](DatabaseIsBad& fixture) {
                                    fixture.sql("UPDATE \"変換ＴＢ\" SET \"変換名\" = 'Q.TIF' WHERE \"NO\" = 0");
                                    // On Linux an immutable folder takes no new, renamed or
                                    // deleted entries, though files in it can still be written. So
                                    // neither a scan can be renamed nor a journal be made beside
                                    // the database.
                                    return fixture.makeImmutable(fixture.dir_);
                                },
                                "書けません",
                                {Command::C7, Command::C4, Command::C3, Command::C9}},
                    BadDatabase{"NoTable",
                                [](DatabaseIsBad& fixture) {
                                    fixture.sql("DROP TABLE \"変換ＴＢ\"");
                                    return true;
                                },
                                "表「変換ＴＢ」がありません"},
                    BadDatabase{"TwoFields",
                                [](DatabaseIsBad& fixture) {
                                    // Two fields need two columns named here; the default "*"
                                    // would give three values and the INSERT would fail.
                                    fixture.rebuildTable("\"NO\" INTEGER NOT NULL, \"現在名\" TEXT",
                                                         "\"NO\", \"現在名\"");
                                    return true;
                                },
                                "のフィールドが「NO」「現在名」「変換名」ではありません"},
                    BadDatabase{"FieldsSwapped",
                                [](DatabaseIsBad& fixture) {
                                    // All three names are there, only in another order. As the
                                    // copy goes by position, the current names land under 変換名, so
                                    // a check of the names without their order would let a pass
                                    // work with the two exchanged.
                                    fixture.rebuildTable("\"NO\" INTEGER NOT NULL, \"変換名\" TEXT, \"現在名\" TEXT");
                                    return true;
                                },
                                "のフィールドが「NO」「現在名」「変換名」ではありません"},
                    BadDatabase{"NoNameIndex",
                                [](DatabaseIsBad& fixture) {
                                    fixture.sql("DROP INDEX \"現在名・昇順\"");
                                    return true;
                                },
                                "インデックス「現在名・昇順」がありません",
                                {Command::C7, Command::C5, Command::C4, Command::C9}}, // Command3 makes it
                    BadDatabase{"NoRecords",
                                [](DatabaseIsBad& fixture) {
                                    fixture.sql("DELETE FROM \"変換ＴＢ\"");
                                    return true;
                                },
                                "レコードがありません",
                                {Command::C7, Command::C5, Command::C4, Command::C3}}), // Command9 clears nothing
    [](const auto& row) { return std::string(row.param.name); });

// ---- the names in the database --------------------------------------------------------------------

struct BadName {
    const char* name;
    const char* field; // of the record NO 1 (B.TIF, AA_00001.TIF)
    // nullopt stores NULL and "" an empty text; the two have different reasons in the cases. A
    // std::string and not a char pointer, so that a NUL byte can stand inside the name.
    std::optional<std::string> value;
    const char* reason;
    bool plain = false; // needs a table without the size checks
};
void PrintTo(const BadName& c, std::ostream* os) {
    *os << c.name;
}

// The flag is the `back` of the test: false meets the bad name in the rename, true in the rename
// back.
class NameIsBad : public HostileFolder, public testing::WithParamInterface<std::tuple<BadName, bool>> {};

// With `back` the rename has been made and the rename back meets the name.
TEST_P(NameIsBad, PassIsRefusedNamingTheRecord) {
    const auto& [c, back] = GetParam();
    support::Answers script;
    RecordingProgress bar;
    // Must come before the name is spoilt, since the rename would refuse the bad record and there
    // would be nothing to rename back.
    if (back) {
        ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done) << everyText(script);
    }
    // Before setField, because the table's size checks would not take a name over 12 characters.
    if (c.plain)
        plainTable();
    setField(1, c.field, c.value);
    const Snapshot before = snapshot(dir_);
    const Snapshot beside = outside();
    const std::string passwd = stamp("/etc/passwd");
    // With `back` the script already holds the message of the first rename, so the refusal is
    // looked for behind it: at index 1 there, at index 0 without.
    const std::size_t shown = script.shown().size();

    // Drops what the first rename recorded, so that an empty list afterwards speaks for the
    // refused pass alone.
    bar.events.clear();
    const PassEnd end = back ? support::runRenameBack(folder(), "3", bar) : support::runRename(folder(), "3", bar);
    EXPECT_EQ(end, PassEnd::Refused);
    ASSERT_EQ(script.shown().size(), shown + 1);
    const sys::Question& m = script.shown()[shown];
    // The blank after the number keeps NO 10 and the like from matching. The duplicate cases also
    // name NO 0, the other record, within their reason.
    EXPECT_TRUE(contains(m, "NO 1 ")) << text(m);
    EXPECT_TRUE(contains(m, c.reason)) << text(m);
    // Each pass says in its own words what it did not do.
    EXPECT_TRUE(contains(m, back ? "ファイル名は元に戻していません。" : "ファイル名は変更していません。")) << text(m);
    EXPECT_FALSE(contains(m, back ? "ファイル名は変更していません。" : "ファイル名は元に戻していません。")) << text(m);
    EXPECT_EQ(m.code(), 48);
    EXPECT_EQ(title(m), kTitle);
    // No progress at all: the pass refuses before its first step. NO 0 is a good record ahead of
    // the bad one, and the snapshot below shows that it was not renamed either.
    EXPECT_TRUE(bar.events.empty());
    EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    EXPECT_EQ(outside(), beside);
    EXPECT_EQ(stamp("/etc/passwd"), passwd);
}

// 296 letters and ".TIF" make 300 characters, far above the 12 allowed.
const std::string kLong300 = std::string(296, 'L') + ".TIF";

// Combine runs each name in both directions. The limit is met closely: AA_00001.TIF has 12
// characters and is good, ABCDEFGHI.TIF has 13 and is refused. NulInside gives its length, 7 (five
// for B.TIF, the NUL, the x), because a string made from the bare literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameIsBad,
    testing::Combine(
        testing::Values(BadName{"NullCurrent", "現在名", std::nullopt, "名前がありません"},
                        BadName{"NullConverted", "変換名", std::nullopt, "名前がありません"},
                        BadName{"EmptyConverted", "変換名", "", "名前が空です"},
                        BadName{"SpaceConverted", "変換名", " ", "名前が空です"}, // what Command9 leaves
                        BadName{"ThirteenCharacters", "変換名", "ABCDEFGHI.TIF", "12文字を超えています", true},
                        BadName{"ThreeHundredCharacters", "変換名", kLong300, "12文字を超えています", true},
                        BadName{"LongCurrent", "現在名", kLong300, "12文字を超えています", true},
                        BadName{"Duplicate", "変換名", "AA_00000.TIF", "変換名が重複しています（NO 0）"},
                        BadName{"DuplicateInOtherCase", "変換名", "aa_00000.tif", "変換名が重複しています（NO 0）"},
                        BadName{"ParentConverted", "変換名", "../x", "使えない文字"},
                        BadName{"ParentCurrent", "現在名", "../x", "使えない文字"}, // the sibling exists
                        BadName{"Absolute", "変換名", "/etc/passwd", "使えない文字"},
                        BadName{"Subfolder", "変換名", "a/b", "使えない文字"},
                        BadName{"Backslash", "変換名", "a\\b.TIF", "使えない文字"},
                        BadName{"Newline", "変換名", "A\nB.TIF", "使えない文字"},
                        BadName{"ControlCharacter", "変換名", "\x01.TIF", "使えない文字"},
                        BadName{"NulInside", "現在名", std::string("B.TIF\0x", 7), "使えない文字"},
                        BadName{"NotUtf8", "変換名", "\xFF.TIF", "文字コードが正しくありません"},
                        BadName{"TitleCsv", "変換名", "title.csv", "プログラムが使うファイルの名前です"},
                        BadName{"TitleIdxInOtherCase", "変換名", "TITLE.IDX", "プログラムが使うファイルの名前です"},
                        BadName{"TitleIdxCurrent", "現在名", "title.idx", "プログラムが使うファイルの名前です"},
                        BadName{"Database", "変換名", "＠ＦＤＢ.MDB", "プログラムが使うファイルの名前です"},
                        BadName{"Dot", "変換名", ".", "使えない名前です"},
                        BadName{"DotDot", "変換名", "..", "使えない名前です"}),
        testing::Bool()),
    [](const auto& row) {
        // The suffix keeps the two runs of one name apart, as GoogleTest wants each name once in a
        // suite.
        return std::string(std::get<0>(row.param).name) + (std::get<1>(row.param) ? "_Back" : "_Rename");
    });

// ---- the title list -------------------------------------------------------------------------------

struct BadTitleList {
    const char* name;
    // Called when title.idx has been removed, so it can put a folder or a pipe under that name.
    std::function<void(const fs::path& dir)> make;
    PassEnd end;
    const char* says;               // part of the message
    std::optional<std::string> csv; // title.csv afterwards, when the pass goes through
};
void PrintTo(const BadTitleList& c, std::ostream* os) {
    *os << c.name;
}

class TitleListIsBad : public HostileFolder, public testing::WithParamInterface<BadTitleList> {};

TEST_P(TitleListIsBad, GoesThroughOrIsRefusedWithAMessage) {
    const BadTitleList& c = GetParam();
    // The good list from SetUp would be in the way: mkfifo and create_directory do not replace a
    // file.
    fs::remove(dir_ / "title.idx");
    c.make(dir_);
    const Snapshot before = snapshot(dir_);
    const Snapshot beside = outside();
    support::Answers script;
    RecordingProgress bar;
    EXPECT_EQ(support::runRename(folder(), "3", bar), c.end);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(contains(script.shown()[0], c.says)) << text(script.shown()[0]);
    EXPECT_EQ(title(script.shown()[0]), kTitle);
    EXPECT_EQ(outside(), beside);
    if (c.end == PassEnd::Refused) {
        EXPECT_EQ(script.shown()[0].code(), 48);
        EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    } else {
        EXPECT_EQ(script.shown()[0].code(), 64);
        // symlink_status looks at the entry itself. Had the pass written through the link,
        // title.csv would still be a link here and the file outside would have changed.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "title.csv")));
        EXPECT_EQ(readFile(dir_ / "title.csv"), c.csv.value_or(""));
        // The rename back deletes the title.csv the pass wrote, nothing beyond the folder.
        EXPECT_EQ(support::runRenameBack(folder(), "3", bar), PassEnd::Done);
        // Again the entry itself: plain exists() follows links and would report a link without a
        // target as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "title.csv")));
        EXPECT_EQ(outside(), beside);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TitleListIsBad,
    testing::Values(BadTitleList{"Empty", [](const fs::path& d) { writeFile(d / "title.idx", ""); }, PassEnd::Done,
                                 "ファイル名書き換えました。", ""},
                    BadTitleList{
                        "Binary",
                        [](const fs::path& d) { writeFile(d / "title.idx", "\x85\x40" + randomBytes(4096, 11)); },
                        PassEnd::Refused, "title.idx の 1 行目が Shift JIS として読めません", std::nullopt},
                    BadTitleList{"AFolder", [](const fs::path& d) { fs::create_directory(d / "title.idx"); },
                                 PassEnd::Refused, "title.idx", std::nullopt},
                    BadTitleList{"APipe", [](const fs::path& d) { ::mkfifo((d / "title.idx").c_str(), 0644); },
                                 PassEnd::Refused, "title.idx", std::nullopt},
                    BadTitleList{"TitleCsvLinksOutside",
                                 [](const fs::path& d) {
                                     // The list itself is good; only the title.csv already there
                                     // is wrong, a link to a file outside the folder.
                                     writeFile(d / "title.idx", "=\"A.TIF\",x\r\n");
                                     fs::create_symlink("../x", d / "title.csv");
                                 },
                                 PassEnd::Done, "ファイル名書き換えました。", "\"AA_00000.TIF\",\"x\"\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A title.idx that is a link to a file outside the folder is no title list: the question says so,
// Cancel renames nothing, OK renames without title.csv, and the target is never copied. The
// same for a link found in other letter case ("TITLE.IDX").
class TitleIdxLink : public HostileFolder, public testing::WithParamInterface<const char*> {};

TEST_P(TitleIdxLink, IsNotFollowed) {
    fs::remove(dir_ / "title.idx");
    // A well-formed list, so if the link were followed its text would end up in title.csv and not
    // be stopped by a reading error.
    writeFile(root_ / "secret", "=\"A.TIF\",private key\r\n");
    fs::create_symlink("../secret", dir_ / GetParam());
    // Serves the Cancel block only, but the OK block relies on it too: it starts from the same
    // folder because Cancel changed nothing.
    const Snapshot before = snapshot(dir_);
    RecordingProgress bar;
    {
        support::Answers script({sys::Answer::Cancel});
        EXPECT_EQ(support::runRename(folder(), "3", bar), PassEnd::Refused);
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_TRUE(contains(script.shown()[0], "シンボリックリンク")) << text(script.shown()[0]);
        EXPECT_EQ(script.shown()[0].code(), sys::code(sys::Buttons::OKCancel, sys::Icon::Exclamation));
        EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    }
    {
        support::Answers script({sys::Answer::OK});
        EXPECT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done);
        // The question about the link comes first, then the closing message, which says that
        // title.csv was not made.
        ASSERT_EQ(script.shown().size(), 2u);
        EXPECT_TRUE(contains(script.shown()[1], "title.csv は作成していません")) << text(script.shown()[1]);
    }
    EXPECT_TRUE(fs::exists(dir_ / "AA_00000.TIF"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "title.csv")));
    EXPECT_EQ(readFile(root_ / "secret"), "=\"A.TIF\",private key\r\n");
    // The title list reader itself refuses the link.
    try {
        checkTitleList(folder());
        ADD_FAILURE() << "no TitleListError";
    } catch (const TitleListError& e) {
        EXPECT_NE(std::string(e.what()).find("シンボリックリンク"), std::string::npos) << e.what();
    }
}

// The file names hold a dot, which GoogleTest does not allow in test names, so each is turned into
// a word.
INSTANTIATE_TEST_SUITE_P(Names, TitleIdxLink, testing::Values("title.idx", "TITLE.IDX"), [](const auto& row) {
    return std::string(row.param).substr(0, 5) == "title" ? "Lower" : "Upper";
});

// A title list of some size, rewritten in a child process that reports its peak memory growth.
struct ChildReport {
    // Stays -1 when no report arrives. The struct goes through a pipe as raw bytes, so it must
    // hold no pointers or strings, only plain values and a fixed array.
    int end = -1;
    long growthKb = 0;
    char text[256] = {};
};

// ru_maxrss is the peak of a whole process, so the rename runs in a child whose peak starts low.
// The child leaves by _exit, so it does not go on with the parent's tests. The parent closes its
// writing end before reading: if the child dies without a report, read then returns 0 instead of
// waiting for ever.
ChildReport rewriteInChild(const std::string& folder) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ChildReport r;
        // The peak starts again from what the child holds now.
        writeFile("/proc/self/clear_refs", "5");
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        {
            support::Answers script;
            sys::QuietProgress quiet;
            r.end = static_cast<int>(support::runRename(folder, "3", quiet));
            if (!script.shown().empty())
                std::strncpy(r.text, text(script.shown()[0]).c_str(), sizeof r.text - 1);
        }
        ::getrusage(RUSAGE_SELF, &after);
        // On Linux ru_maxrss counts in kilobytes, so this is the growth of the peak in KB and not
        // the memory still held at the end.
        r.growthKb = after.ru_maxrss - before.ru_maxrss;
        (void)!::write(fds[1], &r, sizeof r);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildReport r;
    // When fork failed, the first test already decides and nothing is read. The report is far
    // smaller than a pipe's buffer, so it arrives in one piece or not at all.
    if (pid < 0 || ::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r.end = -1;
    ::close(fds[0]);
    // With -1 as pid, waitpid would wait for any child of this process, so it is called only when
    // fork gave one.
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return r;
}

struct LargeList {
    const char* name;
    std::function<void(std::ofstream&)> write;
    std::uintmax_t csvBytes; // title.csv's size afterwards
};
void PrintTo(const LargeList& c, std::ostream* os) {
    *os << c.name;
}

class TitleListIsLarge : public HostileFolder, public testing::WithParamInterface<LargeList> {};

TEST_P(TitleListIsLarge, GoesThroughInBoundedMemory) {
    {
        // Replaces the list from SetUp. The block closes the stream, so all of it is in the file
        // before the child reads it.
        std::ofstream out(dir_ / "title.idx", std::ios::binary | std::ios::trunc);
        GetParam().write(out);
    }
    const ChildReport r = rewriteInChild(folder());
    EXPECT_EQ(r.end, static_cast<int>(PassEnd::Done)) << r.text;
    EXPECT_EQ(std::string(r.text), "ファイル名書き換えました。");
#ifndef UNDER_SANITIZER // its shadow memory and quarantine would count too
    // Both sides are in KB: 64 * 1024 KB is 64 MB.
    EXPECT_LT(r.growthKb, 64 * 1024);
#endif
    EXPECT_EQ(fs::file_size(dir_ / "title.csv"), GetParam().csvBytes);
}

// 8 * 1,048,576 = 8,388,608 bytes. It must stay a multiple of the 1 MB chunk below, or the list
// would be shorter than the expected size assumes.
constexpr std::size_t kLongLine = 8u << 20;
constexpr std::size_t kManyLines = 1000000;

// For the long line, "AA_00000.TIF" in quotes and its comma are 15 bytes. The field has 8,388,608
// y; two are lost and two quotes added, so it is kLongLine bytes again; CR LF adds 2, in all
// 8,388,625.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleListIsLarge,
    testing::Values(
        // "="A.TIF",=" and 8 MB: "AA_00000.TIF", and the long field less "=y" and its last "y", quoted.
        LargeList{"OneLineOfEightMegabytes",
                  [](std::ofstream& out) {
                      out << "=\"A.TIF\",=";
                      const std::string chunk(1 << 20, 'y');
                      for (std::size_t i = 0; i < kLongLine / chunk.size(); ++i)
                          out << chunk;
                      out << "\r\n";
                  },
                  15 + kLongLine + 2},
        // A million lines "="B.TIF",="件名",7": each "AA_00001.TIF","件名","7" and CR LF in Shift JIS.
        LargeList{"AMillionLines",
                  [](std::ofstream& out) {
                      // Converted once and then repeated, as the list is read as Shift JIS, where
                      // 件名 takes 4 bytes. An output line is 27 bytes, so title.csv has 27,000,000.
                      const std::string line = utf8ToCp932("=\"B.TIF\",=\"件名\",7\r\n");
                      std::string block;
                      for (int i = 0; i < 1000; ++i)
                          block += line;
                      // A thousand blocks of a thousand lines; kManyLines must stay a multiple of
                      // 1000 for the count to come out.
                      for (std::size_t i = 0; i < kManyLines / 1000; ++i)
                          out << block;
                  },
                  kManyLines* utf8ToCp932("\"AA_00001.TIF\",\"件名\",\"7\"\r\n").size()}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
