// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-folder conversion database "＠ＦＤＢ.MDB": one record per TIFF file with its number, its
// current name and its converted name, and the commands that create, index, show and clear it.

#include "platform/sqlite.h"
#include "workbench/messages.h"
#include "workbench/name_generator.h"
#include "workbench/rename_pass.h"

#include <optional>
#include <string>
#include <vector>

namespace tifnamer {

inline const std::string kDatabaseFile = "＠ＦＤＢ.MDB";
inline const std::string kTable = "変換ＴＢ";
inline const std::string kFieldNo = "NO";
inline const std::string kFieldCurrent = "現在名";
inline const std::string kFieldConverted = "変換名";
inline const std::string kNameIndex = "現在名・昇順";
// Where the fields stand in the table, and in the grid, which shows them in the table's order.
constexpr int kNoColumn = 0;
constexpr int kCurrentColumn = 1;
constexpr int kConvertedColumn = 2;
// Whether a table's first fields are kFieldNo, kFieldCurrent and kFieldConverted, in that order.
bool hasConversionFields(const std::vector<db::Connection::Column>& fields);

std::string databasePath(const std::string& folder);

// Regular files whose name ends in ".tif" in any letter case, hidden ones left out, in ascending
// order of name without regard to case (the order of the name index).
std::vector<std::string> listTifFiles(const std::string& folder);

// The folder's database as a command holds it: the checks and the work in one transaction, which
// rolls back unless the command commits it.
struct ConversionDatabase {
    db::Connection connection;
    db::Transaction transaction;
    const std::string& path() const { return connection.path(); }
};

// What a command needs of the database before it may work on it.
struct Needs {
    bool nameIndex = true;
    bool records = true;
};
// Opens the folder's conversion database and checks its table, fields and indexes; on any
// shortfall adds to `messages` one naming the file and what is missing, and returns nothing.
// `doing` says what was not done ("変換名は変更していません。").
std::optional<ConversionDatabase> openConversionDatabase(const std::string& folder, Needs needs,
                                                         const std::string& title, const std::string& doing,
                                                         std::vector<sys::Message>& messages);

// Command1. Its "created" box is said at its moment, through the question port: the folder is
// listed once it is closed, so a scan that arrives meanwhile is recorded.
CommandResult createConversionDatabase(const std::string& folder);
CommandResult buildNameIndex(const std::string& folder);      // Command3
CommandResult clearConvertedNames(const std::string& folder); // Command9
// Command4: names every record in name order; done when names were changed.
CommandResult makeConvertedNames(const std::string& folder, const PatternTexts& pattern);

// One record as the passes read it.
struct ConversionRecord {
    std::int64_t no = 0;
    std::optional<std::string> current, converted;
};
// Every record in the order of the name index.
std::vector<ConversionRecord> readRecords(db::Connection& database);
// The same as a pass of that kind reads them (the current name before and the converted name
// after; the rename back the other way round), each name copied once from the engine's row into
// the batch's buffer.
RenameRecords readPassRecords(db::Connection& database, bool back);

} // namespace tifnamer
