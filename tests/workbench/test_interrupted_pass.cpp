// SPDX-License-Identifier: GPL-3.0-or-later
// A pass killed at any point (SIGKILL in a child process, before or right after the k-th rename)
// is found again when the folder is next opened, and both ways of recovery bring every file, with
// its content, to one known state.

#include "command_folder.h"
#include "support/answers.h"
#include "support/passes.h"
#include "support/snapshot.h"
#include "support/sqlite_peek.h"
#include "support/temp_folder.h"
#include "workbench/conversion_db.h"
#include "workbench/recovery.h"

#include "platform/ask.h"
#include "platform/files.h"
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tifnamer;
namespace fs = std::filesystem;

namespace {

using NullProgress = sys::QuietProgress;

// Stops the process dead at the k-th rename: before it, or right after it and before anything
// else (the journal's count, the next step) is written.
class KillingOps : public FileOps {
public:
    KillingOps(int k, bool afterRename) : k_(k), after_(afterRename) {}
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        ++count_;
        if (count_ == k_ && !after_)
            ::raise(SIGKILL);
        const int r = FileOps::renameNoReplace(dirfd, from, to);
        if (count_ == k_ && after_)
            ::raise(SIGKILL);
        return r;
    }

private:
    int k_, count_ = 0;
    bool after_;
};

void write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// name -> content of every file of the folder but the database and its journal file
support::Snapshot snapshot(const fs::path& dir) {
    support::Snapshot m = support::snapshot(dir);
    std::erase_if(m, [](const auto& e) { return e.first.starts_with(kDatabaseFile); });
    return m;
}

void setConverted(const fs::path& dir, const std::map<std::string, std::string>& names) {
    for (const auto& [cur, conv] : names)
        ASSERT_EQ(support::poke(dir / kDatabaseFile, "UPDATE \"変換ＴＢ\" SET \"変換名\" = ? WHERE \"現在名\" = ?",
                                {conv, cur}),
                  "");
}

bool journalPresent(const fs::path& dir) {
    db::Connection d = db::Connection::open((dir / kDatabaseFile).string());
    return hasJournal(d);
}

// 変換ＴＢ's records as a pass of the kind reads them.
RenameRecords tableRecords(const fs::path& db, PassKind kind) {
    db::Connection d = db::Connection::open(db.string());
    RenameRecords records;
    for (const ConversionRecord& r : readRecords(d))
        records.push_back(kind == PassKind::RenameBack ? RenameRecord{r.no, r.converted, r.current}
                                                       : RenameRecord{r.no, r.current, r.converted});
    return records;
}

// The record's sum of the table's names (its first line: T, files, device, sum) set to `sum`.
void resum(const fs::path& db, std::uint64_t sum) {
    std::string text = support::peek(db, "SELECT \"内容\" FROM \"名前変更記録\" ORDER BY rowid LIMIT 1").at(0);
    ASSERT_TRUE(text.starts_with("T\t")) << text;
    const std::size_t at = text.find('\n') - 16;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum));
    text.replace(at, 16, hex);
    ASSERT_EQ(support::poke(db,
                            "UPDATE \"名前変更記録\" SET \"内容\" = ? WHERE rowid = (SELECT min(rowid) FROM "
                            "\"名前変更記録\")",
                            {text}),
              "");
}

// A swap, a chain in the wrong order, a case-only change and a record that keeps its name: seven
// renames, three of them through temporary names.
const std::map<std::string, std::string> kMapping{{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}, {"C.TIF", "D.TIF"},
                                                  {"D.TIF", "X.TIF"}, {"E.TIF", "E.TIF"}, {"f.tif", "F.TIF"}};
constexpr int kRenames = 7;

struct KillPoint {
    bool back;        // kill the rename-back pass (after a rename pass that went through)
    int k;            // at the k-th rename
    bool afterRename; // right after it rather than before it
    bool finish;      // recover by finishing, else by rolling back
};

std::string name(const testing::TestParamInfo<KillPoint>& i) {
    const KillPoint& p = i.param;
    return std::string(p.back ? "Back" : "Rename") + "_k" + std::to_string(p.k) +
           (p.afterRename ? "_after" : "_before") + (p.finish ? "_finish" : "_rollback");
}
void PrintTo(const KillPoint& p, std::ostream* os) {
    *os << name({p, 0});
}

std::vector<KillPoint> killPoints() {
    std::vector<KillPoint> v;
    for (bool back : {false, true})
        for (int k = 1; k <= kRenames; ++k)
            for (bool after : {false, true})
                for (bool finish : {false, true})
                    v.push_back({back, k, after, finish});
    return v;
}

class InterruptedPass : public testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override {
        for (const auto& [cur, conv] : kMapping)
            write(dir_ / cur, "content of " + cur);
        write(dir_ / "notes.txt", "other");
        write(dir_ / "title.idx", "=\"A.TIF\",x\r\n=\"c.tif\",y\r\n");
        support::Answers script;
        ASSERT_TRUE(createConversionDatabase(dir_.string()).done);
        ASSERT_TRUE(buildNameIndex(dir_.string()).done);
        setConverted(dir_, kMapping);
        original_ = snapshot(dir_);
    }
    // Runs a pass in a child process that is killed at the point given.
    void killedPass(bool back, int k, bool after) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            support::Answers script;
            NullProgress bar;
            KillingOps ops(k, after);
            if (back)
                support::runRenameBack(dir_.string(), "", bar, ops);
            else
                support::runRename(dir_.string(), "", bar, ops);
            _exit(3); // the pass ended without reaching its kill point
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }

    support::TempFolder temp_{"tifnamer-kill"};
    fs::path dir_ = temp_.path();
    std::map<std::string, std::string> original_;
};

TEST_P(InterruptedPass, RecoveryReachesOneKnownStateWithEveryFileIntact) {
    const KillPoint p = GetParam();
    NullProgress bar;
    std::map<std::string, std::string> renamed = original_;
    for (const auto& [cur, conv] : kMapping)
        renamed.erase(cur);
    for (const auto& [cur, conv] : kMapping)
        renamed[conv] = "content of " + cur;
    renamed["title.csv"] = "\"B.TIF\",\"x\"\r\n\"D.TIF\",\"y\"\r\n";

    if (p.back) {
        support::Answers script;
        ASSERT_EQ(support::runRename(dir_.string(), "", bar), PassEnd::Done);
        ASSERT_EQ(snapshot(dir_), renamed);
    }
    killedPass(p.back, p.k, p.afterRename);
    ASSERT_TRUE(journalPresent(dir_));

    {
        // Every command refuses to work over an interrupted pass.
        support::Answers script;
        EXPECT_EQ(support::runRenameBack(dir_.string(), "", bar), PassEnd::Refused);
        EXPECT_EQ(support::runRename(dir_.string(), "", bar), PassEnd::Refused);
        ASSERT_EQ(script.shown().size(), 2u);
        EXPECT_NE(script.shown()[0].text.find("途中で終わった"), std::string::npos);
    }

    support::Answers script({p.finish ? sys::Answer::Yes : sys::Answer::No});
    const RecoveryResult r = support::recoverAndTell(dir_.string());
    ASSERT_EQ(r.result, p.finish ? Recovery::Finished : Recovery::RolledBack) << script.shown().back().text;
    EXPECT_EQ(r.kind, p.back ? PassKind::RenameBack : PassKind::Rename);
    EXPECT_FALSE(journalPresent(dir_));

    // Finishing the rename pass or rolling back the rename back both end "renamed".
    std::map<std::string, std::string> want = (p.back != p.finish) ? renamed : original_;
    if (p.back && !p.finish)
        want.erase("title.csv"); // the rename back may have deleted it before it was killed
    auto got = snapshot(dir_);
    if (p.back && !p.finish)
        got.erase("title.csv");
    EXPECT_EQ(got, want);

    // The folder is usable again: the opposite pass goes through.
    support::Answers after;
    if (p.back != p.finish)
        EXPECT_EQ(support::runRenameBack(dir_.string(), "", bar), PassEnd::Done);
    else
        EXPECT_EQ(support::runRename(dir_.string(), "", bar), PassEnd::Done);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, InterruptedPass, testing::ValuesIn(killPoints()), name);

// Where the file system lacks a rename that cannot replace: killed between the link and the unlink
// of the k-th rename, so the file has both names.
class KilledBetweenLinkAndUnlink : public FileOps {
public:
    explicit KilledBetweenLinkAndUnlink(int k) : k_(k) {}

protected:
    int renameat2NoReplace(int, const char*, const char*) override { return EINVAL; }
    int linkThenUnlink(int dirfd, const char* from, const char* to) override {
        if (++count_ == k_) {
            ::linkat(dirfd, from, dirfd, to, 0);
            ::raise(SIGKILL);
        }
        return FileOps::linkThenUnlink(dirfd, from, to);
    }

private:
    int k_, count_ = 0;
};

// A folder with a few files (content: the name in small letters), its database, name index and
// converted names, and a pass run in a child process that the given file system stops.
class SmallFolder : public testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir_.string() + ".moved"); }
    void ready(const std::map<std::string, std::string>& mapping, bool index = true) {
        for (const auto& [cur, conv] : mapping) {
            std::string content = cur.substr(0, cur.find('.'));
            for (char& c : content)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            write(dir_ / cur, content);
        }
        support::Answers script;
        ASSERT_TRUE(createConversionDatabase(dir_.string()).done);
        if (index) {
            ASSERT_TRUE(buildNameIndex(dir_.string()).done);
            setConverted(dir_, mapping);
        }
    }
    template <class Ops, class... Args> void killedRename(Args... args) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            support::Answers script({sys::Answer::OK}); // no title.idx here: rename the files only
            NullProgress bar;
            Ops ops(args...);
            support::runRename(dir_.string(), "", bar, ops);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    // A journal row as another program might have left it.
    void journalRow(const std::string& content) {
        const fs::path db = dir_ / kDatabaseFile;
        ASSERT_EQ(
            support::poke(
                db, "CREATE TABLE \"名前変更記録\" (\"処理\" TEXT, \"件数\" INTEGER, \"済\" INTEGER, \"内容\" TEXT)"),
            "");
        EXPECT_EQ(support::poke(db, "INSERT INTO \"名前変更記録\" VALUES ('書き換え', 1, 0, ?)", {content}), "");
    }
    support::TempFolder temp_{"tifnamer-kill"};
    fs::path dir_ = temp_.path();
};

// ---- Recovery wherever the folder is now ----------------------------------------------------------

// How the pass was stopped: before its k-th rename, between the link and the unlink of its k-th
// rename (a file system without a rename that cannot replace), or after its last.
enum class Kill { Before, MidLink, AfterLast };
// What happened to the folder between the kill and the recovery.
// What happened to the folder between the kill and the recovery. The last four change the
// record's own standing and have tests of their own below.
enum class Change {
    Nothing,
    Copied, // cp -a: names and hard links kept, inode numbers not
    ScanRemoved,
    LinkOutside,
    NameTaken,
    CopiedNoLinks, // cp -r: a name a link made is a second file with the same bytes
    SavedAgain,    // an editor saved one scan again: same name, new inode and time
    Restored,      // the database put back from before the pass: no record
    LiveOwner,     // the record's writer still runs (a second window, where locks do not hold)
    Colliding,     // the record edited so that two files have one target
};

struct RecoveryCase {
    bool back; // the rename-back pass was stopped (after a whole rename pass)
    Kill kill;
    int k;
    Change change;
    bool finish; // はい, else いいえ
};

std::string caseName(const testing::TestParamInfo<RecoveryCase>& i) {
    const RecoveryCase& c = i.param;
    static const char* kills[] = {"before", "midlink", "afterlast"};
    static const char* changes[] = {"nothing",       "copied",     "scanremoved", "linkoutside", "nametaken",
                                    "copiednolinks", "savedagain", "restored",    "liveowner",   "colliding"};
    return std::string(c.back ? "Back_" : "Rename_") + kills[static_cast<int>(c.kill)] +
           (c.kill == Kill::AfterLast ? "" : std::to_string(c.k)) + "_" + changes[static_cast<int>(c.change)] +
           (c.finish ? "_yes" : "_no");
}
void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << caseName({c, 0});
}

std::vector<RecoveryCase> recoveryCases() {
    std::vector<RecoveryCase> v;
    for (bool back : {false, true})
        for (Change change : {Change::Nothing, Change::Copied, Change::ScanRemoved, Change::LinkOutside,
                              Change::NameTaken, Change::CopiedNoLinks, Change::SavedAgain})
            for (bool finish : {true, false}) {
                for (int k = 1; k <= kRenames; ++k)
                    for (Kill kill : {Kill::Before, Kill::MidLink})
                        v.push_back({back, kill, k, change, finish});
                v.push_back({back, Kill::AfterLast, kRenames, change, finish});
            }
    return v;
}

// Scans differ in size, as real ones do.
std::string contentOf(const std::string& scan) {
    return "content of " + scan + std::string(static_cast<std::size_t>(scan[0] & 15), '.');
}

// name -> scan, for every file of the folder (hidden ones too) that holds a scan's content
std::map<std::string, std::string> scansByName(const std::map<std::string, std::string>& snap) {
    std::map<std::string, std::string> m;
    for (const auto& [n, c] : snap)
        for (const auto& [scan, conv] : kMapping)
            if (c == contentOf(scan) && n != "keep.dat")
                m[n] = scan;
    return m;
}

class RecoveryTable : public testing::TestWithParam<RecoveryCase> {
protected:
    // Two folders made once, ready for the rename pass and renamed (ready for the rename back);
    // each case starts from a copy, which is cheaper than making the database again.
    static void SetUpTestSuite() {
        templateFolder_ = std::make_unique<support::TempFolder>("tifnamer-recover-ready");
        templates_ = templateFolder_->path();
        for (const char* kind : {"rename", "back"}) {
            const fs::path d = templates_ / kind;
            fs::create_directory(d);
            for (const auto& [cur, conv] : kMapping)
                write(d / cur, contentOf(cur));
            write(d / "notes.txt", "other");
            write(d / "title.idx", kTitles);
            support::Answers script;
            ASSERT_TRUE(createConversionDatabase(d.string()).done);
            ASSERT_TRUE(buildNameIndex(d.string()).done);
            setConverted(d, kMapping);
            if (std::string(kind) == "back") {
                NullProgress bar;
                ASSERT_EQ(support::runRename(d.string(), "", bar), PassEnd::Done);
            }
        }
    }
    static void TearDownTestSuite() { templateFolder_.reset(); }

    void SetUp() override {
        fs::copy(templates_ / (GetParam().back ? "back" : "rename"), dir_, fs::copy_options::recursive);
    }
    void killedPass(const RecoveryCase& c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            support::Answers script;
            NullProgress bar;
            KillingOps atRename(c.k, c.kill == Kill::AfterLast);
            KilledBetweenLinkAndUnlink midLink(c.k);
            FileOps& ops = c.kill == Kill::MidLink ? static_cast<FileOps&>(midLink) : atRename;
            if (c.back)
                support::runRenameBack(dir_.string(), "", bar, ops);
            else
                support::runRename(dir_.string(), "", bar, ops);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }

    // The change to the folder; returns the name of the file put where the recovery needs one.
    std::string change(const RecoveryCase& c, const std::map<std::string, std::string>& target) {
        const auto where = scansByName(snapshot(dir_));
        auto nameOf = [&](const std::string& scan) {
            for (const auto& [n, s] : where)
                if (s == scan)
                    return n;
            return std::string();
        };
        switch (c.change) {
        case Change::Nothing:
            break;
        case Change::Copied: {
            // A copy keeps names and hard links, not inode numbers.
            const std::string copy = dir_.string() + ".copy";
            EXPECT_EQ(std::system(("cp -a '" + dir_.string() + "' '" + copy + "'").c_str()), 0);
            fs::remove_all(dir_);
            fs::rename(copy, dir_);
            break;
        }
        case Change::CopiedNoLinks: {
            const std::string copy = dir_.string() + ".copy";
            EXPECT_EQ(std::system(("cp -r '" + dir_.string() + "' '" + copy + "'").c_str()), 0);
            fs::remove_all(dir_);
            fs::rename(copy, dir_);
            break;
        }
        case Change::SavedAgain: {
            // Saved as editors do: a new file renamed over the old name.
            const std::string name = nameOf(kSaved);
            write(dir_ / "saving.tmp", contentOf(kSaved));
            fs::rename(dir_ / "saving.tmp", dir_ / name);
            break;
        }
        case Change::Restored:
        case Change::LiveOwner:
        case Change::Colliding:
            break;
        case Change::ScanRemoved:
            for (const auto& [n, scan] : where)
                if (scan == kRemoved)
                    fs::remove(dir_ / n);
            break;
        case Change::LinkOutside:
            fs::create_hard_link(dir_ / nameOf(kLinked), dir_ / "keep.dat");
            break;
        case Change::NameTaken:
            for (const auto& [scan, name] : target)
                if (!fs::exists(dir_ / name)) {
                    write(dir_ / name, "intruder");
                    return name;
                }
            break;
        }
        return "";
    }

    static constexpr const char* kTitles = "=\"A.TIF\",x\r\n=\"c.tif\",y\r\n";
    static constexpr const char* kRemoved = "A.TIF"; // goes through a temporary name
    static constexpr const char* kLinked = "C.TIF";  // the head of a chain
    static constexpr const char* kSaved = "B.TIF";   // of a cycle: its size and time are recorded
    static inline std::unique_ptr<support::TempFolder> templateFolder_;
    static inline fs::path templates_;
    support::TempFolder temp_{"tifnamer-recover"};
    fs::path dir_ = temp_.path();
};

TEST_P(RecoveryTable, PlacesEveryFileItCanAndSaysWhatIsWhere) {
    const RecoveryCase c = GetParam();
    const bool converted = c.back != c.finish; // the names asked for are the converted ones
    std::map<std::string, std::string> target; // scan -> the name it is to have
    for (const auto& [cur, conv] : kMapping)
        target[cur] = converted ? conv : cur;

    killedPass(c);
    const std::string taken = change(c, target);
    const auto before = scansByName(snapshot(dir_));

    support::Answers script({c.finish ? sys::Answer::Yes : sys::Answer::No, sys::Answer::OK});
    const RecoveryResult r = support::recoverAndTell(dir_.string());
    ASSERT_GE(script.shown().size(), 2u);
    EXPECT_EQ(script.shown()[0].code(), sys::code(sys::Buttons::YesNoCancel, sys::Icon::Exclamation));
    const std::string message = script.shown().back().text;
    SCOPED_TRACE(message);
    const auto after = snapshot(dir_);
    auto says = [&](const std::string& part) { return message.find(part) != std::string::npos; };

    // Every scan under its name, or named in the message where it is; nothing hidden.
    bool everyPlaced = true;
    for (const auto& [scan, name] : target) {
        if (c.change == Change::ScanRemoved && scan == kRemoved) {
            EXPECT_TRUE(says("見つからない") && says(scan));
            everyPlaced = false;
            continue;
        }
        if (after.count(name) && after.at(name) == contentOf(scan))
            continue;
        everyPlaced = false;
        std::string now;
        for (const auto& [n, s] : scansByName(after))
            if (s == scan)
                now = n;
        ASSERT_FALSE(now.empty()) << scan << " is lost";
        EXPECT_TRUE(says("「" + now + "」")) << scan << " is under " << now;
    }
    for (const auto& [n, content] : after)
        EXPECT_NE(n[0], '.') << n << " is hidden";

    // Other names intact.
    EXPECT_EQ(after.at("notes.txt"), "other");
    EXPECT_EQ(after.at("title.idx"), kTitles);
    if (c.change == Change::LinkOutside) {
        EXPECT_EQ(after.count("keep.dat") ? after.at("keep.dat") : "", contentOf(kLinked));
    }
    if (!taken.empty()) {
        EXPECT_EQ(after.at(taken), "intruder");
        EXPECT_TRUE(says(taken));
    }

    // title.csv exactly when the files found bear their converted names, whatever was asked for.
    bool namesConverted = true;
    for (const auto& [n, scan] : scansByName(after))
        namesConverted = namesConverted && n == kMapping.at(scan);
    if (namesConverted)
        EXPECT_EQ(after.count("title.csv") ? after.at("title.csv") : "<none>",
                  "\"B.TIF\",\"x\"\r\n\"D.TIF\",\"y\"\r\n");
    else
        EXPECT_EQ(after.count("title.csv"), 0u);

    // The record is gone: at once, or offered for dropping (and dropped) when not all was placed.
    const bool offered = script.shown().back().code() == (sys::code(sys::Buttons::OKCancel, sys::Icon::Exclamation));
    EXPECT_EQ(offered, !everyPlaced);
    EXPECT_EQ(r.result, everyPlaced ? (c.finish ? Recovery::Finished : Recovery::RolledBack) : Recovery::Partial);
    EXPECT_EQ(r.converted, namesConverted);
    EXPECT_FALSE(journalPresent(dir_));

    // The count of files moved is the one the folder shows: a scan moved when it has a name now
    // that it did not have. One stopped between link and unlink loses the link's name and, when
    // the pass is finished, takes its step again.
    std::size_t moved = 0;
    const auto nowNamed = scansByName(after);
    for (const auto& [scan, name] : target) {
        bool fresh = false;
        int namesBefore = 0;
        for (const auto& [n, s] : before)
            namesBefore += s == scan;
        for (const auto& [n, s] : nowNamed)
            fresh = fresh || (s == scan && !(before.count(n) && before.at(n) == scan));
        moved += fresh || (namesBefore == 2 && c.finish && after.count(name) && after.at(name) == contentOf(scan));
    }
    EXPECT_TRUE(says(std::to_string(moved) + " 件のファイル名を変更しました")) << "moved " << moved;

    // The folder works again when everything was placed: the opposite pass goes through.
    if (everyPlaced && c.change != Change::LinkOutside) {
        support::Answers next;
        NullProgress bar;
        EXPECT_EQ(converted ? support::runRenameBack(dir_.string(), "", bar)
                            : support::runRename(dir_.string(), "", bar),
                  PassEnd::Done);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecoveryTable, testing::ValuesIn(recoveryCases()), caseName);

// The record's own standing changed after the kill: gone with a database put back from before the
// pass, its writer still running, or edited so that two files have one target.
class RecordStanding : public RecoveryTable {
protected:
    // Every scan is still in the folder, under a visible name.
    void everyScanVisible() {
        const auto after = snapshot(dir_);
        std::set<std::string> scans;
        for (const auto& [n, scan] : scansByName(after))
            scans.insert(scan);
        for (const auto& [scan, conv] : kMapping)
            EXPECT_TRUE(scans.count(scan)) << scan << " is lost";
        for (const auto& [n, content] : after)
            EXPECT_NE(n[0], '.') << n << " is hidden";
    }
};

std::vector<RecoveryCase> standingCases() {
    std::vector<RecoveryCase> v;
    for (bool back : {false, true})
        for (Change change : {Change::Restored, Change::LiveOwner, Change::Colliding}) {
            for (int k = 1; k <= kRenames; ++k)
                for (Kill kill : {Kill::Before, Kill::MidLink})
                    v.push_back({back, kill, k, change, true});
            v.push_back({back, Kill::AfterLast, kRenames, change, true});
        }
    return v;
}

TEST_P(RecordStanding, NoScanIsLostOrTakenFromALivePass) {
    const RecoveryCase c = GetParam();
    killedPass(c);
    const fs::path db = dir_ / kDatabaseFile;
    switch (c.change) {
    case Change::Restored: {
        fs::copy_file(templates_ / (c.back ? "back" : "rename") / kDatabaseFile, db,
                      fs::copy_options::overwrite_existing);
        bool hidden = false, partial = false;
        for (const auto& [n, content] : snapshot(dir_)) {
            hidden = hidden || n.starts_with(".tifnamer-");
            partial = partial || n.starts_with(".title.csv.");
        }
        support::Answers script(hidden ? std::deque<sys::Answer>{sys::Answer::OK} : std::deque<sys::Answer>{});
        const RecoveryResult r = support::recoverAndTell(dir_.string());
        EXPECT_EQ(r.result, hidden || partial ? Recovery::Tidied : Recovery::None);
        if (hidden) {
            // The question names each hidden name and the name it will get.
            EXPECT_NE(script.shown().at(0).text.find(".tifnamer-"), std::string::npos);
            EXPECT_NE(script.shown().at(0).text.find("→ 「復元001.TIF」"), std::string::npos)
                << script.shown().at(0).text;
        }
        everyScanVisible();
        break;
    }
    case Change::LiveOwner: {
        // A second window's pass: the record written again by a process that goes on running.
        int ready[2], hold[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold), 0);
        const pid_t owner = fork();
        ASSERT_GE(owner, 0);
        if (owner == 0) {
            {
                db::Connection d = db::Connection::open(db.string());
                db::Transaction t(d);
                writeJournal(d, t, *readRecordedPass(d));
                t.commit();
            }
            char b = 1;
            (void)!::write(ready[1], &b, 1);
            (void)!::read(hold[0], &b, 1);
            _exit(0);
        }
        char b;
        ASSERT_EQ(::read(ready[0], &b, 1), 1);
        const auto before = support::snapshot(dir_);
        {
            support::Answers script;
            EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Busy);
            ASSERT_EQ(script.shown().size(), 1u);
            EXPECT_NE(script.shown()[0].text.find("プロセス " + std::to_string(owner)), std::string::npos)
                << script.shown()[0].text;
            EXPECT_EQ(support::recoverPassAndTell(dir_.string(), false).result, Recovery::Busy);
        }
        EXPECT_EQ(support::differences(before, support::snapshot(dir_)), "");
        EXPECT_TRUE(journalPresent(dir_));
        ::kill(owner, SIGKILL);
        ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
        for (int fd : {ready[0], ready[1], hold[0], hold[1]})
            ::close(fd);
        // Once it has gone, the pass was cut short and is recovered.
        support::Answers script({sys::Answer::Yes});
        EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Finished) << script.shown().back().text;
        everyScanVisible();
        break;
    }
    case Change::Colliding: {
        // The second file's target made the first one's, in 変換ＴＢ, and the record's sum of the
        // table's names made to match, as a hand that knows the record would.
        const PassKind kind = c.back ? PassKind::RenameBack : PassKind::Rename;
        const RenameRecords records = tableRecords(db, kind);
        ASSERT_GE(records.size(), 2u);
        const char* target = c.back ? "現在名" : "変換名";
        ASSERT_EQ(support::poke(db, std::string("UPDATE \"変換ＴＢ\" SET \"") + target + "\" = ? WHERE \"NO\" = ?",
                                {std::string(*records[0].to), std::to_string(records[1].no)}),
                  "");
        resum(db, tableSum(tableRecords(db, kind)));
        support::Answers script({sys::Answer::OK});
        EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Failed);
        EXPECT_NE(script.shown().at(0).text.find("二つのファイルの新しい名前"), std::string::npos)
            << script.shown().at(0).text;
        EXPECT_FALSE(journalPresent(dir_));
        everyScanVisible();
        break;
    }
    default:
        FAIL();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordStanding, testing::ValuesIn(standingCases()), caseName);

// A chain (B.TIF to C.TIF first, then A.TIF to B.TIF) killed within its second rename: A.TIF's
// file also bears B.TIF, the name the rollback gives back to the other file.
TEST_F(SmallFolder, RollbackOfAChainFreesTheLeftoverLinkFirst) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}});
    const auto original = snapshot(dir_);
    killedRename<KilledBetweenLinkAndUnlink>(2);
    ASSERT_EQ(snapshot(dir_), (std::map<std::string, std::string>{{"A.TIF", "a"}, {"B.TIF", "a"}, {"C.TIF", "b"}}));

    support::Answers script;
    const RecoveryResult r = recoverPass(dir_.string(), false);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.result, Recovery::RolledBack) << r.messages[0].text;
    EXPECT_TRUE(script.shown().empty()); // the window tells what was done, after the recovery
    EXPECT_EQ(r.messages[0].icon, sys::Icon::Information);
    EXPECT_EQ(r.messages[0].text.rfind("中断していた「書き換え」を元に戻しました。", 0), 0u) << r.messages[0].text;
    EXPECT_EQ(support::differences(original, snapshot(dir_)), "");
    EXPECT_FALSE(journalPresent(dir_));
}

// Finishing a rename pass whose title.idx has become unreadable meanwhile: the files get their
// names, and the message warns that title.csv was not written, and why.
TEST_F(SmallFolder, FinishingWithoutAReadableTitleListWarns) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}});
    write(dir_ / "title.idx", "=\"A.TIF\",x\r\n");
    killedRename<KillingOps>(1, true);
    write(dir_ / "title.idx", "=\"A.TIF\",\x81\x20\r\n"); // a lead byte with no trail byte

    support::Answers script;
    EXPECT_EQ(support::recoverPassAndTell(dir_.string(), true).result, Recovery::Finished);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(script.shown()[0].code(), sys::code(sys::Buttons::OK, sys::Icon::Exclamation));
    const std::string message = script.shown()[0].text;
    EXPECT_NE(message.find("title.csv は作成していません"), std::string::npos) << message;
    EXPECT_NE(message.find("Shift JIS"), std::string::npos) << message;
    EXPECT_EQ(read(dir_ / "B.TIF"), "a");
    EXPECT_EQ(read(dir_ / "C.TIF"), "b");
    EXPECT_FALSE(fs::exists(dir_ / "title.csv"));
    EXPECT_FALSE(journalPresent(dir_));
}

// Unfinished title.csv files of a killed rewrite, and a record that holds the only note of a
// hidden name, are tidied: the spoiled record dropped on request brings the scan to a visible name.
TEST_F(SmallFolder, DroppingASpoiledRecordLeavesNothingHidden) {
    ready({{"A.TIF", "B.TIF"}});
    fs::rename(dir_ / "A.TIF", dir_ / ".tifnamer-77-0.tmp");
    write(dir_ / ".title.csv.Ab3dE6gH9j", "\"B.TI");
    journalRow("spoiled");
    support::Answers script({sys::Answer::OK});
    EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Failed);
    ASSERT_EQ(script.shown().size(), 2u);
    const std::string message = script.shown()[1].text;
    EXPECT_NE(message.find(".tifnamer-77-0.tmp"), std::string::npos) << message;
    EXPECT_NE(message.find("復元001.TIF"), std::string::npos) << message;
    EXPECT_EQ(snapshot(dir_), (std::map<std::string, std::string>{{"復元001.TIF", "a"}}));
    EXPECT_FALSE(journalPresent(dir_));
}

// With the record kept, the folder is as the message said, and the next recovery is offered again.
TEST_F(SmallFolder, KeepingTheRecordAfterAPartialRecoveryOffersItAgain) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}, {"C.TIF", "D.TIF"}});
    killedRename<KillingOps>(1, true); // A.TIF's scan under its temporary name
    fs::remove(dir_ / "C.TIF");        // one scan removed by hand
    write(dir_ / "A.TIF", "intruder"); // and a file where the rollback needs one
    {
        support::Answers script({sys::Answer::Cancel});
        const RecoveryResult r = support::recoverPassAndTell(dir_.string(), false);
        EXPECT_EQ(r.result, Recovery::Partial);
        EXPECT_TRUE(r.recordKept);
        EXPECT_EQ(r.moved, 1u);
        const std::string message = script.shown().at(0).text;
        EXPECT_NE(message.find("「復元001.TIF」（隠れた名前 .tifnamer-"), std::string::npos) << message;
    }
    EXPECT_EQ(snapshot(dir_),
              (std::map<std::string, std::string>{{"A.TIF", "intruder"}, {"B.TIF", "b"}, {"復元001.TIF", "a"}}));
    EXPECT_TRUE(journalPresent(dir_));

    // The intruder moved away, the scan goes home from where the last recovery put it.
    fs::rename(dir_ / "A.TIF", dir_ / "other.dat");
    support::Answers script({sys::Answer::No, sys::Answer::OK});
    EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Partial);
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_NE(script.shown()[1].text.find("1 件のファイル名を変更しました"), std::string::npos);
    EXPECT_NE(script.shown()[1].text.find("C.TIF → D.TIF"), std::string::npos);
    EXPECT_EQ(snapshot(dir_),
              (std::map<std::string, std::string>{{"A.TIF", "a"}, {"B.TIF", "b"}, {"other.dat", "intruder"}}));
    EXPECT_FALSE(journalPresent(dir_));
}

// The title files of the original desktop ("TITLE.IDX", "Title.csv"): finishing the rename writes
// title.csv under the name the old one has, rolling it back deletes that one.
TEST_F(SmallFolder, RecoveryFindsTheTitleFilesInAnyCase) {
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "roll back");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ready({{"A.TIF", "X.TIF"}, {"B.TIF", "Y.TIF"}});
        write(dir_ / "TITLE.IDX", "=\"A.TIF\",x\r\n");
        write(dir_ / "Title.csv", "old");
        killedRename<KillingOps>(1, true);
        support::Answers script;
        const RecoveryResult r = support::recoverPassAndTell(dir_.string(), finish);
        EXPECT_EQ(r.result, finish ? Recovery::Finished : Recovery::RolledBack);
        auto got = snapshot(dir_);
        EXPECT_EQ(got.count("title.csv"), 0u);
        EXPECT_EQ(got.count("TITLE.IDX"), 1u);
        if (finish) {
            EXPECT_EQ(got["Title.csv"], "\"X.TIF\",\"x\"\r\n");
        } else {
            EXPECT_EQ(got.count("Title.csv"), 0u);
        }
        ASSERT_FALSE(script.shown().empty());
        EXPECT_NE(script.shown().back().text.find(finish ? "title.csv を作成しました。" : "Title.csv を削除しました"),
                  std::string::npos)
            << script.shown().back().text;
    }
}

// Two recorded names of one file (a hard link made before the pass): both recover, either way,
// and neither name is taken for a leftover of the pass.
TEST_F(SmallFolder, TwoRecordsOfOneFileRecover) {
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "rollback");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ready({{"A.TIF", "X.TIF"}, {"B.TIF", "Y.TIF"}});
        fs::remove(dir_ / "B.TIF");
        fs::create_hard_link(dir_ / "A.TIF", dir_ / "B.TIF");
        killedRename<KillingOps>(1, true);
        support::Answers script;
        EXPECT_EQ(support::recoverPassAndTell(dir_.string(), finish).result,
                  finish ? Recovery::Finished : Recovery::RolledBack);
        const auto want = finish ? std::map<std::string, std::string>{{"X.TIF", "a"}, {"Y.TIF", "a"}}
                                 : std::map<std::string, std::string>{{"A.TIF", "a"}, {"B.TIF", "a"}};
        EXPECT_EQ(snapshot(dir_), want);
        EXPECT_FALSE(journalPresent(dir_));
    }
}

// A journal row written by another program names a place outside the folder for a file found under
// a temporary name: the recovery refuses it and the file stays where it is.
TEST_F(SmallFolder, JournalNameOutsideTheFolderIsRefused) {
    const fs::path outer = dir_;
    dir_ = outer / "scans";
    fs::create_directory(dir_);
    ready({{"A.TIF", "B.TIF"}}, false);
    const std::string temporary = ".tifnamer-1-0.tmp";
    fs::rename(dir_ / "A.TIF", dir_ / temporary);
    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat(dir_.c_str(), &folder), 0);
    ASSERT_EQ(::stat((dir_ / temporary).c_str(), &file), 0);
    journalRow("0\t../outside.TIF\tB.TIF\t" + std::to_string(folder.st_dev) + "\t" + std::to_string(file.st_ino) +
               "\n");

    support::Answers script;
    EXPECT_EQ(support::recoverPassAndTell(dir_.string(), false).result, Recovery::Failed);
    EXPECT_FALSE(fs::exists(outer / "outside.TIF"));
    EXPECT_EQ(read(dir_ / temporary), "a");
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_NE(script.shown()[0].text.find("../outside.TIF"), std::string::npos);
    EXPECT_TRUE(journalPresent(dir_));
    dir_ = outer;
}

// A crafted record whose targets collide (A→B, B→C, C→B) is refused as spoiled: the recovery
// never plans over it, and nothing is renamed.
TEST_F(SmallFolder, CollidingTargetsAreRefusedNotPlanned) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}, {"C.TIF", "D.TIF"}}, false);
    const auto before = snapshot(dir_);
    journalRow("F\t1\tA.TIF\tB.TIF\t1\t1\t0\t0\nF\t2\tB.TIF\tC.TIF\t1\t2\t0\t0\nF\t3\tC.TIF\tB.TIF\t1\t3\t0\t0\n");
    support::Answers script;
    EXPECT_EQ(support::recoverPassAndTell(dir_.string(), true).result, Recovery::Failed);
    ASSERT_EQ(script.shown().size(), 1u);
    EXPECT_NE(script.shown()[0].text.find("二つのファイルの新しい名前"), std::string::npos) << script.shown()[0].text;
    EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    EXPECT_TRUE(journalPresent(dir_));

    // The plan stage keeps the planner's guard for a placement that puts two files under one name.
    Journal j;
    j.files = {{1, "A.TIF", "B.TIF"}, {2, "B.TIF", "C.TIF"}};
    Placement p;
    p.now = {"A.TIF", "A.TIF"};
    const sys::UniqueFd dir = sys::openFolder(dir_.string());
    EXPECT_THROW(planRecovery(dir_.string(), dir.get(), j, p, true), std::logic_error);
}

// A recovery on a folder that reserves each new name with an empty file first (exFAT, a share, as
// its probe says): the plan's rename of the hidden scan to "B.TIF" fails, so the scan is given a
// visible name instead, and the process dies between that name's placeholder and the rename over
// it. The next recovery knows the empty file for its own and removes it; every scan is kept.
class LateRescueCut : public FileOps {
protected:
    sys::FolderWays probe(int dirfd) override {
        sys::FolderWays ways = FileOps::probe(dirfd);
        ways.route = sys::RenameRoute::Placeholder;
        return ways;
    }
    int reserveThenRename(int dirfd, const char* from, const char* to) override {
        if (isTemporaryName(from) && std::string(to) == "B.TIF")
            return EIO;
        if (isTemporaryName(from)) {
            ::close(::openat(dirfd, to, O_CREAT | O_EXCL | O_WRONLY, 0600));
            ::raise(SIGKILL);
        }
        return FileOps::reserveThenRename(dirfd, from, to);
    }
};

TEST_F(SmallFolder, ARescueCutAfterItsPlaceholderIsRecovered) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}});
    killedRename<KillingOps>(1, true); // A.TIF's scan under its temporary name
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        support::Answers script({sys::Answer::OK, sys::Answer::OK, sys::Answer::OK});
        LateRescueCut ops;
        support::recoverPassAndTell(dir_.string(), true, ops);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the rescue's placeholder was never made";

    support::Answers script({sys::Answer::OK});
    EXPECT_EQ(support::recoverPassAndTell(dir_.string(), true).result, Recovery::Finished);
    EXPECT_EQ(snapshot(dir_), (std::map<std::string, std::string>{{"A.TIF", "b"}, {"B.TIF", "a"}}));
    EXPECT_FALSE(journalPresent(dir_));
}

// 変換ＴＢ changed after a pass was cut short (a converted name edited by another tool): the record
// no longer says where the files go. It is refused, nothing is renamed, and dropped on request
// the scan under a hidden name gets a visible one.
TEST_F(SmallFolder, ATableChangedSinceThePassIsRefused) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}, {"C.TIF", "D.TIF"}});
    killedRename<KillingOps>(1, true); // A.TIF's scan under its temporary name
    setConverted(dir_, {{"C.TIF", "E.TIF"}});
    const auto before = snapshot(dir_);
    {
        support::Answers script;
        EXPECT_EQ(support::recoverPassAndTell(dir_.string(), true).result, Recovery::Failed);
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_NE(script.shown()[0].text.find("名前が名前変更の後に変わっています"), std::string::npos)
            << script.shown()[0].text;
        EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
        EXPECT_TRUE(journalPresent(dir_));
    }
    support::Answers script({sys::Answer::OK});
    EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Failed);
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_NE(script.shown()[1].text.find("復元001.TIF"), std::string::npos) << script.shown()[1].text;
    EXPECT_EQ(snapshot(dir_),
              (std::map<std::string, std::string>{{"B.TIF", "b"}, {"C.TIF", "c"}, {"復元001.TIF", "a"}}));
    EXPECT_FALSE(journalPresent(dir_));
}

// A pass cut short by the version before the record left its names to 変換ＴＢ: its record, one
// row holding every name (tests/data/pass_record_earlier, as that version wrote it, killed after
// its sixth rename), is still read and recovered, either way.
TEST_F(SmallFolder, ARecordOfTheEarlierFormIsRecovered) {
    const std::map<std::string, std::string> mapping{{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}, {"C.TIF", "D.TIF"},
                                                     {"D.TIF", "X.TIF"}, {"E.TIF", "E.TIF"}, {"f.tif", "F.TIF"}};
    const std::string record = read(fs::path(TEST_DATA_DIR) / "pass_record_earlier" / "killed_at_6.sql");
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finish" : "roll back");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ready(mapping);
        // The folder as the pass left it: the swap and the chain made, f.tif under its hidden name.
        fs::rename(dir_ / "A.TIF", dir_ / ".swap");
        fs::rename(dir_ / "B.TIF", dir_ / "A.TIF");
        fs::rename(dir_ / ".swap", dir_ / "B.TIF");
        fs::rename(dir_ / "D.TIF", dir_ / "X.TIF");
        fs::rename(dir_ / "C.TIF", dir_ / "D.TIF");
        fs::rename(dir_ / "f.tif", dir_ / ".tifnamer-32048-1.tmp");
        ASSERT_EQ(support::poke(dir_ / kDatabaseFile, record), "");

        support::Answers script({finish ? sys::Answer::Yes : sys::Answer::No});
        const RecoveryResult r = support::recoverAndTell(dir_.string());
        EXPECT_EQ(r.result, finish ? Recovery::Finished : Recovery::RolledBack) << script.shown().back().text;
        EXPECT_NE(script.shown().at(0).text.find("6 件中 4 件は新しい名前"), std::string::npos)
            << script.shown().at(0).text;
        const auto want = finish ? std::map<std::string, std::string>{{"A.TIF", "b"}, {"B.TIF", "a"}, {"D.TIF", "c"},
                                                                      {"E.TIF", "e"}, {"F.TIF", "f"}, {"X.TIF", "d"}}
                                 : std::map<std::string, std::string>{{"A.TIF", "a"}, {"B.TIF", "b"}, {"C.TIF", "c"},
                                                                      {"D.TIF", "d"}, {"E.TIF", "e"}, {"f.tif", "f"}};
        EXPECT_EQ(snapshot(dir_), want);
        EXPECT_FALSE(journalPresent(dir_));
    }
}

// Without a record a command does not list the folder to look for hidden names: the folder's
// opening does, and a pass looks in the listing its check makes anyway, offering them first.
TEST_F(SmallFolder, LeftoversAreLookedForInThePassesOwnListing) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}});
    NullProgress bar;
    auto listings = [last = sys::folderListings()]() mutable {
        const std::uint64_t now = sys::folderListings(), n = now - last;
        last = now;
        return n;
    };
    {
        support::Answers script({sys::Answer::OK}); // no title.idx: the files alone
        EXPECT_EQ(recoverInterruptedPass(dir_.string(), false).result, Recovery::None);
        const PassResult r = runPass(PassKind::Rename, dir_.string(), "", bar);
        EXPECT_EQ(r.end, PassEnd::Done);
        EXPECT_EQ(listings(), 1u); // the pass's own
    }
    // A scan left under a hidden name, as by a pass cut short whose database was put back.
    fs::rename(dir_ / "C.TIF", dir_ / ".tifnamer-5-0.tmp");
    {
        support::Answers script({sys::Answer::OK});
        EXPECT_EQ(recoverInterruptedPass(dir_.string(), false).result, Recovery::None);
        EXPECT_EQ(listings(), 0u);
        const PassResult r = runPass(PassKind::RenameBack, dir_.string(), "", bar);
        EXPECT_EQ(listings(), 1u);
        EXPECT_EQ(r.end, PassEnd::Refused);
        EXPECT_TRUE(r.tidied);
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_NE(script.shown()[0].text.find(".tifnamer-5-0.tmp → 「復元001.TIF」"), std::string::npos)
            << script.shown()[0].text;
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].text.find("復元001.TIF"), std::string::npos) << r.messages[0].text;
    }
    EXPECT_EQ(snapshot(dir_), (std::map<std::string, std::string>{{"B.TIF", "a"}, {"復元001.TIF", "b"}}));
    // The folder's opening looks once, and finds nothing more; in the listing it has, when it has one.
    EXPECT_EQ(recoverInterruptedPass(dir_.string(), true).result, Recovery::None);
    EXPECT_EQ(listings(), 1u);
    fs::rename(dir_ / "B.TIF", dir_ / ".tifnamer-5-1.tmp");
    const sys::FolderListing opened(dir_.string());
    EXPECT_EQ(listings(), 1u);
    support::Answers script({sys::Answer::Cancel});
    EXPECT_EQ(recoverInterruptedPass(dir_.string(), true, &opened).result, Recovery::Left);
    EXPECT_EQ(listings(), 0u);
    EXPECT_NE(script.shown().at(0).text.find(".tifnamer-5-1.tmp"), std::string::npos) << script.shown().at(0).text;
}

// The texts the question port was shown by `run`, run in a child process that cannot list the
// folder (it may still open and create files in it, as on a share that refuses listings). Root
// reads every folder, so the child gives up root first.
template <class Run> std::vector<std::string> shownWithoutListing(const fs::path& dir, Run run) {
    fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                             fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec);
    for (const auto& e : fs::directory_iterator(dir))
        fs::permissions(e.path(),
                        fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(4);
        sys::ScriptedAnswers script(std::deque<sys::Answer>{});
        run();
        for (const auto& shown : script.shown()) {
            const std::string t = shown.text + '\0';
            (void)!::write(out[1], t.data(), t.size());
        }
        _exit(0);
    }
    ::close(out[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    std::vector<std::string> texts;
    for (std::size_t a = 0; a < all.size();) {
        const std::size_t e = all.find('\0', a);
        texts.push_back(all.substr(a, e - a));
        a = e + 1;
    }
    return texts;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t a = text.find(part); a != std::string::npos; a = text.find(part, a + 1))
        ++n;
    return n;
}

// A folder that cannot be listed while a record waits: the user is told why the record cannot be
// handled, not only, on every try, that there is one.
TEST_F(SmallFolder, AnUnlistableFolderIsSaidAtTheRecovery) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}});
    killedRename<KillingOps>(1, true);
    const auto texts = shownWithoutListing(dir_, [&] { support::recoverAndTell(dir_.string()); });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("中を確かめられません"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("フォルダを読めません"), std::string::npos) << texts[0];
    EXPECT_EQ(count(texts[0], kNothingRenamed), 1u) << texts[0];
    EXPECT_TRUE(journalPresent(dir_));
}

// A pass refused because its folder cannot be listed says once that nothing was renamed.
TEST_F(SmallFolder, ARefusedPassSaysOnceWhatItDidNotDo) {
    ready({{"A.TIF", "B.TIF"}});
    const auto texts = shownWithoutListing(dir_, [&] {
        NullProgress bar;
        support::runRename(dir_.string(), "", bar);
    });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(count(texts[0], kNothingRenamed), 1u) << texts[0];
    EXPECT_EQ(count(texts[0], kNothingRenamedBack), 0u) << texts[0];
}

// Every file has its new name and the pass had nothing more to do (no title.idx): only clearing
// the record failed. The question offers to close it, not to undo a finished pass.
TEST_F(SmallFolder, AFinishedPassIsCalledFinished) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "C.TIF"}});
    killedRename<KillingOps>(2, true);
    const auto before = snapshot(dir_);
    support::Answers script({sys::Answer::OK});
    EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Finished);
    ASSERT_EQ(script.shown().size(), 2u);
    EXPECT_EQ(script.shown()[0].code(), sys::code(sys::Buttons::OKCancel, sys::Icon::Exclamation));
    EXPECT_NE(script.shown()[0].text.find("最後まで終わっています"), std::string::npos) << script.shown()[0].text;
    EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    EXPECT_FALSE(journalPresent(dir_));
}

// A recovery killed between its own link and unlink (a file system without RENAME_NOREPLACE):
// the next recovery takes away the extra name and brings every scan to one name.
TEST_F(SmallFolder, ARecoveryKilledWithinItsOwnLinkIsRecovered) {
    for (const bool finish : {true, false})
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(std::string(finish ? "finish" : "roll back") + " killed at link " + std::to_string(k));
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            ready({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}, {"C.TIF", "D.TIF"}});
            killedRename<KillingOps>(1, true); // A.TIF's scan under its temporary name
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                support::Answers script({sys::Answer::OK});
                KilledBetweenLinkAndUnlink ops(k);
                recoverPass(dir_.string(), finish, ops);
                _exit(3);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (!WIFSIGNALED(status))
                continue; // the recovery had fewer renames than k
            support::Answers script;
            const RecoveryResult r = support::recoverPassAndTell(dir_.string(), finish);
            EXPECT_EQ(r.result, finish ? Recovery::Finished : Recovery::RolledBack) << script.shown().back().text;
            const auto want = finish
                                  ? std::map<std::string, std::string>{{"A.TIF", "b"}, {"B.TIF", "a"}, {"D.TIF", "c"}}
                                  : std::map<std::string, std::string>{{"A.TIF", "a"}, {"B.TIF", "b"}, {"C.TIF", "c"}};
            EXPECT_EQ(snapshot(dir_), want);
            EXPECT_NE(script.shown().back().text.find("3 件中 3 件が目的の名前です"), std::string::npos);
            EXPECT_FALSE(journalPresent(dir_));
        }
}

std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The folder is moved away by another program while a recovery works in it: the recovery stops
// with its message and keeps no descriptor of the folder.
class FolderMovedAway : public FileOps {
public:
    explicit FolderMovedAway(fs::path dir) : dir_(std::move(dir)) {}
    int renameNoReplace(int, const char*, const char*) override {
        fs::rename(dir_, fs::path(dir_.string() + ".moved"));
        return EIO;
    }

private:
    fs::path dir_;
};

TEST_F(SmallFolder, FolderGoneDuringRecoveryLeaksNoDescriptor) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}});
    killedRename<KillingOps>(1, true); // A.TIF under its temporary name

    const std::size_t before = openDescriptors();
    {
        support::Answers script;
        FolderMovedAway ops(dir_);
        EXPECT_EQ(support::recoverPassAndTell(dir_.string(), false, ops).result, Recovery::Failed);
        ASSERT_EQ(script.shown().size(), 1u);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SmallFolder, CancelLeavesEverythingAsItIs) {
    ready({{"A.TIF", "B.TIF"}, {"B.TIF", "A.TIF"}});
    killedRename<KillingOps>(2, true);
    const auto before = snapshot(dir_);
    support::Answers script({sys::Answer::Cancel});
    EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Left);
    EXPECT_EQ(script.shown()[0].code(), sys::code(sys::Buttons::YesNoCancel, sys::Icon::Exclamation));
    EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    EXPECT_TRUE(journalPresent(dir_));
}

// A journal row that another program spoiled is reported, never a crash, and nothing is renamed.
TEST_F(SmallFolder, SpoiledJournalIsReportedNotFollowed) {
    ready({{"A.TIF", "B.TIF"}});
    journalRow("x\ty\tz\n../../etc\t/etc/passwd");
    const auto before = snapshot(dir_);
    support::Answers script({sys::Answer::Yes});
    NullProgress bar;
    EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Failed);
    EXPECT_EQ(support::runRename(dir_.string(), "", bar), PassEnd::Refused);
    EXPECT_EQ(support::differences(before, snapshot(dir_)), "");
    // Dropped on request, the folder works again.
    script.answer(sys::Answer::OK);
    EXPECT_EQ(support::recoverAndTell(dir_.string()).result, Recovery::Failed);
    script.answer(sys::Answer::OK); // no title.idx: rename the files only
    EXPECT_EQ(support::runRename(dir_.string(), "", bar), PassEnd::Done);
    EXPECT_TRUE(fs::exists(dir_ / "B.TIF"));
}

} // namespace
