#pragma once
// Finishing or putting back a rename pass cut short, from the record it left (workbench/journal.h).

#include "workbench/journal.h"
#include "workbench/messages.h"
#include "workbench/rename_pass.h"

#include <cstddef>
#include <string>

namespace tifnamer {

enum class Recovery {
    None,       // nothing was interrupted
    Left,       // the user chose to leave it for now; nothing was changed
    Finished,   // every file has the name the pass was giving it
    RolledBack, // every file has its name from before the pass
    Partial,    // not every file could be placed; the message said what is where
    Failed,     // nothing could be done; the message said why, the record stays
};
struct RecoveryResult {
    Recovery result = Recovery::None;
    PassKind kind = PassKind::Rename;
    bool converted = false;        // the files now bear their converted names (Finished, RolledBack, Partial)
    bool recordKept = false;       // Partial: the user kept the record to try again
    std::size_t moved = 0;         // files whose name the recovery changed
    std::vector<Message> messages; // what it did, for the window to show after it
};

// When the folder's database records an interrupted pass: says so, asks whether to finish it (Yes)
// or put it back (No), or to leave it (Cancel), and does it. A spoiled record is offered for
// dropping. Only the questions are asked here; what was done comes back in `messages`.
RecoveryResult recoverInterruptedPass(const std::string& folder);

// Carries out a recovery (tests, and the question above). When not every file can be placed it
// says in the question what is where and asks whether to drop the record.
RecoveryResult recoverPass(const std::string& folder, bool finish, FileOps& ops = systemFileOps());

} // namespace tifnamer
