// SPDX-License-Identifier: GPL-3.0-or-later
// The folder's road where the scans live: a local disk, an NTFS and an exFAT drive through their
// FUSE drivers, and a Samba share through smbnetfs, each started by the test itself.

#include "platform/files.h"
#include "support/answers.h"
#include "support/passes.h"
#include "support/real_mounts.h"
#include "support/snapshot.h"
#include "support/sqlite_peek.h"
#include "support/temp_folder.h"
#include "workbench/conversion_db.h"
#include "workbench/journal.h"
#include "workbench/messages.h"
#include "workbench/passes.h"
#include "workbench/recovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <cwctype>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wctype.h>

namespace fs = std::filesystem;
using namespace tifnamer;

namespace {

enum class Where { Local, Ntfs, ExFat, Smb };

struct PlaceCase {
    Where where;
    const char* name;
    sys::RenameRoute route;
    bool ignoresCase;
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

// The folder of one place, made for one test and gone after it.
class Place {
public:
    explicit Place(Where w) {
        switch (w) {
        case Where::Local:
            local_.emplace("tifnamer-local");
            folder_ = local_->path();
            break;
        case Where::Ntfs:
        case Where::ExFat:
            drive_ = std::make_unique<support::DiskImage>(w == Where::Ntfs ? support::DiskImage::Ntfs
                                                                           : support::DiskImage::ExFat);
            skip_ = drive_->skipReason();
            if (skip_.empty())
                folder_ = drive_->folder();
            break;
        case Where::Smb:
            share_ = std::make_unique<support::SambaShare>();
            skip_ = share_->skipReason();
            if (skip_.empty())
                folder_ = share_->mount();
            break;
        }
    }
    const std::string& skipReason() const { return skip_; }
    const fs::path& folder() const { return folder_; }
    support::SambaShare* share() { return share_.get(); }
    support::DiskImage* drive() { return drive_.get(); }
    // The folder as another PC (or a drive carried there) has it.
    void mountAgain() {
        if (share_) {
            share_->unmount(folder_);
            folder_ = share_->mount();
        } else if (drive_) {
            drive_->remount();
        }
    }

private:
    std::optional<support::TempFolder> local_;
    std::unique_ptr<support::DiskImage> drive_;
    std::unique_ptr<support::SambaShare> share_;
    fs::path folder_;
    std::string skip_;
};

void write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// The scans and what each holds: the names without the program's own files. On a share SQLite's
// deleted rollback journal can still be listed for a moment: smbnetfs closes the file after the
// unlink, and the server keeps it until then.
std::map<std::string, std::string> scans(const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& [name, content] : support::snapshot(dir))
        if (name != kDatabaseFile && name != kDatabaseFile + "-journal" && name != "title.idx" && name != "title.csv")
            m[name] = content;
    return m;
}

// What the boxes said, for a failure's report.
std::string said(const support::Answers& script) {
    std::string all;
    for (const sys::Question& q : script.shown())
        all += q.text + "\n";
    return all;
}

// Stops the process dead when the k-th rename is under way: after its placeholder is made and
// before the rename over it, where the folder goes that way; else before the rename.
class KilledInRename : public FileOps {
public:
    explicit KilledInRename(int k) : k_(k) {}
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        if (++count_ == k_ && ways().route != sys::RenameRoute::Placeholder)
            ::raise(SIGKILL);
        return FileOps::renameNoReplace(dirfd, from, to);
    }

protected:
    int reserveThenRename(int dirfd, const char* from, const char* to) override {
        if (count_ == k_) {
            ::close(::openat(dirfd, to, O_CREAT | O_EXCL | O_WRONLY, 0600));
            ::raise(SIGKILL);
        }
        return FileOps::reserveThenRename(dirfd, from, to);
    }

private:
    int k_, count_ = 0;
};

class RealMount : public testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override {
        place_.emplace(GetParam().where);
        if (!place_->skipReason().empty())
            GTEST_SKIP() << GetParam().name << ": " << place_->skipReason();
        dir_ = place_->folder();
    }
    void TearDown() override { place_.reset(); }

    std::string folder() const { return dir_.string(); }

    // Three scans recorded, indexed and named AA_00000.TIF ... in the order of their names, with a
    // title list naming them.
    void ready(const std::vector<std::string>& more = {}) {
        for (const char* n : {"b2.tif", "p1.tif", "scan3.tif"})
            write(dir_ / n, std::string("scan ") + n);
        for (const std::string& n : more)
            write(dir_ / n, "scan " + n);
        write(dir_ / "title.idx", "=\"p1.tif\",=\"one\"\r\n=\"b2.tif\",=\"two\"\r\n");
        support::Answers script;
        ASSERT_TRUE(createConversionDatabase(folder()).done) << said(script);
        ASSERT_TRUE(buildNameIndex(folder()).done) << said(script);
        ASSERT_EQ(makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"}).named, 3u + more.size());
    }
    // Through the program's own connection: plain SQLite meets smbnetfs's late close of its journal.
    void setConverted(const std::string& current, const std::string& converted) {
        db::Connection c = db::Connection::open((dir_ / kDatabaseFile).string());
        db::Statement(c, "UPDATE \"変換ＴＢ\" SET \"変換名\" = ?1 WHERE \"現在名\" = ?2")
            .bind(1, converted)
            .bind(2, current)
            .run();
    }
    // Leaves the folder empty for the next case. On the share a killed pass's handles are let go a
    // moment after it died, and until then the server refuses to delete the file: each is removed
    // as the program removes one there.
    void emptyFolder() {
        const sys::UniqueFd dir = sys::openFolder(folder());
        ASSERT_TRUE(dir.valid()) << folder();
        std::vector<std::string> names{kDatabaseFile, "title.csv"};
        for (const auto& [name, content] : scans(dir_))
            names.push_back(name);
        for (const std::string& name : names) {
            const int e = sys::unlinkWhenFree(dir.get(), name.c_str());
            ASSERT_TRUE(e == 0 || e == ENOENT) << name << ": " << std::strerror(e);
        }
    }
    const std::map<std::string, std::string> original_{
        {"b2.tif", "scan b2.tif"}, {"p1.tif", "scan p1.tif"}, {"scan3.tif", "scan scan3.tif"}};
    const std::map<std::string, std::string> renamed_{
        {"AA_00000.TIF", "scan b2.tif"}, {"AA_00001.TIF", "scan p1.tif"}, {"AA_00002.TIF", "scan scan3.tif"}};

    std::optional<Place> place_;
    fs::path dir_;
};

// The probe finds each place's own way, and whether it ignores case.
TEST_P(RealMount, ProbeFindsThePlacesWay) {
    const sys::UniqueFd dir = sys::openFolder(folder());
    const sys::FolderWays ways = sys::probeFolder(dir.get());
    EXPECT_EQ(ways.route, GetParam().route);
    EXPECT_EQ(ways.ignoresCase, GetParam().ignoresCase);
    EXPECT_EQ(support::snapshot(dir_), support::Snapshot{});
}

// Create, index, names, 書き換え and 元に戻す, with title.csv written and deleted.
TEST_P(RealMount, WholeRoad) {
    ready();
    sys::QuietProgress bar;
    {
        support::Answers script;
        ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done) << said(script);
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_EQ(script.shown()[0].text, "ファイル名書き換えました。");
    }
    EXPECT_EQ(scans(dir_), renamed_);
    EXPECT_EQ(support::readFile(dir_ / "title.csv"), "\"AA_00001.TIF\",\"one\"\r\n\"AA_00000.TIF\",\"two\"\r\n");
    {
        support::Answers script;
        ASSERT_EQ(support::runRenameBack(folder(), "3", bar), PassEnd::Done) << said(script);
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_EQ(script.shown()[0].text, "ファイル名元に戻りました。");
    }
    EXPECT_EQ(scans(dir_), original_);
    EXPECT_FALSE(fs::exists(dir_ / "title.csv"));
}

// A change of letter case alone is made, there and back, wherever the folder ignores case or not.
TEST_P(RealMount, CaseOnlyRename) {
    ready();
    setConverted("p1.tif", "P1.TIF");
    sys::QuietProgress bar;
    {
        support::Answers script;
        ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done) << said(script);
    }
    EXPECT_EQ(scans(dir_),
              (std::map<std::string, std::string>{
                  {"AA_00000.TIF", "scan b2.tif"}, {"P1.TIF", "scan p1.tif"}, {"AA_00002.TIF", "scan scan3.tif"}}));
    {
        support::Answers script;
        ASSERT_EQ(support::runRenameBack(folder(), "3", bar), PassEnd::Done) << said(script);
    }
    EXPECT_EQ(scans(dir_), original_);
}

// A target held by a file whose name differs only in case is taken: nothing is renamed.
TEST_P(RealMount, TargetTakenInOtherCase) {
    ready();
    write(dir_ / "aa_00001.tif", "another scan");
    auto before = scans(dir_);
    sys::QuietProgress bar;
    support::Answers script;
    EXPECT_EQ(support::runRename(folder(), "3", bar), PassEnd::Refused);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_NE(script.shown()[0].text.find("「AA_00001.TIF」: 既に同じ名前のファイルがあります"), std::string::npos)
        << script.shown()[0].text;
    EXPECT_EQ(scans(dir_), before);
}

// What the place takes for one name, letter by letter: every BMP letter and its capital (or small
// letter) as the C library's Unicode tables pair them, made under one spelling and looked up under
// the other. Where the place ignores case the pass folds every pair the place does, and a few more
// on exFAT and the share (never less, which would let a rename meet a file the check did not see);
// where case counts, every letter is a name of its own.
TEST_P(RealMount, LettersFoldAsThePlaceDoes) {
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    ASSERT_NE(utf8, locale_t{}) << "no C.UTF-8 locale";
    auto encode = [](char32_t c) {
        std::string s;
        if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        s += static_cast<char>(0x80 | (c & 0x3F));
        return s;
    };
    std::set<std::pair<char32_t, char32_t>> pairs;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        const auto up = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), utf8));
        const auto low = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
        if (up != c && up >= 0x80 && up < 0x10000)
            pairs.insert({c, up});
        if (low != c && low >= 0x80 && low < 0x10000)
            pairs.insert({low, c});
    }
    ::freelocale(utf8);
    ASSERT_GT(pairs.size(), 1000u);

    const sys::UniqueFd dir = sys::openFolder(folder());
    std::size_t placeSame = 0, ours = 0, oursOnly = 0;
    std::size_t n = 0;
    for (const auto& [a, b] : pairs) {
        // A name of its own for each pair: a FUSE mount caches a name it did not find for a moment,
        // and a letter that pairs with two others (Ι with ι and with the combining ͅ) would be looked
        // up under a name just found missing.
        const std::string tail = "_" + std::to_string(n++);
        const std::string made = encode(a) + tail, looked = encode(b) + tail;
        const int fd = ::openat(dir.get(), made.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << made << ": " << std::strerror(errno);
        ::close(fd);
        struct stat st {};
        const bool same = ::fstatat(dir.get(), looked.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ASSERT_EQ(sys::unlinkWhenFree(dir.get(), made.c_str()), 0) << made;
        const bool folded = sys::sameFoldedLetters(made, looked);
        placeSame += same;
        ours += folded;
        if (!GetParam().ignoresCase) {
            EXPECT_FALSE(same) << made << " / " << looked;
        } else {
            // Never a conflict the pass misses; folding a little more than the place (Samba's
            // smaller table, the few pairs exFAT's own table leaves out) is the safe side.
            EXPECT_TRUE(folded || !same) << made << " / " << looked << ": one name on the place";
            oursOnly += folded && !same;
        }
    }
    std::printf("%zu letter pairs: one name on the place %zu, to the pass %zu (more than the place: %zu)\n",
                pairs.size(), placeSame, ours, oursOnly);
    EXPECT_EQ(scans(dir_), (std::map<std::string, std::string>{}));
}

// A change of case alone in full-width letters is made there and back; where the folder ignores
// case it goes through a temporary name as ASCII case changes do.
TEST_P(RealMount, FullWidthCaseOnlyRename) {
    ready({"ＸＹ.tif"});
    setConverted("ＸＹ.tif", "ｘｙ.TIF");
    sys::QuietProgress bar;
    {
        support::Answers script;
        ASSERT_EQ(support::runRename(folder(), "4", bar), PassEnd::Done) << said(script);
    }
    const auto renamed = scans(dir_);
    EXPECT_EQ(renamed.count("ｘｙ.TIF"), 1u);
    EXPECT_EQ(renamed.count("ＸＹ.tif"), 0u);
    EXPECT_EQ(renamed.size(), 4u);
    {
        support::Answers script;
        ASSERT_EQ(support::runRenameBack(folder(), "4", bar), PassEnd::Done) << said(script);
    }
    auto original = original_;
    original["ＸＹ.tif"] = "scan ＸＹ.tif";
    EXPECT_EQ(scans(dir_), original);
}

// A full-width target held by a file whose name differs only in case is taken where the folder
// ignores case (the check says so, nothing is renamed); where case counts both files stay apart.
TEST_P(RealMount, FullWidthTargetTakenInOtherCase) {
    ready();
    setConverted("p1.tif", "ＸＹ.TIF");
    write(dir_ / "ｘｙ.tif", "another scan");
    const auto before = scans(dir_);
    sys::QuietProgress bar;
    support::Answers script;
    if (!GetParam().ignoresCase) {
        ASSERT_EQ(support::runRename(folder(), "3", bar), PassEnd::Done) << said(script);
        EXPECT_EQ(scans(dir_).at("ｘｙ.tif"), "another scan");
        EXPECT_EQ(scans(dir_).at("ＸＹ.TIF"), "scan p1.tif");
        return;
    }
    EXPECT_EQ(support::runRename(folder(), "3", bar), PassEnd::Refused);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_NE(script.shown()[0].text.find("「ＸＹ.TIF」: 既に同じ名前のファイルがあります"), std::string::npos)
        << script.shown()[0].text;
    EXPECT_EQ(scans(dir_), before);
}

// Killed in the middle of its second rename, the pass is recovered the next time, both ways, from
// the folder as another PC sees it: every scan is found, and title.csv follows the files.
TEST_P(RealMount, KilledPassIsRecovered) {
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "put back");
        ready();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            support::Answers script;
            sys::QuietProgress bar;
            KilledInRename ops(2);
            support::runRename(folder(), "3", bar, ops);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        place_->mountAgain();
        dir_ = place_->folder();

        support::Answers script({finish ? sys::Answer::Yes : sys::Answer::No});
        const RecoveryResult r = support::recoverAndTell(folder());
        EXPECT_EQ(r.result, finish ? Recovery::Finished : Recovery::RolledBack) << said(script);
        EXPECT_EQ(scans(dir_), finish ? renamed_ : original_);
        EXPECT_EQ(fs::exists(dir_ / "title.csv"), finish);
        // The next pass starts from there.
        emptyFolder();
    }
}

// A pass with changes of case alone, ASCII and full-width, killed at each of its renames: the
// recovery makes what is left of them, both ways, where the folder takes ｘｙ and ＸＹ for one name
// and where it does not.
TEST_P(RealMount, KilledCaseOnlyPassIsRecovered) {
    const std::map<std::string, std::string> before{{"b2.tif", "scan b2.tif"},
                                                    {"p1.tif", "scan p1.tif"},
                                                    {"scan3.tif", "scan scan3.tif"},
                                                    {"ＸＹ.tif", "scan ＸＹ.tif"}};
    const std::map<std::string, std::string> after{{"AA_00000.TIF", "scan b2.tif"},
                                                   {"P1.TIF", "scan p1.tif"},
                                                   {"AA_00002.TIF", "scan scan3.tif"},
                                                   {"ｘｙ.TIF", "scan ＸＹ.tif"}};
    bool killed = true;
    for (int k = 1; killed; ++k)
        for (const bool finish : {true, false}) {
            SCOPED_TRACE("killed at rename " + std::to_string(k) + (finish ? ", finished" : ", put back"));
            ready({"ＸＹ.tif"});
            setConverted("p1.tif", "P1.TIF");
            setConverted("ＸＹ.tif", "ｘｙ.TIF");
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                support::Answers script;
                sys::QuietProgress bar;
                KilledInRename ops(k);
                support::runRename(folder(), "4", bar, ops);
                ::_exit(3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            killed = WIFSIGNALED(status);
            if (killed) {
                support::Answers script({finish ? sys::Answer::Yes : sys::Answer::No});
                const RecoveryResult r = support::recoverAndTell(folder());
                EXPECT_EQ(r.result, finish ? Recovery::Finished : Recovery::RolledBack) << said(script);
                EXPECT_EQ(scans(dir_), finish ? after : before) << said(script);
            } else {
                EXPECT_EQ(scans(dir_), after); // every rename made: the pass went through
            }
            emptyFolder();
            if (!killed)
                break;
        }
}

// The server stops in the middle of a pass on the share: the pass says so and what is where, and
// once the share is back and mounted again the recovery finishes or puts back by names, with
// title.csv following the files.
class ServerStopsAt : public FileOps {
public:
    ServerStopsAt(support::SambaShare& share, int k) : share_(share), k_(k) {}
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        if (++count_ == k_)
            share_.stopServer();
        return FileOps::renameNoReplace(dirfd, from, to);
    }

private:
    support::SambaShare& share_;
    int k_, count_ = 0;
};

TEST_P(RealMount, ShareGoneDuringAPassIsRecoveredWhenBack) {
    if (!place_->share())
        GTEST_SKIP() << "a share only";
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "put back");
        ready();
        {
            support::Answers script;
            sys::QuietProgress bar;
            ServerStopsAt ops(*place_->share(), 2);
            EXPECT_EQ(support::runRename(folder(), "3", bar, ops), PassEnd::Undone);
            ASSERT_EQ(script.shown().size(), 1u);
            const std::string text = script.shown()[0].text;
            EXPECT_NE(text.find("に変更できません"), std::string::npos) << text;
            EXPECT_NE(text.find(kConnectionLost), std::string::npos) << text;
        }
        place_->share()->startServer();
        place_->mountAgain();
        dir_ = place_->folder();

        support::Answers script({finish ? sys::Answer::Yes : sys::Answer::No});
        const RecoveryResult r = support::recoverAndTell(folder());
        EXPECT_EQ(r.result, finish ? Recovery::Finished : Recovery::RolledBack) << said(script);
        EXPECT_EQ(scans(dir_), finish ? renamed_ : original_);
        EXPECT_EQ(fs::exists(dir_ / "title.csv"), finish);
        emptyFolder();
    }
}

const PlaceCase kPlaces[] = {
    {Where::Local, "Local", sys::RenameRoute::NoReplaceFlag, false},
    {Where::Ntfs, "Ntfs", sys::RenameRoute::LinkThenUnlink, false},
    {Where::ExFat, "ExFat", sys::RenameRoute::Placeholder, true},
    {Where::Smb, "Smb", sys::RenameRoute::Placeholder, true},
};

INSTANTIATE_TEST_SUITE_P(Places, RealMount, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<PlaceCase>& p) { return std::string(p.param.name); });

} // namespace
