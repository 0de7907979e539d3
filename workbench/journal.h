// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record of a rename pass, kept in the folder's conversion database beside "変換ＴＢ" and
// flushed to disk before the first rename, so that a pass cut short (power loss, a kill, a crash)
// can be finished or put back the next time the folder is opened.
//
// The record holds every name the pass can give a file, in the order it gives them: each file's
// name before and after, and every step of the plan, temporary names included, written before
// the first of them is made. A recovery finds each file by name, under the name it can have at
// the point where the pass stopped; the inode numbers recorded beside only confirm a match on the
// same device, since a folder copied, restored or mounted again keeps its names but not them.

#include "platform/sqlite.h"
#include "workbench/rename_pass.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tifnamer {

// A table of one row, there only while a pass runs: the pass, its number of files, its text, and
// its owner. The text: a line a file ("F", NO, name before, name after, device, inode, size,
// modification time), then a line a step in the order they are made (its kind's letter, the
// file's line number from 0, the name it gets), tab-separated.
inline const std::string kJournalTable = "名前変更記録";

enum class PassKind { Rename, RenameBack };

// What a step of the record does; its letter starts the step's line. A new kind adds a letter
// here, a case in the reader's table of line kinds, and its undoing in the recovery.
enum class StepKind : char {
    Rename = 'S', // the file leaves its name for `to`
    // The same, where the folder has neither renameat2's no-replace flag nor hard links: `to` is
    // first made as an empty placeholder (O_CREAT | O_EXCL), then the file is renamed over it. A
    // step cut short between the two leaves that empty file, which only the recovery removes.
    OverPlaceholder = 'P',
};

// The process that writes the record: the host, the process id and its start (clock ticks since
// the boot named by the boot id, from /proc), so that a second window never takes a pass still
// running for one cut short. Records written before owners were kept have none.
struct JournalOwner {
    std::string host, boot;
    std::int64_t pid = 0;
    std::uint64_t start = 0;
    bool known() const { return pid > 0; }
};

enum class OwnerState {
    Unknown, // no owner recorded, or another host's, whose processes cannot be seen from here
    Gone,    // on this host, and no longer running: the pass was cut short
    Self,    // this very process, whose passes are over when a command starts
    Alive,   // on this host and running: its pass may be under way
};
// This process as a record names it.
JournalOwner currentOwner();
OwnerState ownerState(const JournalOwner& owner);
// "ホスト pc1 のプロセス 4711" for the messages.
std::string describeOwner(const JournalOwner& owner);

struct JournalFile {
    std::int64_t no = 0;
    std::string before, after; // the pass's source and target name
    std::uint64_t device = 0, inode = 0;
    // For the files of a cycle only, whose end looks like its start by names: size and
    // modification time (ns), which a copy keeps. 0 when not recorded.
    std::uint64_t size = 0, mtime = 0;
};

struct JournalStep {
    std::size_t file; // index into Journal::files
    std::string to;   // the name the file gets; it leaves the one it had
    StepKind kind = StepKind::Rename;
};

struct Journal {
    PassKind kind = PassKind::Rename;
    JournalOwner owner; // written as currentOwner() whatever it holds
    std::vector<JournalFile> files;
    std::vector<JournalStep> steps;
};

// A record that cannot be followed: lines of another shape, a number out of range, a name outside
// the folder or of the program's own files, or two files with one name before or after.
class JournalError : public db::Error {
public:
    using db::Error::Error;
};

// Records the pass and its plan and commits it (the database's synchronous mode makes the commit
// durable). Throws std::runtime_error when a source cannot be examined, db::Error when the
// database cannot be written; nothing has been renamed then.
// `inodes` are the sources' inode numbers from the folder's listing (checkBatch gives them); a 0 is
// looked up.
void writeJournal(db::Connection& database, db::Transaction& transaction, const std::string& folder, PassKind kind,
                  const std::vector<RenameRecord>& records, const std::vector<RenameStep>& plan,
                  const std::vector<std::uint64_t>& inodes, StepKind steps = StepKind::Rename);
// Replaces the record (a recovery's own plan) and commits.
void writeJournal(db::Connection& database, db::Transaction& transaction, const Journal& journal);
// Drops the record and commits; the transaction goes on.
void clearJournal(db::Connection& database, db::Transaction& transaction);
// Whether the database holds a record, spoiled or not.
bool hasJournal(db::Connection& database);
// The interrupted pass recorded in the database, if any. Throws JournalError when it is spoiled.
std::optional<Journal> readJournal(db::Connection& database);

// Reads the record's text (the table's "内容"), as readJournal does; throws JournalError with
// `why` when it is spoiled. Apart for the fuzz target, which feeds it any text.
Journal parseJournalText(const std::string& text, PassKind kind);

// "書き換え" or "元に戻す": how the record and the messages name a pass.
const char* passName(PassKind k);

} // namespace tifnamer
