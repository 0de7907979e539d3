// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// namebook's two database commands over "fildb1.mdb". Each opens the database afresh, works on the
// table "ファイル名" in one transaction and releases it at its end; the window only calls them.
// Every message goes through the question port (platform/ask.h).

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

namespace namebook {

inline const std::string kDatabaseFile = "fildb1.mdb";
inline const std::string kTable = "ファイル名";
inline const std::string kFieldId = "ＩＤ名";
inline const std::string kFieldChanged = "変更名";
inline const std::string kIdIndex = "ＩＤ名";
inline const std::string kTitle = "KYP tools (1)";
inline const std::string kNoDataText = "データがありません。";
// The folder lock beside fildb1.mdb (workbench/folder_lock.h) and what read-only work leaves undone.
inline const std::string kLockFile = ".namebook.lock";
inline const std::string kDeleteNotRun = "全データ削除は実行していません。";
inline const std::string kChangedNotChanged = "変更名は変更していません。";
inline const std::string kReadOnlyTitle = "（読み取り専用）";

// The window's question when the database is not there: OK chooses another folder.
inline std::string missingDatabaseText(const std::string& path) {
    return "データベース " + path + " がありません。\n" + kDatabaseFile +
           " のあるフォルダを選びますか？（キャンセル：表は表示しません。）";
}

// The viewer database in a folder: the folder, "/" and "fildb1.mdb".
std::string databasePath(const std::string& folder);

// 全データ削除: deletes every record, with no question and no message after. On an empty table it
// shows "データがありません。". A missing database or table, or a failure of the engine, is shown
// with the file and what is missing, and nothing is deleted. Returns the count of records
// deleted, nothing when the command could not work.
std::optional<std::size_t> deleteAllRecords(const std::string& path);

// 全データデバック表示: writes every record to the trace in the order of the index "ＩＤ名", one
// line a record: field 0, a tab, field 1 (Null as empty text). Changes nothing and shows nothing
// but the same messages as above (the index is needed as well). Returns the count of records.
std::optional<std::size_t> debugListing(const std::string& path, std::ostream& trace);

} // namespace namebook
