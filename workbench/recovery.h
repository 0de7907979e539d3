// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finishing or putting back a rename pass cut short, from the record it left (workbench/journal.h),
// in stages that each can be tried alone: read the record, locate its files in the folder, plan
// their renames (through the pass's own planner), carry them out, and report.

#include "platform/listing.h"
#include "workbench/journal.h"
#include "workbench/messages.h"
#include "workbench/rename_pass.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace tifnamer {

enum class Recovery {
    None,       // nothing was interrupted
    Left,       // the user chose to leave it for now; nothing was changed
    Finished,   // every file has the name the pass was giving it
    RolledBack, // every file has its name from before the pass
    Partial,    // not every file could be placed; the message said what is where
    Failed,     // nothing could be done; the message said why, the record stays
    Busy,       // the pass is still running in another window; nothing was changed
    Tidied,     // no record, but hidden names of a pass were brought back to visible ones
};
struct RecoveryResult {
    Recovery result = Recovery::None;
    PassKind kind = PassKind::Rename;
    bool converted = false;             // the files now bear their converted names (Finished, RolledBack, Partial)
    bool recordKept = false;            // Partial: the user kept the record to try again
    std::size_t moved = 0;              // files whose name the recovery changed
    std::vector<sys::Message> messages; // what it did, for the window to show after it
};

// When the folder's database records an interrupted pass: says so, asks whether to finish it (Yes)
// or put it back (No), or to leave it (Cancel), and does it. A spoiled record is offered for
// dropping; a pass whose files all have their new names already is offered for closing; a record
// whose owner still runs on this host is left alone. Without a record, files left under the
// passes' hidden names are offered for visible names, when `leftovers` (that look lists the folder,
// unless `listing` is a listing of it already; a pass looks in its own listing instead). Only the
// questions are asked here; what was done comes back in `messages`.
RecoveryResult recoverInterruptedPass(const std::string& folder, bool leftovers = true,
                                      const sys::FolderListing* listing = nullptr);

// Carries out a recovery (tests, and the question above). When not every file can be placed it
// says in the question what is where and asks whether to drop the record.
RecoveryResult recoverPass(const std::string& folder, bool finish, FileOps& ops = systemFileOps());

// The record of a pass cut short, as readJournal reads it, with 変換ＴＢ's names (which the
// record of the table's form leaves to the table). Throws JournalError when it is spoiled.
std::optional<Journal> readRecordedPass(db::Connection& database);

// Whether the folder's database holds the record of a pass cut short, spoiled or not; false when
// there is no database or it cannot be read. The window keeps the grid from 変換ＴＢ meanwhile.
bool passRecordStands(const std::string& folder);

// ---- The stages ---------------------------------------------------------------------------------

constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);

// The title list rewrite's unfinished file: ".title.csv." and ten letters or digits.
bool isPartialTitleCsv(std::string_view name);

// The folder as a recovery finds it, and where each file of the record is in it.
struct Placement {
    std::size_t cut = 0;          // steps of the record that were made
    std::vector<std::string> now; // per file: its name now; "" when not found
    std::string extraLink;        // the second name of a link-then-unlink cut short (or a copy of it)
    std::size_t extraLinkFile = kNoFile;
    std::string placeholder;                 // the empty placeholder of a step cut short before its rename over it
    std::unordered_set<std::string> present; // every name of the folder
    std::vector<std::string> partialCsv;     // unfinished title.csv files
};

// Lists the folder and finds each file of the record by its names, at the point where the pass
// stopped; what the record says of its identity (device and inode, size and time) raises a
// match's score and never rules one out, since an editor saving a scan again gives it a new
// inode. Throws std::runtime_error (Japanese) when the folder cannot be read.
Placement locate(int dir, const Journal& j);

// The renames that give each found file the name `finish` asks for.
struct RecoveryPlan {
    std::vector<JournalStep> steps; // in order; recorded before the first is made
    std::vector<std::string> why;   // per file: why it cannot have its name; "" when it can
};
// Planned by the pass's own planner (planBatch), over the files found; a hidden file that cannot
// go home gets a visible name. `folderIgnoresCase` (the probe's): names fold as that folder folds
// them, as in the pass, so a change of case alone is no file in the way. Throws std::runtime_error
// (Japanese) when the folder cannot be examined, std::logic_error when the placement has two files
// under one name.
RecoveryPlan planRecovery(const std::string& folder, int dir, const Journal& j, const Placement& p, bool finish,
                          bool folderIgnoresCase = false);

// What the passes leave in a folder with no record to name it: scans under hidden temporary
// names, and unfinished title.csv files. Throws std::runtime_error when the folder cannot be read.
struct Leftovers {
    std::vector<std::string> hidden, partialCsv; // sorted
    bool empty() const { return hidden.empty() && partialCsv.empty(); }
};
Leftovers findLeftovers(int dir);
// The leftovers among names a listing gave.
Leftovers leftoversAmong(const std::vector<std::string>& names);
// Offers the files under hidden names for visible ones and removes unfinished title.csv files, as
// recoverInterruptedPass does: None when there are none, Tidied, Left (the user declined) or Failed.
RecoveryResult offerLeftovers(const std::string& folder, const Leftovers& found);

} // namespace tifnamer
