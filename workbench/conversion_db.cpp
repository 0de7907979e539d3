// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/conversion_db.h"

#include "platform/ask.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/progress.h"
#include "workbench/folder_lock.h"
#include "workbench/journal.h"
#include "workbench/messages.h"
#include "workbench/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

bool endsWithTif(std::string_view name) {
    return name.size() >= 4 && sys::sameFolded(name.substr(name.size() - 4), ".tif");
}

// In the name index's order (NOCASE), so that "NO" follows it; exact bytes break ties. Each name's
// first 16 bytes, folded, are packed into two numbers (a name holds no NUL, so the zeros after a
// shorter name put it first), and the sort compares those, reading the names themselves only
// where two agree that far: a million names sort without a string made or a cache miss a compare.
void sortNoCase(std::vector<std::string>& names) {
    struct Key {
        std::uint64_t high, low;
        std::uint32_t name;
    };
    std::vector<Key> keys(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k % 4096 == 4095)
            sys::keepAlive(); // a million names take a while, here as in the sort
        const std::string& n = names[k];
        std::uint64_t part[2] = {0, 0};
        for (std::size_t i = 0; i < 16; ++i)
            part[i / 8] = part[i / 8] << 8 | (i < n.size() ? static_cast<unsigned char>(sys::foldAscii(n[i])) : 0u);
        keys[k] = {part[0], part[1], static_cast<std::uint32_t>(k)};
    }
    auto rest = [&names](const Key& x, const Key& y) {
        const std::string_view a = names[x.name], b = names[y.name];
        for (std::size_t i = 16; i < a.size() && i < b.size(); ++i)
            if (const char fa = sys::foldAscii(a[i]), fb = sys::foldAscii(b[i]); fa != fb)
                return static_cast<unsigned char>(fa) < static_cast<unsigned char>(fb);
        if (a.size() != b.size() && (a.size() > 16 || b.size() > 16))
            return a.size() < b.size();
        return a < b;
    };
    std::size_t compared = 0;
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
        if (++compared % 65536 == 0)
            sys::keepAlive(); // a million names take a while
        if (x.high != y.high)
            return x.high < y.high;
        if (x.low != y.low)
            return x.low < y.low;
        return rest(x, y);
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const Key& k : keys) {
        if (sorted.size() % 4096 == 4095)
            sys::keepAlive(); // a cache miss a name
        sorted.push_back(std::move(names[k.name]));
    }
    names.swap(sorted);
}

sys::Message warning(std::string text, const std::string& title, std::string technical = {}) {
    return {std::move(text), sys::Icon::Exclamation, title, std::move(technical)};
}

sys::Message engineFailure(const std::string& path, const db::Error& e, const std::string& title,
                           const std::string& doing) {
    return warning(
        sys::fill(texts::kDatabaseFailed, {{"database", path}, {"cause", sys::exceptionText(e)}, {"notDone", doing}}),
        title, e.technical());
}

// A message of the database's checks: `text` names the file and says what is missing.
sys::Message shortfall(const sys::Text& text, const std::string& path, const std::string& title,
                       const std::string& doing) {
    return warning(sys::fill(text, {{"database", path}, {"notDone", doing}}), title);
}

} // namespace

std::string databasePath(const std::string& folder) {
    return sys::joinPath(folder, kDatabaseFile);
}

bool hasConversionFields(const std::vector<db::Connection::Column>& fields) {
    return fields.size() > std::size_t{kConvertedColumn} && fields[kNoColumn].name == kFieldNo &&
           fields[kCurrentColumn].name == kFieldCurrent && fields[kConvertedColumn].name == kFieldConverted;
}

std::vector<std::string> listTifFiles(const std::string& folder) {
    std::vector<std::string> names;
    sys::FolderReader dir(folder);
    while (const dirent* e = dir.next()) {
        const std::string_view name = e->d_name;
        if (name[0] == '.' || !endsWithTif(name))
            continue;
        // The listing's own type spares a stat per file; only a file system that does not give
        // it is asked about each name.
        const sys::EntryKind kind = sys::kindOfType(e->d_type);
        if (kind == sys::EntryKind::File ||
            (kind == sys::EntryKind::Unknown && sys::kindAt(dir.fd(), e->d_name) == sys::EntryKind::File))
            names.emplace_back(name);
        if (names.size() % 4096 == 4095)
            sys::keepAlive(); // a million names take a while
    }
    if (dir.error() != 0)
        throw std::runtime_error(sys::fill(
            texts::kFolderCannotRead, {{"folder", folder}, {"cause", sys::errnoText(dir.error(), sys::Access::Read)}}));
    sortNoCase(names);
    return names;
}

std::optional<ConversionDatabase> openConversionDatabase(const std::string& folder, Needs needs,
                                                         const std::string& title, const std::string& doing,
                                                         std::vector<sys::Message>& messages) {
    const std::string path = databasePath(folder);
    auto refuse = [&](const sys::Text& text) -> std::optional<ConversionDatabase> {
        messages.push_back(shortfall(text, path, title, doing));
        return std::nullopt;
    };
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return refuse(texts::kDatabaseMissing);
    try {
        db::Connection connection = db::Connection::open(path);
        db::Transaction transaction(connection);
        if (!connection.hasTable(kTable))
            return refuse(texts::kNoTable);
        if (!hasConversionFields(connection.columns(kTable)))
            return refuse(texts::kWrongFields);
        if (hasJournal(connection))
            return refuse(texts::kInterruptedRecord);
        if (needs.nameIndex && !connection.hasIndex(kTable, kNameIndex))
            return refuse(texts::kNoNameIndex);
        if (needs.records && !db::Statement(connection, "SELECT 1 FROM " + db::quoted(kTable) + " LIMIT 1").step())
            return refuse(texts::kNoRecords);
        return ConversionDatabase{std::move(connection), std::move(transaction)};
    } catch (const db::Error& e) {
        messages.push_back(engineFailure(path, e, title, doing));
        return std::nullopt;
    }
}

namespace {

// The table and its indexes as Command1 makes them. The size limits stand in the file, so other
// SQLite tools keep them too; the primary index is on "NO", whatever its name says.
// A name field: kNameSize characters at most.
std::string nameField(const std::string& name) {
    const std::string size = std::to_string(kNameSize);
    return "\"" + name + "\" TEXT(" + size + ") CHECK (length(\"" + name + "\") <= " + size + ")";
}
const std::string kSchema = "CREATE TABLE \"変換ＴＢ\" (\"NO\" INTEGER NOT NULL, " + nameField(kFieldCurrent) + ", " +
                            nameField(kFieldConverted) +
                            ");"
                            "CREATE UNIQUE INDEX \"現在名\" ON \"変換ＴＢ\" (\"NO\")";
// Command3's index; Jet compared keys without case, NOCASE keeps that.
const std::string kNameIndexSql = "CREATE INDEX \"現在名・昇順\" ON \"変換ＴＢ\" (\"現在名\" COLLATE NOCASE)";

// Refused, never cut: the message names the text, the field and its size.
void checkSize(const db::Statement& st, const std::string& text, const db::Connection::Column& field) {
    const std::size_t n = db::characterCount(text);
    if (field.size > 0 && n > static_cast<std::size_t>(field.size))
        st.fail(sys::fill(texts::kTooLongForField, {{"text", text},
                                                    {"count", std::to_string(n)},
                                                    {"field", field.name},
                                                    {"size", std::to_string(field.size)}}),
                field.name + ": text of " + std::to_string(n) + " characters is longer than the field (" +
                    std::to_string(field.size) + ")");
}

} // namespace

namespace {

// Why the listed names cannot be recorded, or "" when every one can.
std::string unrecordableNames(const std::vector<std::string>& names, const std::string& notDone) {
    std::vector<std::string> notUtf8, tooLong;
    for (const auto& n : names) {
        if ((&n - names.data()) % 4096 == 4095)
            sys::keepAlive(); // a million names take a while
        if (!isUtf8(n))
            notUtf8.push_back(n); // shown with U+FFFD where the bytes are not UTF-8
        else if (db::characterCount(n) > kNameSize)
            tooLong.push_back(
                sys::fill(texts::kNameWithLength, {{"name", n}, {"count", std::to_string(db::characterCount(n))}}));
    }
    if (notUtf8.empty() && tooLong.empty())
        return {};
    std::string text;
    if (!notUtf8.empty())
        text = namesNotUtf8(firstItems(notUtf8));
    if (!tooLong.empty())
        text += (text.empty() ? "" : "\n") +
                sys::fill(texts::kNamesTooLong, {{"limit", std::to_string(kNameSize)}, {"list", firstItems(tooLong)}});
    return text + "\n" + notDone;
}

} // namespace

CommandResult createConversionDatabase(const std::string& folder) {
    const std::string path = databasePath(folder);
    const std::string notDone = sys::fill(texts::kDatabaseNotCreated);
    CommandResult result;
    auto refuse = [&](std::string text, std::string technical = {}) {
        result.messages.push_back(warning(std::move(text), kTitle1, std::move(technical)));
        return result;
    };
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return refuse(sys::fill(texts::kDatabaseExists, {{"database", path}, {"notDone", notDone}}));
    // A folder opened through gvfs takes a new file but cannot open it again for writing: SQLite
    // would make the database and then find it read-only.
    bool reopening = false;
    if (lock::probeKeepsDatabase(folder, &reopening) != 0 && reopening)
        return refuse(cannotKeepDatabaseText(folder, kDatabaseFile) + "\n" + notDone);

    // Only a file this command made itself is removed; an existing one was refused above.
    bool created = false;
    std::string refusal;
    try {
        db::Connection database = db::Connection::create(path);
        created = true;
        db::Transaction transaction(database);
        database.exec(kSchema);
        // Said at its moment, not handed back: the folder is listed once the box is closed, so a
        // scan that arrives while it is open is recorded.
        sys::inform(sys::fill(texts::kCreated), kTitle1);
        std::vector<std::string> names;
        try {
            names = listTifFiles(folder);
            refusal = unrecordableNames(names, notDone);
        } catch (const db::Error&) {
            throw;
        } catch (const std::exception& e) {
            refusal = sys::exceptionText(e) + "\n" + notDone;
        }
        if (refusal.empty()) {
            // One statement numbers the names from 0 and records them: a statement a name cost its own
            // begin and end a million times.
            const auto count = static_cast<std::int64_t>(names.size());
            auto listed = std::make_unique<db::TextFunction>(
                database, "tifnamer_listed_name", [&names, count](std::int64_t i) -> std::optional<std::string_view> {
                    if (i < 0 || i >= count)
                        return std::nullopt;
                    return names[static_cast<std::size_t>(i)];
                });
            db::Statement insert(database,
                                 "WITH RECURSIVE n(i) AS (SELECT 0 WHERE ?1 > 0 UNION ALL SELECT i + 1 FROM n "
                                 "WHERE i + 1 < ?1) INSERT INTO \"変換ＴＢ\" (\"NO\", \"現在名\") "
                                 "SELECT i, tifnamer_listed_name(i) FROM n",
                                 kTable);
            insert.bind(1, count);
            // The records, a commit of seconds at a million, then what it leaves to free (the
            // connection's pages, a million names), beside the window's ticks.
            sys::keptAlive([&] {
                insert.run();
                transaction.commit();
                { const db::Statement finalized(std::move(insert)); }
                listed.reset();
                { const db::Connection closed(std::move(database)); }
                std::vector<std::string>().swap(names);
            });
            result.done = true;
            return result;
        }
    } catch (const db::Error& e) {
        if (created)
            ::unlink(path.c_str());
        result.messages.push_back(engineFailure(path, e, kTitle1, notDone));
        return result;
    }
    // The database is closed by now; the half-made file goes before the message says so.
    ::unlink(path.c_str());
    return refuse(refusal);
}

CommandResult buildNameIndex(const std::string& folder) {
    const std::string notDone = sys::fill(texts::kIndexNotCreated);
    CommandResult result;
    auto database =
        openConversionDatabase(folder, {.nameIndex = false, .records = false}, kTitle1, notDone, result.messages);
    if (!database)
        return result;
    try {
        if (database->connection.hasIndex(kTable, kNameIndex)) {
            result.messages.push_back(shortfall(texts::kIndexExists, database->path(), kTitle1, notDone));
            return result;
        }
        // One statement of seconds at a million records: the window paints meanwhile.
        sys::keptAlive([&database] {
            database->connection.exec(kNameIndexSql);
            database->transaction.commit();
        });
        result.done = true;
    } catch (const db::Error& e) {
        result.messages.push_back(engineFailure(databasePath(folder), e, kTitle1, notDone));
    }
    return result;
}

CommandResult clearConvertedNames(const std::string& folder) {
    const std::string notDone = sys::fill(texts::kNamesNotCleared);
    CommandResult result;
    auto database =
        openConversionDatabase(folder, {.nameIndex = true, .records = false}, kTitle1, notDone, result.messages);
    if (!database)
        return result;
    try {
        sys::keptAlive([&database] {
            db::Statement(database->connection, "UPDATE \"変換ＴＢ\" SET \"変換名\" = ' '", kTable).run();
            database->transaction.commit();
        });
        result.done = true;
    } catch (const db::Error& e) {
        result.messages.push_back(engineFailure(databasePath(folder), e, kTitle1, notDone));
    }
    return result;
}

namespace {

struct Placed {
    std::int64_t rowid;
    std::size_t place; // in name order
};

// The name of each record by its rowid. The table is walked in rowid order, so the next record is
// looked at first and a search is only for a table walked otherwise.
class NamesByRowid {
public:
    NamesByRowid(std::vector<Placed> places, const std::vector<std::string>& names)
        : places_(std::move(places)), names_(names) {
        auto byRowid = [](const Placed& a, const Placed& b) { return a.rowid < b.rowid; };
        if (!std::is_sorted(places_.begin(), places_.end(), byRowid))
            std::sort(places_.begin(), places_.end(), byRowid);
    }
    std::optional<std::string_view> operator()(std::int64_t rowid) const {
        if (next_ + 1 < places_.size() && places_[next_ + 1].rowid == rowid)
            ++next_;
        else if (next_ >= places_.size() || places_[next_].rowid != rowid) {
            const auto at = std::lower_bound(places_.begin(), places_.end(), rowid,
                                             [](const Placed& p, std::int64_t r) { return p.rowid < r; });
            if (at == places_.end() || at->rowid != rowid)
                return std::nullopt;
            next_ = static_cast<std::size_t>(at - places_.begin());
        }
        const std::string& name = names_[places_[next_].place];
        return name;
    }

private:
    std::vector<Placed> places_;
    const std::vector<std::string>& names_;
    mutable std::size_t next_ = 0;
};

} // namespace

CommandResult makeConvertedNames(const std::string& folder, const PatternTexts& pattern) {
    const std::string notDone = sys::fill(texts::kNamesNotChanged);
    CommandResult result;
    auto database = openConversionDatabase(folder, {}, kTitle2, notDone, result.messages);
    if (!database)
        return result;
    try {
        db::Connection& c = database->connection;
        // The records in name order, read in one statement: each one's rowid and its place.
        std::vector<Placed> places;
        {
            db::Statement st(c, "SELECT rowid FROM \"変換ＴＢ\" " + c.orderOfIndex(kTable, kNameIndex), kTable);
            while (st.step()) {
                places.push_back({*st.integer(0), places.size()});
                if (places.size() % 4096 == 0)
                    sys::keepAlive();
            }
        }
        GeneratedNames generated;
        try {
            generated = generateNames(pattern, places.size());
        } catch (const PatternError& e) {
            result.messages.push_back(warning(e.what(), kTitle2));
            return result;
        }
        // One statement walks the table in its own order and gives each record the name of its place:
        // a statement a record cost a seek and the statement's own work a million times. Records past
        // an overflow keep what they had.
        places.resize(std::min(places.size(), generated.names.size()));
        const NamesByRowid byRowid(std::move(places), generated.names);
        const db::TextFunction named(c, "tifnamer_converted_name", std::cref(byRowid));
        db::Statement update(c,
                             "UPDATE \"変換ＴＢ\" SET \"変換名\" = tifnamer_converted_name(rowid) "
                             "WHERE tifnamer_converted_name(rowid) IS NOT NULL",
                             kTable);
        const db::Connection::Column field = c.columns(kTable)[kConvertedColumn];
        for (const std::string& name : generated.names)
            checkSize(update, name, field);
        sys::keptAlive([&] {
            if (update.run() != static_cast<std::int64_t>(generated.names.size()))
                update.fail(sys::fill(texts::kRecordGone), "the current record no longer exists");
            database->transaction.commit();
        });
        result.done = true;
        result.named = generated.names.size();
        // The names made before the overflow are kept, as the run always did.
        if (generated.overflowText)
            result.messages.push_back({*generated.overflowText, sys::Icon::Information, kTitle2, {}});
    } catch (const db::Error& e) {
        result.messages.push_back(engineFailure(databasePath(folder), e, kTitle2, notDone));
    }
    return result;
}

namespace {
// Every record as the name index orders it: the order the passes and the title list follow.
db::Statement recordsInNameOrder(db::Connection& database) {
    return db::Statement(
        database,
        "SELECT \"NO\", \"現在名\", \"変換名\" FROM \"変換ＴＢ\" " + database.orderOfIndex(kTable, kNameIndex), kTable);
}
} // namespace

std::vector<ConversionRecord> readRecords(db::Connection& database) {
    db::Statement st = recordsInNameOrder(database);
    std::vector<ConversionRecord> out;
    while (st.step()) {
        out.push_back({st.integer(0).value_or(-1), st.optionalText(1), st.optionalText(2)});
        if (out.size() % 4096 == 0)
            sys::keepAlive(); // a million records take a second
    }
    return out;
}

RenameRecords readPassRecords(db::Connection& database, bool back) {
    RenameRecords out;
    {
        // Command1 numbers the rows from 1, so the last rowid is about the count, found at once;
        // a table edited elsewhere only grows as it is read.
        db::Statement last(database, "SELECT max(rowid) FROM \"変換ＴＢ\"", kTable);
        if (last.step()) {
            // Names of kNameSize ASCII letters, each with its NUL; longer ones make the buffer grow.
            const auto rows =
                static_cast<std::size_t>(std::clamp<std::int64_t>(last.integer(0).value_or(0), 0, 1 << 24));
            out.reserve(rows, rows * 2 * (kNameSize + 1));
        }
    }
    db::Statement st = recordsInNameOrder(database);
    auto name = [&st](int col) {
        return st.isNull(col) ? std::nullopt : std::optional<std::string_view>(st.textView(col));
    };
    while (st.step()) {
        out.add(st.integer(0).value_or(-1), name(back ? 2 : 1), name(back ? 1 : 2));
        if (out.size() % 4096 == 0)
            sys::keepAlive(); // a million records take a second
    }
    return out;
}

} // namespace tifnamer
