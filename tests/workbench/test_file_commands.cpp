// SPDX-License-Identifier: GPL-3.0-or-later
// Command8 on the conversion database: refused while it holds the record of an interrupted pass,
// and its question says when 元に戻す would be lost with it. Where a deleted file goes: the
// desktop's trash that the freedesktop.org rules pick for the folder's file system, or none,
// decided before the question is asked.

#include "command_folder.h"

#include "support/answers.h"
#include "support/passes.h"
#include "support/second_file_system.h"
#include "workbench/file_commands.h"
#include "workbench/journal.h"

#include <functional>
#include <iostream>
#include <regex>

#include <pwd.h>
#include <sys/stat.h>

using namespace tifnamer;
using namespace cmdtest;

namespace {

// Command8 as the window runs it: its question at its moment, what came of it said after it.
bool deleteAndSay(const std::string& folder, const std::string& text3) {
    const tifnamer::CommandResult r = tifnamer::deletePickedFile(folder, text3);
    sys::tell(r.messages);
    return r.done;
}

// The tests' own home and desktop trash: nothing goes to the trash of the one who runs them.
class PrivateHome : public testing::Environment {
public:
    void SetUp() override {
        temp_.emplace("tifnamer-home");
        home_ = temp_->path();
        fs::create_directories(home_ / "data");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    }
    void TearDown() override { temp_.reset(); }

private:
    std::optional<support::TempFolder> temp_;
    fs::path home_;
};
const testing::Environment* const kPrivateHome = testing::AddGlobalTestEnvironment(new PrivateHome);

struct DatabaseDelete {
    const char* name;
    std::function<void(const fs::path& dir)> make; // after A.TIF and B.TIF are named
    bool asked;                                    // the delete question comes (answered OK)
    const char* says;                              // part of the first message
};
void PrintTo(const DatabaseDelete& c, std::ostream* os) {
    *os << c.name;
}

class DeleteTheDatabase : public ScanFolder, public testing::WithParamInterface<DatabaseDelete> {};

TEST_P(DeleteTheDatabase, IsRefusedOrAskedWithWhatIsLost) {
    const DatabaseDelete& c = GetParam();
    ready({"A.TIF", "B.TIF"});
    c.make(dir_);
    const Snapshot scans = [&] {
        Snapshot s = snapshot(dir_, false);
        s.erase(kDatabaseFile);
        return s;
    }();
    support::Answers script({sys::Answer::OK});
    EXPECT_EQ(deleteAndSay(folder(), kDatabaseFile), c.asked);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(contains(script.shown()[0], c.says)) << text(script.shown()[0]);
    EXPECT_EQ(script.shown()[0].code(), c.asked ? (sys::code(sys::Buttons::OKCancel, sys::Icon::Information))
                                                : (sys::code(sys::Buttons::OK, sys::Icon::Exclamation)));
    EXPECT_EQ(fs::exists(db()), !c.asked);
    Snapshot now = snapshot(dir_, false);
    now.erase(kDatabaseFile);
    EXPECT_EQ(now, scans); // no scan is touched either way
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteTheDatabase,
    testing::Values(
        // Names made, nothing renamed: the plain question.
        DatabaseDelete{"NamesMade", [](const fs::path&) {}, true, "＠ＦＤＢ.MDBファイルを削除します。"},
        // The files bear their converted names: the database is what 元に戻す needs.
        DatabaseDelete{
            "Renamed",
            [](const fs::path& d) {
                support::Answers script({sys::Answer::OK});
                sys::QuietProgress bar;
                ASSERT_EQ(support::runRename(d.string(), "2", bar), PassEnd::Done);
            },
            true,
            "＠ＦＤＢ.MDBファイルを削除します。\n（このフォルダの 2 "
            "件のファイルは変換名になっています。変換データベースを削除すると「元に戻す」はできなくなります。）"},
        // An interrupted pass: its record holds the only copy of the old names.
        DatabaseDelete{"HoldsAPassRecord",
                       [](const fs::path& d) {
                           db::Connection database = db::Connection::open((d / kDatabaseFile).string());
                           db::Transaction transaction(database);
                           Journal j;
                           j.files.push_back({0, "A.TIF", "AA_00000.TIF"});
                           j.steps.push_back({0, "AA_00000.TIF"});
                           writeJournal(database, transaction, j);
                       },
                       false, "途中で終わった名前変更の記録があります"}),
    [](const auto& row) { return std::string(row.param.name); });

// What the question says of 元に戻す once a pass has run: every renamed file counted, also in a
// chain where a converted name is another record's current name, and said for names that only
// trade places too.
class DatabaseWarning : public ScanFolder {
protected:
    std::string questionAfterRename() {
        {
            support::Answers script({sys::Answer::OK});
            sys::QuietProgress bar;
            EXPECT_EQ(support::runRename(folder(), std::to_string(records().size()), bar), PassEnd::Done);
        }
        support::Answers script({sys::Answer::Cancel});
        EXPECT_FALSE(deleteAndSay(folder(), kDatabaseFile));
        return script.shown().empty() ? "" : text(script.shown()[0]);
    }
};

TEST_F(DatabaseWarning, CountsEveryFileOfAChain) {
    ready({"AA_00001.TIF", "AA_00002.TIF", "AA_00003.TIF", "AA_00004.TIF", "AA_00005.TIF", "AA_00006.TIF",
           "AA_00007.TIF", "AA_00008.TIF"});
    const std::string q = questionAfterRename();
    EXPECT_TRUE(q.find("このフォルダの 8 件のファイルは変換名になっています。") != std::string::npos) << q;
}

TEST_F(DatabaseWarning, SaysItForNamesThatTradePlaces) {
    ready({"A.TIF", "B.TIF", "C.TIF"});
    setConverted({{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}, {"C.TIF", "A.TIF"}});
    const std::string q = questionAfterRename();
    EXPECT_TRUE(q.find("このフォルダの 3 件のファイルは、変換名と元の名前が入れ替わる関係のため") != std::string::npos)
        << q;
    EXPECT_TRUE(q.find("「元に戻す」はできなくなります") != std::string::npos) << q;
}

// A path on another file system than any temporary folder: the home or home trash "elsewhere".
const std::string kElsewhere = "/proc/no-such-home";

enum class Shared { None, Sticky, NotSticky, Link, StickyWithItsUserFolderALink };

struct TrashCase {
    const char* name;
    bool homeHere;      // $HOME on the folder's file system
    bool dataHomeHere;  // $XDG_DATA_HOME there (and existing)
    bool topDir;        // the folder's mount point is known
    Shared shared;      // $topdir/.Trash
    bool ownIsAFile;    // $topdir/.Trash-$uid is a plain file
    const char* expect; // relative to the top folder; "" for no trash
};

void PrintTo(const TrashCase& c, std::ostream* os) {
    *os << c.name;
}

class TrashFor : public ::testing::TestWithParam<TrashCase> {
protected:
    void SetUp() override {
        fs::create_directories(top_ / "scans");
        fs::create_directories(top_ / "home");
        fs::create_directories(top_ / "data");
    }
    support::TempFolder temp_{"tifnamer-trash"};
    fs::path top_ = temp_.path();
};

TEST_P(TrashFor, PicksTheTrashTheDesktopUses) {
    const TrashCase& c = GetParam();
    const std::string uid = std::to_string(::getuid());
    switch (c.shared) {
    case Shared::None:
        break;
    case Shared::Sticky:
    case Shared::NotSticky:
        fs::create_directory(top_ / ".Trash");
        ASSERT_EQ(::chmod((top_ / ".Trash").c_str(), c.shared == Shared::Sticky ? 01777 : 0777), 0);
        break;
    case Shared::StickyWithItsUserFolderALink:
        fs::create_directory(top_ / ".Trash");
        ASSERT_EQ(::chmod((top_ / ".Trash").c_str(), 01777), 0);
        fs::create_directory(top_ / "elsewhere");
        fs::create_directory_symlink(top_ / "elsewhere", top_ / ".Trash" / uid);
        break;
    case Shared::Link:
        fs::create_directory(top_ / "elsewhere");
        ASSERT_EQ(::chmod((top_ / "elsewhere").c_str(), 01777), 0);
        fs::create_directory_symlink(top_ / "elsewhere", top_ / ".Trash");
        break;
    }
    if (c.ownIsAFile)
        std::ofstream(top_ / (".Trash-" + uid)) << "x";

    TrashPlaces places;
    places.home = c.homeHere ? (top_ / "home").string() : kElsewhere;
    places.homeTrash = c.dataHomeHere ? (top_ / "data" / "Trash").string() : kElsewhere + "/data/Trash";
    places.topDir = c.topDir ? top_.string() : std::string();

    std::string want = c.expect;
    if (!want.empty()) {
        const auto at = want.find("$uid");
        if (at != std::string::npos)
            want.replace(at, 4, uid);
        want = (top_ / want).string();
    }
    EXPECT_EQ(trashFor((top_ / "scans").string(), places), want);
    EXPECT_FALSE(fs::exists(top_ / "data" / "Trash")); // looking creates nothing
    EXPECT_FALSE(fs::exists(top_ / (".Trash-" + uid)) && !c.ownIsAFile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrashFor,
    ::testing::Values(
        TrashCase{"HomeFileSystemUsesTheHomeTrash", true, true, true, Shared::Sticky, false, "data/Trash"},
        // The home trash elsewhere: the folder's file system has its own, made when first used.
        TrashCase{"DataHomeOnAnotherFileSystemUsesTheTopTrash", true, false, true, Shared::None, false, ".Trash-$uid"},
        TrashCase{"OtherFileSystemStickySharedTrash", false, false, true, Shared::Sticky, false, ".Trash/$uid"},
        TrashCase{"SharedTrashWithoutStickyBitIsPassedOver", false, false, true, Shared::NotSticky, false,
                  ".Trash-$uid"},
        TrashCase{"SharedTrashAsALinkIsPassedOver", false, false, true, Shared::Link, false, ".Trash-$uid"},
        TrashCase{"UserFolderOfTheSharedTrashAsALinkIsPassedOver", false, false, true,
                  Shared::StickyWithItsUserFolderALink, false, ".Trash-$uid"},
        TrashCase{"NoUsableTopTrashFallsBackToTheHomeTrashOnTheDevice", false, true, true, Shared::None, true,
                  "data/Trash"},
        TrashCase{"NoUsableTopTrashAndTheHomeTrashElsewhereHasNone", false, false, true, Shared::None, true, ""},
        TrashCase{"UnknownMountPointAndTheHomeTrashElsewhereHasNone", false, false, false, Shared::None, false, ""}),
    [](const ::testing::TestParamInfo<TrashCase>& row) { return std::string(row.param.name); });

// HOME and XDG_DATA_HOME as a test sets them, put back at its end.
class Environment {
public:
    Environment() {
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* v = std::getenv(name))
                saved_[name] = v;
    }
    ~Environment() {
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const auto it = saved_.find(name);
            if (it == saved_.end())
                ::unsetenv(name);
            else
                ::setenv(name, it->second.c_str(), 1);
        }
    }
    static void set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    std::map<std::string, std::string> saved_;
};

struct PlacesCase {
    const char* name;
    const char* home;     // nullptr: unset
    const char* dataHome; // nullptr: unset
    const char* expect;   // "~" stands for the account's home from the password database
};

void PrintTo(const PlacesCase& c, std::ostream* os) {
    *os << c.name;
}

class HomeTrash : public testing::TestWithParam<PlacesCase> {};

TEST_P(HomeTrash, FollowsTheBaseDirectoryRules) {
    const PlacesCase& c = GetParam();
    Environment keep;
    Environment::set("HOME", c.home);
    Environment::set("XDG_DATA_HOME", c.dataHome);
    std::string want = c.expect;
    if (want.rfind("~", 0) == 0) {
        const passwd* pw = ::getpwuid(::getuid());
        ASSERT_NE(pw, nullptr);
        want = pw->pw_dir + want.substr(1);
    }
    EXPECT_EQ(desktopTrashPlaces("/tmp").homeTrash, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomeTrash,
    testing::Values(PlacesCase{"DataHomeSet", "/h", "/d", "/d/Trash"},
                    PlacesCase{"DataHomeUnset", "/h", nullptr, "/h/.local/share/Trash"},
                    PlacesCase{"DataHomeRelativeIsIgnored", "/h", "data", "/h/.local/share/Trash"},
                    PlacesCase{"HomeUnsetComesFromTheAccount", nullptr, nullptr, "~/.local/share/Trash"},
                    PlacesCase{"HomeRelativeComesFromTheAccount", "h", nullptr, "~/.local/share/Trash"}),
    [](const auto& row) { return std::string(row.param.name); });

// The Path= value decoded as a file manager restores it.
std::string percentDecoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

TEST(TrashInfoPath, EncodesEveryByteThatWouldNotComeBack) {
    EXPECT_EQ(trashInfoPath("/スキャン/%41 a\nb.TIF"), "/%E3%82%B9%E3%82%AD%E3%83%A3%E3%83%B3/%2541%20a%0Ab.TIF");
    EXPECT_EQ(trashInfoPath("/x/\xff(1)_-.~!*'.tif"), "/x/%FF(1)_-.~!*'.tif");
}

// The file goes into the trash under a name its entry names, the entry written to the trash rules.
class MoveToTrash : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        places_.home = (temp_.path() / "home").string();
        places_.homeTrash = (temp_.path() / "home/.local/share/Trash").string(); // not made yet
        places_.topDir = "/";
    }
    std::string trashed(const std::string& name, const std::string& content = "scan") {
        writeFile(folder_ / name, content);
        EXPECT_EQ(trashFor(folder_.string(), places_), places_.homeTrash);
        EXPECT_EQ(moveToTrash(folder_.string(), name, places_.homeTrash, places_), 0) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / name)));
        return places_.homeTrash;
    }
    // The one entry naming `original`, as path of its file in files/ and its text.
    std::pair<fs::path, std::string> entryFor(const fs::path& original) {
        std::pair<fs::path, std::string> found;
        int n = 0;
        for (const auto& e : fs::directory_iterator(fs::path(places_.homeTrash) / "info")) {
            const std::string info = readFile(e.path());
            std::smatch m;
            const std::regex pathLine("\nPath=([^\n]*)\n");
            if (std::regex_search(info, m, pathLine) && percentDecoded(m[1]) == original.string()) {
                const std::string file = e.path().filename().string();
                found = {fs::path(places_.homeTrash) / "files" / file.substr(0, file.size() - 10), info};
                ++n;
            }
        }
        EXPECT_EQ(n, 1) << original;
        return found;
    }

    support::TempFolder temp_{"tifnamer-move"};
    fs::path folder_ = temp_.path() / "scans";
    TrashPlaces places_;
};

TEST_F(MoveToTrash, MakesTheHomeTrashAndNamesTheFileSoItRestores) {
    for (const std::string name : {"A.TIF", "%41.TIF", "line\nbreak.TIF", "\xff\xfe.tif"}) {
        SCOPED_TRACE(name);
        trashed(name, "scan " + name);
        const auto [file, info] = entryFor(folder_ / name);
        EXPECT_EQ(readFile(file), "scan " + name);
        EXPECT_TRUE(std::regex_search(info, std::regex("^\\[Trash Info\\]\nPath=[^\n]+\nDeletionDate="
                                                       "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")))
            << info;
    }
    for (const char* part : {"", "/files", "/info"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((places_.homeTrash + part).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << part;
    }
}

TEST_F(MoveToTrash, KeepsAnEarlierFileOfTheSameNameAndLongNamesWithin255Bytes) {
    const std::string longName = std::string(251, 'L') + ".TIF"; // 255 bytes, the longest a name can be
    for (int round = 0; round < 3; ++round) {
        trashed("A.TIF", "scan " + std::to_string(round));
        trashed(longName, "long " + std::to_string(round));
    }
    std::set<std::string> contents;
    for (const auto& e : fs::directory_iterator(fs::path(places_.homeTrash) / "files"))
        contents.insert(readFile(e.path()));
    EXPECT_EQ(contents, (std::set<std::string>{"scan 0", "scan 1", "scan 2", "long 0", "long 1", "long 2"}));
    for (const auto& e : fs::directory_iterator(fs::path(places_.homeTrash) / "info")) {
        EXPECT_LE(e.path().filename().string().size(), 255u);
        EXPECT_TRUE(e.path().filename().string().ends_with(".TIF.trashinfo")) << e.path();
    }
}

// The delete goes by the picked name's bytes, and to the trash the rules pick even where the home's
// data folders have not been made yet.
TEST(DeletePickedFile, MakesTheHomeTrashWhereTheDataFoldersAreMissing) {
    support::TempFolder temp("tifnamer-nodata");
    Environment keep;
    fs::create_directories(temp.path() / "home");
    fs::create_directories(temp.path() / "scans");
    Environment::set("HOME", (temp.path() / "home").c_str());
    Environment::set("XDG_DATA_HOME", nullptr);
    const std::string name = "\xff.tif";
    writeFile(temp.path() / "scans" / name, "bytes");
    writeFile(temp.path() / "scans" / "\xef\xbf\xbd.tif", "the other one"); // U+FFFD, as the first shows
    support::Answers script({sys::Answer::OK});
    EXPECT_TRUE(deleteAndSay((temp.path() / "scans").string(), name));
    EXPECT_TRUE(contains(script.shown().at(0), "ごみ箱に移します")) << text(script.shown()[0]);
    EXPECT_EQ(readFile(temp.path() / "home/.local/share/Trash/files" / name), "bytes");
    EXPECT_EQ(readFile(temp.path() / "scans" / "\xef\xbf\xbd.tif"), "the other one");
}

// A file on another file system than the home trash goes to that file system's own trash; where it
// has none that can be used, the question says the file is deleted for good, and no "files" folder
// is made beside it.
TEST(DeletePickedFile, UsesTheTrashOfTheFilesOwnFileSystem) {
    support::TempFolder temp("tifnamer-second");
    support::SecondFileSystem second(temp.path() / "mnt");
    if (!second.mounted()) {
        std::cout << "skipped: " << second.why() << '\n';
        GTEST_SKIP() << second.why();
    }
    const std::string uid = std::to_string(::getuid());
    fs::create_directories(second.path() / "scans");
    writeFile(second.path() / "scans" / "A.TIF", "a");
    {
        support::Answers script({sys::Answer::OK});
        EXPECT_TRUE(deleteAndSay((second.path() / "scans").string(), "A.TIF"));
        EXPECT_TRUE(contains(script.shown().at(0), "ごみ箱に移します")) << text(script.shown()[0]);
    }
    EXPECT_EQ(readFile(second.path() / (".Trash-" + uid) / "files" / "A.TIF"), "a");
    const std::string info = readFile(second.path() / (".Trash-" + uid) / "info" / "A.TIF.trashinfo");
    EXPECT_NE(info.find("\nPath=scans/A.TIF\n"), std::string::npos) << info; // from the top folder

    // The file system's own trash is taken by a plain file: no trash, and the question says so.
    fs::remove_all(second.path() / (".Trash-" + uid));
    writeFile(second.path() / (".Trash-" + uid), "not a folder");
    writeFile(second.path() / "scans" / "B.TIF", "b");
    {
        support::Answers script({sys::Answer::OK});
        EXPECT_TRUE(deleteAndSay((second.path() / "scans").string(), "B.TIF"));
        EXPECT_TRUE(contains(script.shown().at(0), "完全に削除します")) << text(script.shown()[0]);
    }
    EXPECT_FALSE(fs::exists(second.path() / "scans" / "B.TIF"));
    EXPECT_FALSE(fs::exists(second.path() / "scans" / "files"));
    EXPECT_FALSE(fs::exists(second.path() / "files"));
}

// A scan protected by the immutable flag is said to be protected, not to lack a permission.
TEST_F(ScanFolder, DeleteOfAProtectedFileSaysSo) {
    writeFile(dir_ / "A.TIF", "a");
    if (!makeImmutable(dir_ / "A.TIF")) {
        std::cout << "skipped: no immutable flag here (needs root and a file system that has it)\n";
        GTEST_SKIP();
    }
    support::Answers script({sys::Answer::OK});
    EXPECT_FALSE(deleteAndSay(folder(), "A.TIF"));
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_TRUE(contains(script.shown()[1], "変更できないように保護されています")) << text(script.shown()[1]);
    EXPECT_TRUE(contains(script.shown()[1], "ファイルは削除していません。")) << text(script.shown()[1]);
    EXPECT_EQ(readFile(dir_ / "A.TIF"), "a");
}

// Another window records its pass while the question is open: the database must stay.
TEST_F(ScanFolder, DeleteOfTheDatabaseLooksAgainWhenItMoves) {
    ready({"A.TIF", "B.TIF"});
    support::Answers script({sys::Answer::OK});
    script.onShow([&](const sys::Question& q) {
        if (q.buttons != sys::Buttons::OKCancel)
            return;
        db::Connection database = db::Connection::open(db().string());
        db::Transaction transaction(database);
        Journal j;
        j.files.push_back({0, "A.TIF", "AA_00000.TIF"});
        j.steps.push_back({0, "AA_00000.TIF"});
        writeJournal(database, transaction, j);
    });
    const CommandResult r = deletePickedFile(folder(), kDatabaseFile);
    EXPECT_FALSE(r.done);
    ASSERT_EQ(script.shown().size(), 1u); // the question; what came of it is handed back
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].text.find("途中で終わった名前変更の記録があります"), std::string::npos)
        << r.messages[0].text;
    EXPECT_EQ(r.messages[0].title, kTitle2);
    EXPECT_TRUE(fs::exists(db()));
    db::Connection database = db::Connection::open(db().string());
    EXPECT_TRUE(hasJournal(database));
}

} // namespace
