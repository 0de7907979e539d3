// Command8 on the conversion database: refused while it holds the record of an interrupted pass,
// and its question says when 元に戻す would be lost with it.

#include "command_folder.h"

#include "workbench/file_commands.h"
#include "workbench/rename_commands.h"

#include <functional>

using namespace tifnamer;
using namespace cmdtest;

namespace {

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
    ui::MessageScript script({ui::vbOK});
    EXPECT_EQ(deletePickedFile(folder(), kDatabaseFile), c.asked);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_TRUE(contains(script.shown()[0], c.says)) << text(script.shown()[0]);
    EXPECT_EQ(script.shown()[0].code,
              c.asked ? (ui::vbOKCancel | ui::vbInformation) : (ui::vbOKOnly | ui::vbExclamation));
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
                ui::MessageScript script({ui::vbOK});
                QuietProgress bar;
                ASSERT_EQ(renameToConverted(d.string(), "2", bar), PassEnd::Done);
            },
            true,
            "＠ＦＤＢ.MDBファイルを削除します。\n（このフォルダの 2 "
            "件のファイルは変換名になっています。変換データベースを削除すると「元に戻す」はできなくなります。）"},
        // An interrupted pass: its record holds the only copy of the old names.
        DatabaseDelete{"HoldsAPassRecord",
                       [](const fs::path& d) {
                           db::Database database =
                               db::Workspace::defaultWorkspace().openDatabase((d / kDatabaseFile).string());
                           Journal j;
                           j.files.push_back({0, "A.TIF", "AA_00000.TIF"});
                           j.steps.push_back({0, "AA_00000.TIF"});
                           writeJournal(database, j);
                       },
                       false, "途中で終わった名前変更の記録があります"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
