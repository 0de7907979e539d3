// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// namebook's two database commands over "fildb1.mdb". Each opens the database afresh, works on the
// table "ファイル名" in one transaction and releases it at its end. They show nothing themselves:
// each returns what it did and what to say, and the window says it (viewer/messages.def).

#include "platform/message.h"
#include "viewer/messages.h"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace namebook {

inline const std::string kDatabaseFile = "fildb1.mdb";
inline const std::string kTable = "ファイル名";
inline const std::string kFieldId = "ＩＤ名";
inline const std::string kFieldChanged = "変更名";
inline const std::string kIdIndex = "ＩＤ名";
inline const std::string kTitle = sys::fill(texts::kTitle);
// The folder lock beside fildb1.mdb (workbench/folder_lock.h) and what read-only work leaves undone.
inline const std::string kLockFile = ".namebook.lock";
inline const std::string kDeleteNotRun = sys::fill(texts::kDeleteNotRun);

// What a command did and what it says, in order, for the window to show once it is over.
struct Outcome {
    // The records deleted or listed; nothing when the command could not work.
    std::optional<std::size_t> records;
    // A failure of the engine carries its own words (technical), for the log.
    std::vector<sys::Message> messages;
};

// The viewer database in a folder: the folder, "/" and "fildb1.mdb".
std::string databasePath(const std::string& folder);

// 全データ削除: deletes every record, with no question and no message after. On an empty table it
// says "データがありません。". A missing database or table, or a failure of the engine, is said
// with the file and what is missing, and nothing is deleted.
Outcome deleteAllRecords(const std::string& path);

// 全データデバック表示: writes every record to the trace in the order of the index "ＩＤ名", one
// line a record: field 0, a tab, field 1 (Null as empty text). Changes nothing and says nothing
// but the same messages as above (the index is needed as well).
Outcome debugListing(const std::string& path, std::ostream& trace);

} // namespace namebook
