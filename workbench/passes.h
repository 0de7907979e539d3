// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two commands that touch the scans, as one pass over the folder's records: Command7 renames
// every recorded file to its converted name and writes title.csv from title.idx; Command5 renames
// every file back and deletes title.csv. Each is all or nothing: checked whole before the first
// rename, recorded before it (workbench/journal.h), undone if it fails part way.

#include "platform/ask.h"
#include "platform/progress.h"
#include "workbench/button_states.h"
#include "workbench/journal.h"
#include "workbench/messages.h"
#include "workbench/rename_pass.h"

#include <functional>
#include <string>
#include <vector>

namespace tifnamer {

enum class PassEnd {
    Refused, // nothing was renamed: a check failed or the user cancelled
    Done,    // every file has its new name
    Undone,  // a rename or title.csv failed part way and the renames made were undone
};

// What a pass did and what to tell; the window shows it after refreshing the file list (when end
// is not Refused).
struct PassResult {
    PassEnd end = PassEnd::Refused;
    std::vector<sys::Message> messages; // in order
    std::vector<WorkStep> steps;        // the button steps taken, in order (each also went to the StepSink)
    // When end is Done: the renames made (each record's file, from -> to), and the title list
    // that appeared ("" when none) or went, under the names the folder has them: the file list
    // follows them without listing the folder again.
    RenameRecords renamed;
    std::string titleAdded, titleRemoved;
    // Refused because the check's listing found what a pass cut short had left under hidden names
    // (its record gone), and those were offered for visible names first: the file list changed.
    bool tidied = false;
};

// Where a pass reports each button step at its moment (before the first rename, before the title
// list is written...): the window sets its buttons there, as it shows progress on the bar.
using StepSink = std::function<void(WorkStep)>;

// The progress maximum: Text5 when it holds a whole number at least the number of records, else
// the number of records, so that every value a pass sets lies within the bar.
long progressMax(const std::string& text5, long records);

// Command7 (Rename) or Command5 (RenameBack). It asks only where it needs an answer to go on:
// whether to rename without a usable title.idx. A database that cannot be used is said on opening
// it, as for every command. `ops` is the file system (tests make it fail or stop the process at a
// given rename).
PassResult runPass(PassKind kind, const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                   FileOps& ops = systemFileOps(), const StepSink& steps = {});

// Drafts of title.csv made from title.idx in this process (each one reading of title.idx), for the
// tests: the rename pass begins its draft beside its check and reads title.idx once.
std::uint64_t titleListReads();

// Shows the messages in order; once a pass has run, puts the bar back to 0 after them.
void tell(const PassResult& result, sys::ProgressSink& bar);

} // namespace tifnamer
