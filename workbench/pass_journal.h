#pragma once
// The journal of a rename pass, kept in the folder's conversion database beside "変換ＴＢ" and
// flushed to disk before the first rename, so that a pass cut short (power loss, a kill, a crash)
// can be finished or rolled back the next time the folder is opened.
//
// Each file of the pass is recorded with its identity on disk (device and inode number, as the
// folder's listing gives them), which a rename keeps. After an interruption the journal need not know how far the pass
// came: every file is found again by its identity, whatever name (current, converted or temporary)
// it has by then, so the record need not follow the pass rename by rename: a count written after
// each rename could never be in step with it anyway, and would cost a flush of the database each.

#include "platform/database.h"
#include "workbench/rename_pass.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tifnamer {

// A table of one row, there only while a pass runs: the pass, its number of files, and a line a
// file (NO, name before, name after, device, inode, tab-separated).
inline const std::string kJournalTable = "名前変更記録";

enum class PassKind { Rename, RenameBack };

struct JournalEntry {
    std::int64_t no = 0;
    std::string from, to;
    std::uint64_t device = 0, inode = 0;
};

struct Journal {
    PassKind kind = PassKind::Rename;
    std::vector<JournalEntry> entries;
};

// Records the pass and commits it (the database's synchronous mode makes the commit durable).
// Throws std::runtime_error when a source cannot be examined, db::Error when the database cannot
// be written; nothing has been renamed then.
// `inodes` are the sources' inode numbers from the folder's listing (checkBatch gives them); a 0 is
// looked up.
void writeJournal(db::Database& database, const std::string& folder, PassKind kind,
                  const std::vector<RenameRecord>& records, const std::vector<std::uint64_t>& inodes);
void clearJournal(db::Database& database);
// The interrupted pass recorded in the database, if any.
std::optional<Journal> readJournal(db::Database& database);

enum class Recovery {
    None,       // nothing was interrupted
    Left,       // the user chose to leave it for now; nothing was changed
    Finished,   // every file has the name the pass was giving it
    RolledBack, // every file has its name from before the pass
    Failed,     // it could not be done; the message said what is where, the journal stays
};
struct RecoveryResult {
    Recovery result = Recovery::None;
    PassKind kind = PassKind::Rename;
};

// When the folder's database records an interrupted pass: says so, asks whether to finish it (Yes)
// or roll it back (No), or to leave it (Cancel), and does it. Shows the messages.
RecoveryResult recoverInterruptedPass(const std::string& folder);

// Carries out a recovery without asking (tests, and the question above).
RecoveryResult recoverPass(const std::string& folder, bool finish, FileOps& ops = systemFileOps());

} // namespace tifnamer
