// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record of a rename pass, kept in the folder's conversion database beside "変換ＴＢ" and
// flushed to disk before the first rename, so that a pass cut short (power loss, a kill, a crash)
// can be finished or put back the next time the folder is opened.
//
// The record holds what 変換ＴＢ does not: the pass's kind, each file's identity (device and inode
// number; size and modification time for the files of a cycle), and the plan's steps in the order
// they are made, temporary names included, written before the first of them is made. The files'
// names before and after are the table's, as the pass read them; the record keeps their count and
// a sum of them, so a table changed since is refused rather than followed. A recovery finds each
// file by name, under the name it can have at the point where the pass stopped; the inode numbers
// only confirm a match on the same device, since a folder copied, restored or mounted again keeps
// its names but not them. Records written before (every name in the record) are still read.

#include "platform/sqlite.h"
#include "workbench/rename_pass.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tifnamer {

// A table there only while a pass runs, of rows in order (rowid), each: the pass, its number of
// files, a part of its text, and its owner. The text is tab-separated lines, none split between
// rows. The table's form, a row for a few thousand files:
//   T  files  device  sum                 first: the names are 変換ＴＢ's; sum = tableSum() in hex
//   I  inode  delta  delta ...            the files' inode numbers in order, each after the first
//                                         as its difference from the one before
//   M  file  size  mtime                  a file of a cycle: size and modification time (ns)
//   s  first  count / p  first  count     steps: the files first .. first + count - 1 whose names
//                                         before and after differ, each to its name after, in order
//                                         ('s' a rename, 'p' over a placeholder)
//   S  file  name / P  file  name         a step to any other name (a temporary one)
// The earlier form, every name in the record: "F", NO, name before, name after, device, inode,
// size, modification time; then S and P lines (file = the F line's number from 0). And the first
// form: NO, before, after, device, inode, each file renamed directly.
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
    // The files' names are 変換ＴＢ's (the table's form), whose names summed to namesSum when the
    // pass read them; else the record holds them (the earlier form, and records made by hand).
    bool namesInTable = false;
    std::uint64_t namesSum = 0;
};

// The sum that ties a record to the names of 変換ＴＢ as the pass read them (NO, name before, name
// after, in order): FNV-1a of 64 bits, the same on every machine.
std::uint64_t tableSum(const RenameRecords& records);

// The table's records as the pass of a kind reads them (before -> after), in the pass's order.
using TableNames = std::function<RenameRecords(PassKind)>;

// A record that cannot be followed: lines of another shape, a number out of range, a name outside
// the folder or of the program's own files, two files with one name before or after, or a
// 変換ＴＢ whose names are no longer the ones the pass read.
class JournalError : public db::Error {
public:
    using db::Error::Error;
};

// Records the pass and its plan in the table's form and commits it (the database's synchronous
// mode makes the commit durable): rows of a few thousand files, a tick between them, one commit.
// Throws std::runtime_error when a source cannot be examined, db::Error when the database cannot
// be written; nothing has been renamed then. `inodes` are the sources' inode numbers from the
// folder's listing (checkBatch gives them); a 0 is looked up.
void writeJournal(db::Connection& database, db::Transaction& transaction, const std::string& folder, PassKind kind,
                  const RenameRecords& records, const RenamePlan& plan, const std::vector<std::uint64_t>& inodes,
                  StepKind steps = StepKind::Rename);
// Replaces the record (a recovery's own plan) and commits, in the form it was read in.
void writeJournal(db::Connection& database, db::Transaction& transaction, const Journal& journal);
// Drops the record and commits; the transaction goes on.
void clearJournal(db::Connection& database, db::Transaction& transaction);
// Whether the database holds a record, spoiled or not.
bool hasJournal(db::Connection& database);
// The interrupted pass recorded in the database, if any. Throws JournalError when it is spoiled.
// `table` gives 変換ＴＢ's names for a record of the table's form (without it, such a record is
// refused); its failures (db::Error) pass through.
std::optional<Journal> readJournal(db::Connection& database, const TableNames& table = {});

// Reads the record's text (the rows' "内容" one after the other), as readJournal does, with the
// table's records for the table's form; throws JournalError with `why` when it is spoiled. Apart
// for the fuzz target, which feeds it any text.
Journal parseJournalText(const std::string& text, PassKind kind, const RenameRecords* table = nullptr);

// "書き換え" or "元に戻す": how the record and the messages name a pass.
const char* passName(PassKind k);

} // namespace tifnamer
