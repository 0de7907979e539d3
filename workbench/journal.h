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

// A table of one row, there only while a pass runs: the pass, its number of files, and its text:
// a line a file ("F", NO, name before, name after, device, inode, size, modification time), then a
// line a step in the
// order they are made ("S", the file's line number from 0, the name it gets), tab-separated.
inline const std::string kJournalTable = "名前変更記録";

enum class PassKind { Rename, RenameBack };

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
};

struct Journal {
    PassKind kind = PassKind::Rename;
    std::vector<JournalFile> files;
    std::vector<JournalStep> steps;
};

// A record that cannot be followed: lines of another shape, or a name outside the folder.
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
                  const std::vector<std::uint64_t>& inodes);
// Replaces the record (a recovery's own plan) and commits.
void writeJournal(db::Connection& database, db::Transaction& transaction, const Journal& journal);
// Drops the record and commits; the transaction goes on.
void clearJournal(db::Connection& database, db::Transaction& transaction);
// Whether the database holds a record, spoiled or not.
bool hasJournal(db::Connection& database);
// The interrupted pass recorded in the database, if any. Throws JournalError when it is spoiled.
std::optional<Journal> readJournal(db::Connection& database);

// "書き換え" or "元に戻す": how the record and the messages name a pass.
const char* passName(PassKind k);
// The hidden names the passes move a file through: ".tifnamer-<pid>-<n>.tmp".
bool isTemporaryName(std::string_view name);

} // namespace tifnamer
