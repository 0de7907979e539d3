#include "viewer/commands.h"

#include "platform/ask.h"
#include "platform/database.h"
#include "platform/path.h"

#include <sys/stat.h>

namespace namebook {

namespace {

struct Texts {
    std::string notRun;  // the command did not start
    std::string stopped; // the command failed part way
};
const Texts kDeleteTexts{"全データ削除は実行していません。", "全データ削除は中止しました。データは削除していません。"};
const Texts kListingTexts{"全データデバック表示は実行していません。",
                          "全データデバック表示は中止しました。データは変更していません。"};

void warn(const std::string& text) {
    sys::warn(text, kTitle);
}

// Opens the database and the table cursor (with the index set when asked for); on a shortfall
// shows what is missing and returns nothing. Never creates the file.
std::optional<db::Database> openDatabase(const std::string& path, bool needIndex, const Texts& texts) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        warn("データベース " + path + " がありません。\n" + texts.notRun);
        return std::nullopt;
    }
    try {
        db::Database database = db::Workspace::defaultWorkspace().openDatabase(path);
        if (!database.hasTable(kTable)) {
            warn("データベース " + path + " に表「" + kTable + "」がありません。\n" + texts.notRun);
            return std::nullopt;
        }
        if (needIndex && !database.hasIndex(kTable, kIdIndex)) {
            warn("データベース " + path + " の表「" + kTable + "」にインデックス「" + kIdIndex + "」がありません。\n" +
                 texts.notRun);
            return std::nullopt;
        }
        return database;
    } catch (const db::Error& e) {
        warn("データベース " + path + " を開けません。\n（" + e.what() + "）\n" + texts.notRun);
        return std::nullopt;
    }
}

// The shared frame: with an empty table the message and nothing else; otherwise the step on
// every record from the first until EOF.
template <class Step>
void walk(db::Recordset& rs, Step step) {
    if (rs.bof()) {
        if (rs.eof())
            sys::inform(kNoDataText, kTitle);
        return;
    }
    rs.moveFirst();
    while (!rs.eof()) {
        step(rs);
        rs.moveNext();
    }
}

} // namespace

std::string databasePath(const std::string& folder) {
    return sys::joinPath(folder, kDatabaseFile);
}

std::optional<std::size_t> deleteAllRecords(const std::string& path) {
    auto database = openDatabase(path, false, kDeleteTexts);
    if (!database)
        return std::nullopt;
    try {
        db::Recordset rs = database->openRecordset(kTable, 1);
        std::size_t deleted = 0;
        walk(rs, [&](db::Recordset& r) {
            r.remove();
            ++deleted;
        });
        database->close(); // one transaction: all records go, or none
        return deleted;
    } catch (const db::Error& e) {
        warn("データベース " + path + " を処理できませんでした。\n（" + e.what() + "）\n" + kDeleteTexts.stopped);
        return std::nullopt;
    }
}

std::optional<std::size_t> debugListing(const std::string& path, std::ostream& trace) {
    auto database = openDatabase(path, true, kListingTexts);
    if (!database)
        return std::nullopt;
    try {
        db::Recordset rs = database->openRecordset(kTable, 1);
        rs.setIndex(kIdIndex);
        std::size_t listed = 0;
        walk(rs, [&](db::Recordset& r) {
            trace << r.field(0).toText() << '\t' << r.field(1).toText() << '\n';
            ++listed;
        });
        trace.flush();
        // Nothing was written: the database is released without a commit.
        return listed;
    } catch (const db::Error& e) {
        trace.flush();
        warn("データベース " + path + " を処理できませんでした。\n（" + e.what() + "）\n" + kListingTexts.stopped);
        return std::nullopt;
    }
}

} // namespace namebook
