// SPDX-License-Identifier: GPL-3.0-or-later
// Two PCs on one Samba share for real: two smbnetfs mounts of one share (each with its own lock
// table, as two PCs have), the second PC a child in its own UTS namespace with another host name.
// SQLite's byte-range locks do not reach from one mount to the other; the lock file made with
// O_EXCL does, through the server.

#include "support/answers.h"
#include "support/child_process.h"
#include "support/lock_boxes.h"
#include "support/real_mounts.h"
#include "support/snapshot.h"
#include "workbench/conversion_db.h"
#include "workbench/folder_lock.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sched.h>
#include <unistd.h>

namespace {

using support::told;

namespace fs = std::filesystem;

const lock::Program kProgram{"tifnamer", ".tifnamer.lock", "＠ＦＤＢ.MDB", "KYP tools (2)"};

std::optional<lock::Owner> ownerOnServer(const fs::path& serverFolder) {
    return lock::parseLock(support::readFile(serverFolder / ".tifnamer.lock"));
}

TEST(FolderLockOnAShare, TheSecondPcWorksReadOnlyTakesOverWhenToldAndTheFirstThenWritesNoMore) {
    support::SambaShare share;
    if (!share.skipReason().empty())
        GTEST_SKIP() << share.skipReason();
    const fs::path pc1 = share.mount(), pc2 = share.mount();
    std::ofstream(pc1 / "A.tif") << "scan a";
    std::ofstream(pc1 / "B.tif") << "scan b";

    // PC 1 makes the database and has the folder.
    lock::FolderLock first(kProgram);
    ASSERT_TRUE(told(first.allowWrite(pc1.string(), "変換データベースは作成していません。", true)));
    {
        support::Answers script; // 新規データベース作成です。
        ASSERT_TRUE(tifnamer::createConversionDatabase(pc1.string()).done);
        ASSERT_TRUE(tifnamer::buildNameIndex(pc1.string()).done);
    }
    ASSERT_EQ(ownerOnServer(share.serverFolder())->pid, ::getpid());

    support::Child secondPc([&](support::Child& c) {
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("pc-zwei", 7) != 0)
            return 2;
        lock::FolderLock second(kProgram);
        {
            sys::ScriptedAnswers no({sys::Answer::No});
            if (told(second.acquire(pc2.string())) || no.shown().size() != 1 ||
                no.shown()[0].buttons != sys::Buttons::YesNo)
                return 3;
            // Read-only there: the command that writes says why and the share is left as it was.
            const support::Snapshot before = support::snapshot(share.serverFolder());
            if (told(second.allowWrite(pc2.string(), "変換名は変更していません。")) ||
                !tifnamer::listTifFiles(pc2.string()).size() || support::snapshot(share.serverFolder()) != before)
                return 4;
        }
        c.ready();
        c.wait(); // PC 1's clerk has gone home without closing tifnamer
        sys::ScriptedAnswers yes({sys::Answer::Yes});
        if (!told(second.acquire(pc2.string())))
            return 5;
        if (!told(second.allowWrite(pc2.string(), "変換名は変更していません。")) ||
            !tifnamer::makeConvertedNames(pc2.string(), {"AA", "0", "5", "3", "8"}).done)
            return 6;
        c.ready();
        c.wait();
        second.release();
        return 0;
    });
    ASSERT_TRUE(secondPc.wait());
    EXPECT_EQ(ownerOnServer(share.serverFolder())->pid, ::getpid()); // PC 1 still has it

    secondPc.ready();
    ASSERT_TRUE(secondPc.wait());
    EXPECT_EQ(ownerOnServer(share.serverFolder())->host, "pc-zwei");
    // PC 1 notices before its next write, and writes nothing.
    {
        support::Answers script;
        const support::Snapshot before = support::snapshot(share.serverFolder());
        EXPECT_FALSE(told(first.allowWrite(pc1.string(), "変換名は変更していません。")));
        ASSERT_EQ(script.shown().size(), 1u);
        EXPECT_NE(script.shown()[0].text.find("の使用は引き継がれ、今は"), std::string::npos);
        EXPECT_NE(script.shown()[0].text.find("PC「pc-zwei」"), std::string::npos);
        EXPECT_TRUE(support::snapshot(share.serverFolder()) == before);
    }
    first.release(); // not its own any more: it stays
    EXPECT_EQ(ownerOnServer(share.serverFolder())->host, "pc-zwei");
    secondPc.ready();
    EXPECT_EQ(secondPc.finish(), 0);
    EXPECT_FALSE(fs::exists(share.serverFolder() / ".tifnamer.lock"));
}

} // namespace
