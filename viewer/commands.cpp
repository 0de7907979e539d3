// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/commands.h"

#include "platform/ask.h"
#include "platform/path.h"
#include "platform/sqlite.h"

#include <sys/stat.h>

namespace namebook {

namespace {

struct Texts {
    std::string notRun;  // the command did not start
    std::string stopped; // the command failed part way
};
const Texts kDeleteTexts{kDeleteNotRun, "全データ削除は中止しました。データは削除していません。"};
const Texts kListingTexts{"全データデバック表示は実行していません。",
                          "全データデバック表示は中止しました。データは変更していません。"};

void warn(const std::string& text) {
    sys::warn(text, kTitle);
}

// Opens the database and its transaction and checks the table (and the index when asked for); on a
// shortfall shows what is missing and returns nothing. Never creates the file.
struct Opened {
    db::Connection connection;
    db::Transaction transaction;
};
std::optional<Opened> openDatabase(const std::string& path, bool needIndex, const Texts& texts) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        warn("データベース " + path + " がありません。\n" + texts.notRun);
        return std::nullopt;
    }
    try {
        db::Connection database = db::Connection::open(path);
        db::Transaction transaction(database);
        if (!database.hasTable(kTable)) {
            warn("データベース " + path + " に表「" + kTable + "」がありません。\n" + texts.notRun);
            return std::nullopt;
        }
        if (needIndex && !database.hasIndex(kTable, kIdIndex)) {
            warn("データベース " + path + " の表「" + kTable + "」にインデックス「" + kIdIndex + "」がありません。\n" +
                 texts.notRun);
            return std::nullopt;
        }
        return Opened{std::move(database), std::move(transaction)};
    } catch (const db::Error& e) {
        warn("データベース " + path + " を開けません。\n（" + e.what() + "）\n" + texts.notRun);
        return std::nullopt;
    }
}

void noData() {
    sys::inform(kNoDataText, kTitle);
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
        db::Connection& c = database->connection;
        if (!db::Statement(c, "SELECT 1 FROM \"ファイル名\" LIMIT 1", kTable).step()) {
            noData(); // and the file is left as it was, not even written
            return 0;
        }
        const auto deleted = static_cast<std::size_t>(db::Statement(c, "DELETE FROM \"ファイル名\"", kTable).run());
        database->transaction.commit(); // all records go, or none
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
        db::Connection& c = database->connection;
        db::Statement st(c, "SELECT * FROM \"ファイル名\" " + c.orderOfIndex(kTable, kIdIndex), kTable);
        std::size_t listed = 0;
        while (st.step()) {
            trace << st.text(0) << '\t' << st.text(1) << '\n';
            ++listed;
        }
        if (listed == 0)
            noData();
        trace.flush();
        // Nothing was written: the transaction is rolled back.
        return listed;
    } catch (const db::Error& e) {
        trace.flush();
        warn("データベース " + path + " を処理できませんでした。\n（" + e.what() + "）\n" + kListingTexts.stopped);
        return std::nullopt;
    }
}

} // namespace namebook
