// SPDX-License-Identifier: GPL-3.0-or-later
// The folder lock without a window: two processes on one folder, a stale lock of this PC taken
// over without a word, one of another PC (a child in its own UTS namespace) offered with a
// question, a lock lost to another PC noticed before a write, and a folder that cannot keep a
// database (a FUSE file system of the tests' own that refuses to open an existing file for
// writing, as gvfs does) said as such with nothing left behind.

#include "support/answers.h"
#include "support/child_process.h"
#include "support/lock_boxes.h"
#include "support/print.h"
#include "support/second_file_system.h"
#include "support/temp_folder.h"
#include "workbench/conversion_db.h"
#include "workbench/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lock {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in namespace lock
// beside State; in the anonymous namespace below, a failed comparison of states would not print by
// name.
void PrintTo(State s, std::ostream* os) {
    support::printName(s, {"Free", "Held", "InUse", "Lost", "NotWritable", "CannotKeep"}, os);
}
} // namespace lock

namespace {

using support::told;

namespace fs = std::filesystem;

// The tests spell the lock file name and the database name out again in lockFile(), makeDatabase()
// and several checks, so a change here has to be made there too.
const lock::Program kProgram{"tifnamer", ".tifnamer.lock", "＠ＦＤＢ.MDB", "KYP tools (2)"};

// A file that is missing or cannot be opened reads as an empty string, not as an error, so callers
// that need the file to exist check its content or call fs::exists.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole content of an existing file. The stream is a temporary that closes at the end
// of the statement, so the next line already reads the new text.
void writeAll(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Sorted because directory_iterator promises no order. Dot files are listed too, so a lock file
// left behind shows up in the comparison.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A lock file another process wrote.
std::string lockOf(const std::string& host, long pid, const std::string& start, const std::string& boot) {
    lock::Owner o = lock::thisProcess("tifnamer");
    o.user = "yamada";
    o.host = host;
    o.pid = pid;
    o.start = start;
    o.boot = boot;
    // The boxes show this moment cut to the minute and with slashes, as 2026/12/20 09:15; tests
    // further down search for exactly that.
    o.since = "2026-12-20 09:15:42 +0900";
    return lock::lockText(o);
}

class FolderLockTest : public ::testing::Test {
protected:
    support::TempFolder dir_;
    std::string folder() const { return dir_.path().string(); }
    fs::path lockFile() const { return dir_ / ".tifnamer.lock"; }
    // An empty file is enough for these tests. It matters that it exists: without a database,
    // allowWrite() lets a command pass but takes no lock.
    void makeDatabase() { writeAll(dir_ / "＠ＦＤＢ.MDB", ""); }
};

TEST_F(FolderLockTest, TheLockFileSaysWhoAndGoesWithTheFolder) {
    lock::FolderLock l(kProgram);
    ASSERT_TRUE(told(l.acquire(folder())));
    const auto owner = lock::parseLock(readAll(lockFile()));
    ASSERT_TRUE(owner);
    const lock::Owner self = lock::thisProcess("tifnamer");
    EXPECT_EQ(owner->pid, ::getpid());
    EXPECT_EQ(owner->host, self.host);
    EXPECT_EQ(owner->user, self.user);
    // The start time is recorded beside the pid because a pid alone can be given to a later
    // process; the stale-lock test below depends on this pair.
    EXPECT_EQ(owner->start, lock::processStart(::getpid()));
    EXPECT_FALSE(owner->start.empty());
    EXPECT_FALSE(owner->since.empty());
    // Hidden, and not a .tif: the folder's list of scans does not see it.
    writeAll(dir_ / "A.tif", "");
    EXPECT_EQ(tifnamer::listTifFiles(folder()), std::vector<std::string>{"A.tif"});
    l.release();
    EXPECT_FALSE(fs::exists(lockFile()));
}

// Between acquire() and release() the file comes to name another owner. release() has to go by
// what the file says now, not by having once held the lock, or it would delete the other owner's
// lock.
TEST_F(FolderLockTest, ReleaseLeavesALockThatIsNoLongerOurs) {
    lock::FolderLock l(kProgram);
    ASSERT_TRUE(told(l.acquire(folder())));
    const std::string other = lockOf("pc-other", 4242, "77", "b");
    writeAll(lockFile(), other);
    l.release();
    EXPECT_EQ(readAll(lockFile()), other);
}

// The four texts are an empty file, one cut just before its pid line, one whose pid is not a
// number, and a lone UTF-8 byte order mark. Each must parse to nothing rather than to a
// half-filled owner that could pass for a dead process.
TEST(FolderLockText, ACutShortFileSaysNothingCertain) {
    const std::string whole = lockOf("pc-01", 12, "345", "boot");
    ASSERT_TRUE(lock::parseLock(whole));
    for (const std::string& text :
         {std::string(), whole.substr(0, whole.find("pid=")),
          std::string("program=tifnamer\nhost=pc\npid=x\nsince=t\n"), std::string("\xef\xbb\xbf")})
        EXPECT_FALSE(lock::parseLock(text)) << text;
    // 0x3fffffff is 1073741823, far above the highest pid Linux hands out (4194304), so no running
    // process can have it and the start time comes back empty.
    EXPECT_TRUE(lock::processStart(0x3fffffff).empty());
}

// The child holds the lock while the parent tries. The two take turns through ready() and wait(),
// so the parent looks only after the lock file is written and the child releases only after the
// parent has finished looking.
TEST_F(FolderLockTest, ASecondProgramOnThisPcSeesWhoAndWorksReadOnly) {
    makeDatabase();
    support::Child holder([&](support::Child& c) {
        lock::FolderLock l(kProgram);
        if (!told(l.acquire(folder())))
            return 1;
        c.ready();
        c.wait(); // until the parent has looked
        l.release();
        return 0;
    });
    ASSERT_TRUE(holder.wait());
    const std::string before = readAll(lockFile());

    lock::FolderLock l(kProgram);
    {
        // The lock hands its box back for the window to show; it opens none itself.
        support::Answers none;
        // Called without told(), so the message stays in the returned value and no box is
        // recorded. The later blocks wrap the same calls in told(), which shows it.
        const lock::Granted granted = l.acquire(folder());
        EXPECT_FALSE(granted);
        EXPECT_TRUE(none.shown().empty());
        ASSERT_EQ(granted.messages.size(), 1u);
        const lock::Granted refused = l.allowWrite(folder(), "変換名は変更していません。");
        EXPECT_FALSE(refused);
        EXPECT_TRUE(none.shown().empty());
        ASSERT_EQ(refused.messages.size(), 1u);
        EXPECT_EQ(refused.messages[0].icon, sys::Icon::Exclamation);
    }
    {
        support::Answers answers;
        EXPECT_FALSE(told(l.acquire(folder())));
        ASSERT_EQ(answers.shown().size(), 1u);
        const sys::Question& q = answers.shown()[0];
        EXPECT_EQ(q.buttons, sys::Buttons::OK);
        // Opening a folder in use merely informs, with a single OK button; a command refused for
        // the same reason carries the exclamation icon checked above.
        EXPECT_EQ(q.icon, sys::Icon::Information);
        const auto owner = lock::parseLock(before);
        ASSERT_TRUE(owner);
        // Rebuilds the time as the box shows it: the first 16 characters of 2026-12-20 09:15:42
        // +0900 are 2026-12-20 09:15, and replacing positions 4 and 7 gives 2026/12/20 09:15.
        std::string since = owner->since.substr(0, 16);
        since[4] = since[7] = '/';
        EXPECT_NE(
            q.text.find(owner->user + " さんが PC「" + owner->host + "」の tifnamer で " + since + " から使用中です。"),
            std::string::npos)
            << q.text;
        EXPECT_NE(q.text.find("読み取り専用"), std::string::npos);
    }
    EXPECT_EQ(l.state(), lock::State::InUse);
    EXPECT_FALSE(l.writable());
    EXPECT_EQ(l.owner().pid, holder.pid());
    {
        support::Answers answers;
        EXPECT_FALSE(told(l.allowWrite(folder(), "変換名は変更していません。")));
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_NE(answers.shown()[0].text.find("読み取り専用です。"), std::string::npos);
        // The last line of the box must be the caller's own sentence on what was not done. Were
        // there no newline, rfind would give npos, and npos + 1 wraps to 0, so the whole text
        // would be compared.
        EXPECT_EQ(answers.shown()[0].text.substr(answers.shown()[0].text.rfind('\n') + 1),
                  "変換名は変更していません。");
    }
    EXPECT_EQ(readAll(lockFile()), before);
    l.release(); // not ours: stays
    EXPECT_EQ(readAll(lockFile()), before);

    // Lets the child go on to its release(). finish() then waits for its end, so the lock file is
    // already gone when it is checked and when allowWrite() tries again.
    holder.ready();
    ASSERT_EQ(holder.finish(), 0);
    EXPECT_FALSE(fs::exists(lockFile()));
    // Once the other has left, the next command takes the folder without a word.
    support::Answers none;
    // No new acquire() is needed: allowWrite() on a lock in state InUse looks at the folder again
    // and takes it if it has become free.
    EXPECT_TRUE(told(l.allowWrite(folder(), "変換名は変更していません。")));
    EXPECT_EQ(l.state(), lock::State::Held);
    EXPECT_TRUE(none.shown().empty());
}

TEST_F(FolderLockTest, AStaleLockOfThisPcIsTakenOverWithoutAWord) {
    const lock::Owner self = lock::thisProcess("tifnamer");
    // A program that crashed holding the lock: its process has ended.
    support::Child crashed([&](support::Child&) {
        auto* l = new lock::FolderLock(kProgram); // never released: the process dies holding it
        return told(l->acquire(folder())) ? 0 : 1;
    });
    // The recorded process must have ended before its lock can count as stale, so the file is read
    // after finish().
    ASSERT_EQ(crashed.finish(), 0);
    const std::string leftByCrash = readAll(lockFile());
    ASSERT_TRUE(lock::parseLock(leftByCrash));
    // Each case leaves one sign of staleness. In the first the process is gone; in the second the
    // pid is alive, being the parent's, but the start time differs; in the third pid and start
    // both match this running process, and the boot id alone tells that the record is from another
    // run of the machine.
    const struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"ended", leftByCrash},
        // The pid lives, but it is another process now: it started at another time.
        {"pid reused", lockOf(self.host, ::getppid(), "1", self.boot)},
        {"another boot", lockOf(self.host, ::getpid(), self.start, "00000000-0000-0000-0000-000000000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew in each round, since the takeover of the round before replaced the file
        // with this process's own lock.
        writeAll(lockFile(), c.text);
        lock::FolderLock l(kProgram);
        support::Answers none;
        EXPECT_TRUE(told(l.acquire(folder())));
        EXPECT_TRUE(none.shown().empty());
        const auto now = lock::parseLock(readAll(lockFile()));
        ASSERT_TRUE(now);
        EXPECT_EQ(now->pid, ::getpid());
        EXPECT_EQ(now->start, self.start);
    }
}

// Whether a process on another PC still runs cannot be checked from here, so the lock asks instead
// of taking over. A lock file cut off before its host and pid is treated the same way, with a text
// that names nobody.
TEST_F(FolderLockTest, ALockOfAnotherPcIsOfferedForTakingOver) {
    const struct Case {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"another PC", lockOf("pc-other", 4242, "77", "other"),
         "yamada さんが PC「pc-other」の tifnamer で 2026/12/20 09:15 から使用中です。"},
        {"cut short", "tifnamer の使用中の印\nprogram=tifnamer\nuser=yam", "だれが使用中かわかりません。"},
    };
    for (const Case& c : cases) {
        // Both answers are tried on each text, four rounds in all. No must leave the file byte for
        // byte as it was; Yes must put this process's pid in it.
        for (const sys::Answer answer : {sys::Answer::No, sys::Answer::Yes}) {
            SCOPED_TRACE(std::string(c.what) + (answer == sys::Answer::Yes ? ", taken over" : ", read-only"));
            writeAll(lockFile(), c.text);
            lock::FolderLock l(kProgram);
            support::Answers answers({answer});
            EXPECT_EQ(told(l.acquire(folder())), answer == sys::Answer::Yes);
            ASSERT_EQ(answers.shown().size(), 1u);
            const sys::Question& q = answers.shown()[0];
            EXPECT_EQ(q.buttons, sys::Buttons::YesNo); // No, the safe answer, is the default
            EXPECT_NE(q.text.find(c.says), std::string::npos) << q.text;
            EXPECT_NE(q.text.find("ファイル名と記録が食い違うことがあります。"), std::string::npos) << q.text;
            EXPECT_NE(q.text.find("いいえ：読み取り専用で開きます。"), std::string::npos) << q.text;
            if (answer == sys::Answer::Yes) {
                EXPECT_EQ(l.state(), lock::State::Held);
                EXPECT_EQ(lock::parseLock(readAll(lockFile()))->pid, ::getpid());
            } else {
                EXPECT_EQ(l.state(), lock::State::InUse);
                EXPECT_EQ(readAll(lockFile()), c.text);
            }
        }
    }
}

// The lock is held in memory, but the file has changed hands meanwhile. allowWrite() has to read
// the file again before each write; trusting its own state would let two PCs write to one folder.
TEST_F(FolderLockTest, ALockLostToAnotherPcIsNoticedBeforeTheNextWrite) {
    makeDatabase();
    lock::FolderLock l(kProgram);
    ASSERT_TRUE(told(l.acquire(folder())));
    const std::string theirs = lockOf("pc-other", 4242, "77", "other");
    writeAll(lockFile(), theirs); // the other PC answered yes to taking over
    support::Answers answers;
    EXPECT_FALSE(told(l.allowWrite(folder(), "ファイル名は変更していません。")));
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_NE(answers.shown()[0].text.find("の使用は引き継がれ、今は yamada さんが PC「pc-other」の tifnamer で "
                                           "2026/12/20 09:15 から使用中です。"),
              std::string::npos)
        << answers.shown()[0].text;
    // Lost, not InUse: this program did hold the folder, and the box says that its use was taken
    // over instead of merely naming the present user.
    EXPECT_EQ(l.state(), lock::State::Lost);
    EXPECT_FALSE(l.writable());
    l.release();
    EXPECT_EQ(readAll(lockFile()), theirs);
}

TEST_F(FolderLockTest, AFolderWithoutItsDatabaseIsLockedOnlyWhenCreating) {
    lock::FolderLock l(kProgram);
    support::Answers none;
    // With no database in the folder there is nothing to guard, so the command is granted and no
    // lock file appears.
    EXPECT_TRUE(told(l.allowWrite(folder(), "ファイルは削除していません。")));
    EXPECT_FALSE(fs::exists(lockFile()));
    // The last argument says that the command is about to create the database, so the lock is
    // taken before the database exists.
    EXPECT_TRUE(told(l.allowWrite(folder(), "変換データベースは作成していません。", true)));
    EXPECT_TRUE(fs::exists(lockFile()));
}

// A folder that takes no new file (a read-only disk): the window works read-only there and says
// the true cause, and the lock leaves nothing.
TEST_F(FolderLockTest, AFolderThatCannotBeWrittenIsReadOnlyForItsOwnCause) {
    support::SecondFileSystem disk(dir_ / "disk");
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    // The database has to be written before the remount, as nothing can be created on the disk
    // afterwards.
    writeAll(disk.path() / "＠ＦＤＢ.MDB", "");
    // A remount with MS_RDONLY changes just the flags of the existing mount. Unlike missing write
    // permission on the folder, a read-only mount refuses root too, so the test also holds when
    // run as root.
    ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    lock::FolderLock l(kProgram);
    support::Answers answers;
    EXPECT_FALSE(told(l.acquire(disk.path().string())));
    EXPECT_EQ(l.state(), lock::State::NotWritable);
    EXPECT_TRUE(answers.shown().empty()); // said when a command would write
    EXPECT_FALSE(told(l.allowWrite(disk.path().string(), "変換名は変更していません。")));
    ASSERT_EQ(answers.shown().size(), 1u);
    // Compared as a whole, so the box gives the folder, the cause in brackets and the caller's
    // sentence, and does not blame another user.
    EXPECT_EQ(answers.shown()[0].text, "フォルダ " + disk.path().string() +
                                           " に書き込めないため（読み取り専用のディスクのため書き込めません）、"
                                           "このウィンドウは読み取り専用です。\n変換名は変更していません。");
    EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{"＠ＦＤＢ.MDB"});
}

// Two PCs: the child is another host as far as the lock can tell (its own UTS namespace, another
// host name), on the same folder.
TEST_F(FolderLockTest, ASecondPcAsksAndTheFirstThenWritesNoMore) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a UTS namespace of the test's own needs root (unshare -u)";
    makeDatabase();
    support::Child otherPc([&](support::Child& c) {
        // After unshare the new host name is seen in the child alone and the machine keeps its
        // own. The length 7 counts the bytes of pc-zwei without the terminating zero. Each step
        // that fails returns its own number, so the parent's check of finish() shows where the
        // child stopped.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("pc-zwei", 7) != 0)
            return 2;
        sys::ScriptedAnswers boxes;
        lock::FolderLock l(kProgram);
        if (!told(l.acquire(folder())))
            return 3;
        c.ready();
        c.wait(); // the parent has taken over
        // By now the lock file names the parent, so the child must be refused, and with the box
        // about the takeover, which is checked next.
        if (told(l.allowWrite(folder(), "ファイル名は変更していません。")))
            return 4; // it would write beside the new owner
        if (boxes.shown().size() != 1 || boxes.shown()[0].text.find("引き継がれ") == std::string::npos)
            return 5;
        l.release();
        return 0;
    });
    ASSERT_TRUE(otherPc.wait());
    const std::string theirs = readAll(lockFile());
    ASSERT_EQ(lock::parseLock(theirs)->host, "pc-zwei");

    lock::FolderLock l(kProgram);
    {
        support::Answers no({sys::Answer::No});
        EXPECT_FALSE(told(l.acquire(folder())));
        EXPECT_NE(no.shown()[0].text.find("PC「pc-zwei」"), std::string::npos);
        EXPECT_EQ(readAll(lockFile()), theirs);
    }
    {
        support::Answers yes({sys::Answer::Yes});
        // After the answer No the lock is not ours, so this leaves the other PC's file in place.
        // That file is what makes the next acquire() ask again.
        l.release();
        EXPECT_TRUE(told(l.acquire(folder())));
    }
    // Comes after the takeover, so the child's allowWrite() meets the parent's lock and not its
    // own.
    otherPc.ready();
    EXPECT_EQ(otherPc.finish(), 0);
    EXPECT_EQ(lock::parseLock(readAll(lockFile()))->pid, ::getpid()); // the other left ours alone
    EXPECT_TRUE(told(l.allowWrite(folder(), "ファイル名は変更していません。")));
}

// gvfs's way with a share, played by a FUSE file system of the tests' own.
class NoReopenFolder : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef FUSE_NO_REOPEN
        GTEST_SKIP() << "built without libfuse3: the file system that refuses to reopen files is missing";
#else
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse here: cannot mount the tests' file system";
        fs::create_directory(backing_);
        fs::create_directory(mount_);
        // The file system watches this pipe: when the test ends, however, the mount goes.
        int ends[2];
        // Flags of 0 leave the read end open across exec, so the file system started below
        // inherits it under the same number. The write end is then marked close-on-exec and stays
        // with the test process; when that process ends, even by a crash, the reader sees end of
        // file.
        ASSERT_EQ(::pipe2(ends, 0), 0);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        watch_ = ends[1];
        const std::string cmd = std::string(FUSE_NO_REOPEN) + " " + backing_.string() + " " + mount_.string() +
                                " --watch=" + std::to_string(ends[0]);
        const int status = std::system(cmd.c_str());
        ::close(ends[0]);
        if (status != 0)
            GTEST_SKIP() << "cannot mount the tests' FUSE file system (" << cmd << ")";
        mounted_ = true;
#endif
    }
    // GoogleTest calls TearDown even when SetUp skipped, so each step checks whether there is
    // anything to undo. The mount has to go before dir_ is destroyed; the -z option detaches it
    // even if something still has a file open there.
    void TearDown() override {
        if (mounted_) {
            EXPECT_EQ(std::system(("fusermount3 -u -z " + mount_.string()).c_str()), 0);
        }
        if (watch_ >= 0)
            ::close(watch_);
    }
    // Must stay declared before backing_ and mount_, whose initialisers use it: members are
    // initialised in order of declaration.
    support::TempFolder dir_;
    fs::path backing_ = dir_ / "backing";
    fs::path mount_ = dir_ / "mount";
    bool mounted_ = false;
    int watch_ = -1;
};

TEST_F(NoReopenFolder, CommandOneSaysTheFolderCannotKeepTheDatabaseAndMakesNothing) {
    writeAll(mount_ / "A.tif", "scan");
    support::Answers answers;
    const tifnamer::CommandResult r = tifnamer::createConversionDatabase(mount_.string());
    EXPECT_FALSE(r.done);
    // The command hands its message back in the result, as the lock does, and opens no box itself.
    EXPECT_TRUE(answers.shown().empty());
    ASSERT_EQ(r.messages.size(), 1u);
    const std::string& text = r.messages[0].text;
    EXPECT_NE(text.find("この開き方では ＠ＦＤＢ.MDB を保存できません"), std::string::npos) << text;
    EXPECT_NE(text.find("共有フォルダをマウントしてから"), std::string::npos) << text;
    // The word searched for means permission. It must not appear, since changing permissions would
    // not help: the way the folder is opened is the cause.
    EXPECT_EQ(text.find("権限"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "変換データベースは作成していません。");
    // Looks at the backing folder, not through the mount, so a half-made database or a hidden lock
    // file would be found as it really lies on disk.
    EXPECT_EQ(namesIn(backing_), std::vector<std::string>{"A.tif"});
}

TEST_F(NoReopenFolder, TheLockSaysSoAndLeavesNothing) {
    // Writing a new file through the mount is accepted; what the file system refuses is opening it
    // for writing again.
    writeAll(mount_ / "＠ＦＤＢ.MDB", "made elsewhere");
    lock::FolderLock l(kProgram);
    support::Answers answers;
    EXPECT_FALSE(told(l.acquire(mount_.string())));
    // As on the read-only disk, acquire() records the cause without a box; the one box counted
    // below comes from allowWrite().
    EXPECT_EQ(l.state(), lock::State::CannotKeep);
    EXPECT_FALSE(told(l.allowWrite(mount_.string(), "変換名は変更していません。")));
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_NE(answers.shown()[0].text.find("この開き方では ＠ＦＤＢ.MDB を保存できません"), std::string::npos);
    EXPECT_EQ(namesIn(backing_), std::vector<std::string>{"＠ＦＤＢ.MDB"});
}

} // namespace
