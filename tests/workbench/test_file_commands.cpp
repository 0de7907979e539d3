// Command8 on the conversion database: refused while it holds the record of an interrupted pass,
// and its question says when 元に戻す would be lost with it. Where a deleted file goes: the
// desktop's trash that the freedesktop.org rules pick for the folder's file system, or none,
// decided before the question is asked.

#include "command_folder.h"

#include "support/answers.h"
#include "support/passes.h"
#include "workbench/file_commands.h"

#include <functional>

#include <sys/stat.h>

using namespace tifnamer;
using namespace cmdtest;

namespace {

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
    EXPECT_EQ(deletePickedFile(folder(), kDatabaseFile), c.asked);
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

// A path on another file system than any temporary folder: the home or home trash "elsewhere".
const std::string kElsewhere = "/proc/no-such-home";

enum class Shared { None, Sticky, NotSticky, Link };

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
        TrashCase{"HomeFileSystemWithoutDataHomeHasNone", true, false, true, Shared::None, false, ""},
        TrashCase{"OtherFileSystemStickySharedTrash", false, false, true, Shared::Sticky, false, ".Trash/$uid"},
        TrashCase{"SharedTrashWithoutStickyBitIsPassedOver", false, false, true, Shared::NotSticky, false,
                  ".Trash-$uid"},
        TrashCase{"SharedTrashAsALinkIsPassedOver", false, false, true, Shared::Link, false, ".Trash-$uid"},
        TrashCase{"NoUsableTopTrashFallsBackToTheHomeTrashOnTheDevice", false, true, true, Shared::None, true,
                  "data/Trash"},
        TrashCase{"NoUsableTopTrashAndTheHomeTrashElsewhereHasNone", false, false, true, Shared::None, true, ""},
        TrashCase{"UnknownMountPointAndTheHomeTrashElsewhereHasNone", false, false, false, Shared::None, false, ""}),
    [](const ::testing::TestParamInfo<TrashCase>& row) { return std::string(row.param.name); });

} // namespace
