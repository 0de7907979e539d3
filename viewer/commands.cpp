// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/commands.h"

#include "platform/path.h"
#include "platform/sqlite.h"

#include <sys/stat.h>

namespace namebook {

namespace {

struct Texts {
    const sys::Text& notRun;  // the command did not start
    const sys::Text& stopped; // the command failed part way
};
const Texts kDeleteTexts{texts::kDeleteNotRun, texts::kDeleteStopped};
const Texts kListingTexts{texts::kListingNotRun, texts::kListingStopped};

sys::Message warning(std::string text, std::string technical = {}) {
    return {std::move(text), sys::Icon::Exclamation, kTitle, std::move(technical)};
}

sys::Message noData() {
    return {sys::fill(texts::kNoData), sys::Icon::Information, kTitle, {}};
}

// A failure of the engine: what the box says in the program's words, and the engine's own for the log.
sys::Message engineFailure(const sys::Text& text, const std::string& path, const db::Error& e,
                           const sys::Text& notDone) {
    return warning(sys::fill(text, {{"path", path}, {"cause", e.what()}, {"notDone", sys::fill(notDone)}}),
                   db::technicalText(e));
}

// Opens the database and its transaction and checks the table (and the index when asked for); on a
// shortfall says what is missing and returns nothing. Never creates the file.
struct Opened {
    db::Connection connection;
    db::Transaction transaction;
};
std::optional<Opened> openDatabase(const std::string& path, bool needIndex, const Texts& says, Outcome& outcome) {
    const std::string notRun = sys::fill(says.notRun);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        outcome.messages.push_back(warning(sys::fill(texts::kDatabaseMissing, {{"path", path}, {"notDone", notRun}})));
        return std::nullopt;
    }
    try {
        db::Connection database = db::Connection::open(path);
        db::Transaction transaction(database);
        if (!database.hasTable(kTable)) {
            outcome.messages.push_back(
                warning(sys::fill(texts::kTableMissing, {{"path", path}, {"table", kTable}, {"notDone", notRun}})));
            return std::nullopt;
        }
        if (needIndex && !database.hasIndex(kTable, kIdIndex)) {
            outcome.messages.push_back(warning(sys::fill(texts::kIndexMissing, {{"path", path}, {"notDone", notRun}})));
            return std::nullopt;
        }
        return Opened{std::move(database), std::move(transaction)};
    } catch (const db::Error& e) {
        outcome.messages.push_back(engineFailure(texts::kCannotOpen, path, e, says.notRun));
        return std::nullopt;
    }
}

} // namespace

std::string databasePath(const std::string& folder) {
    return sys::joinPath(folder, kDatabaseFile);
}

Outcome deleteAllRecords(const std::string& path) {
    Outcome outcome;
    auto database = openDatabase(path, false, kDeleteTexts, outcome);
    if (!database)
        return outcome;
    try {
        db::Connection& c = database->connection;
        if (!db::Statement(c, "SELECT 1 FROM \"ファイル名\" LIMIT 1", kTable).step()) {
            outcome.messages.push_back(noData()); // and the file is left as it was, not even written
            outcome.records = 0;
            return outcome;
        }
        const auto deleted = static_cast<std::size_t>(db::Statement(c, "DELETE FROM \"ファイル名\"", kTable).run());
        database->transaction.commit(); // all records go, or none
        outcome.records = deleted;
    } catch (const db::Error& e) {
        outcome.messages.push_back(engineFailure(texts::kFailed, path, e, kDeleteTexts.stopped));
    }
    return outcome;
}

Outcome debugListing(const std::string& path, std::ostream& trace) {
    Outcome outcome;
    auto database = openDatabase(path, true, kListingTexts, outcome);
    if (!database)
        return outcome;
    try {
        db::Connection& c = database->connection;
        db::Statement st(c, "SELECT * FROM \"ファイル名\" " + c.orderOfIndex(kTable, kIdIndex), kTable);
        std::size_t listed = 0;
        while (st.step()) {
            trace << st.text(0) << '\t' << st.text(1) << '\n';
            ++listed;
        }
        if (listed == 0)
            outcome.messages.push_back(noData());
        trace.flush();
        // Nothing was written: the transaction is rolled back.
        outcome.records = listed;
    } catch (const db::Error& e) {
        trace.flush();
        outcome.messages.push_back(engineFailure(texts::kFailed, path, e, kListingTexts.stopped));
    }
    return outcome;
}

} // namespace namebook
