#pragma once
// The two commands that touch the scans: Command7 (rename every recorded file to its converted
// name, then write title.csv from title.idx) and Command5 (rename every file back, delete
// title.csv). Each is all or nothing: checked whole before the first rename, undone if it fails.

#include "platform/progress.h"
#include "workbench/rename_pass.h"
#include "workbench/title_list.h"

#include <functional>
#include <string>

namespace tifnamer {

enum class PassEnd {
    Refused, // nothing was renamed: a check failed or the user cancelled
    Done,    // every file has its new name
    Undone,  // a rename or title.csv failed part way and the renames made were undone
};

struct CommandHooks {
    std::function<void()> starting; // the batch passed its checks; the first rename follows
    std::function<void()> renamed;  // every file has its new name; before the closing message
};

// The progress maximum: Text5 when it holds a whole number at least the number of records, else
// the number of records, so that every value a pass sets lies within the bar.
long progressMax(const std::string& text5, long records);

// `ops` is the file system (tests make it fail or stop the process at a given rename).
PassEnd renameToConverted(const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                          const CommandHooks& hooks = {}, FileOps& ops = systemFileOps());
PassEnd renameBack(const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                   const CommandHooks& hooks = {}, FileOps& ops = systemFileOps());

// Writes title.csv from title.idx with each key looked up among the pairs (current name,
// converted name) without regard to case. Throws as rewriteTitleList does.
TitleRewriteResult writeTitleCsv(const std::string& folder,
                                 const std::vector<std::pair<std::string, std::string>>& currentToConverted,
                                 sys::ProgressSink* bar);

} // namespace tifnamer
