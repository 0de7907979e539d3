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
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

bool endsWithTif(std::string_view name) {
    return name.size() >= 4 && sys::sameFolded(name.substr(name.size() - 4), ".tif");
}

// In the name index's order (NOCASE), so that "NO" follows it; exact bytes break ties. Each name
// is folded once into a key "folded\0name", whose plain byte order is that order (a name holds no
// NUL, so the shorter folded name comes first), and the keys are sorted as bytes.
void sortNoCase(std::vector<std::string>& names) {
    for (std::string& name : names) {
        const std::size_t n = name.size();
        name.reserve(2 * n + 1);
        name.insert(0, 1, '\0');
        name.insert(0, name, 1, n);
        for (std::size_t i = 0; i < n; ++i)
            name[i] = sys::foldAscii(name[i]);
    }
    std::size_t compared = 0;
    std::sort(names.begin(), names.end(), [&compared](const std::string& x, const std::string& y) {
        if (++compared % 65536 == 0)
            sys::keepAlive(); // a million names take a while
        return x < y;
    });
    for (std::string& key : names)
        key.erase(0, key.size() / 2 + 1);
}

void engineFailure(const std::string& path, const std::exception& e, const std::string& title,
                   const std::string& doing) {
    sys::warn("変換データベース " + path + " を処理できませんでした。\n（" + sys::exceptionText(e) + "）\n" + doing,
              title);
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
    }
    if (dir.error() != 0)
        throw std::runtime_error("フォルダ " + folder + " を読めません（" +
                                 sys::errnoText(dir.error(), sys::Access::Read) + "）。");
    sortNoCase(names);
    return names;
}

std::optional<ConversionDatabase> openConversionDatabase(const std::string& folder, Needs needs,
                                                         const std::string& title, const std::string& doing) {
    const std::string path = databasePath(folder);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        sys::warn("変換データベース " + path + " がありません。\n" + doing, title);
        return std::nullopt;
    }
    try {
        db::Connection connection = db::Connection::open(path);
        db::Transaction transaction(connection);
        if (!connection.hasTable(kTable)) {
            sys::warn("変換データベース " + path + " に表「" + kTable + "」がありません。\n" + doing, title);
            return std::nullopt;
        }
        if (!hasConversionFields(connection.columns(kTable))) {
            sys::warn("変換データベース " + path + " の表「" + kTable + "」のフィールドが「" + kFieldNo + "」「" +
                          kFieldCurrent + "」「" + kFieldConverted + "」ではありません。\n" + doing,
                      title);
            return std::nullopt;
        }
        if (hasJournal(connection)) {
            sys::warn("変換データベース " + path +
                          " に途中で終わった名前変更の記録があります。もう一度操作すると、最後まで実行するか元に戻すか"
                          "を確認します。\n" +
                          doing,
                      title);
            return std::nullopt;
        }
        if (needs.nameIndex && !connection.hasIndex(kTable, kNameIndex)) {
            sys::warn("変換データベース " + path + " にインデックス「" + kNameIndex +
                          "」がありません。先に「データベース・インデックス作成」を実行してください。\n" + doing,
                      title);
            return std::nullopt;
        }
        if (needs.records && !db::Statement(connection, "SELECT 1 FROM " + db::quoted(kTable) + " LIMIT 1").step()) {
            sys::warn("変換データベース " + path + " の表「" + kTable + "」にレコードがありません。\n" + doing, title);
            return std::nullopt;
        }
        return ConversionDatabase{std::move(connection), std::move(transaction)};
    } catch (const db::Error& e) {
        engineFailure(path, e, title, doing);
        return std::nullopt;
    }
}

namespace {

// The table and its indexes as Command1 makes them. The size limits stand in the file, so other
// SQLite tools keep them too; the primary index is on "NO", whatever its name says.
const std::string kSchema = "CREATE TABLE \"変換ＴＢ\" (\"NO\" INTEGER NOT NULL, "
                            "\"現在名\" TEXT(12) CHECK (length(\"現在名\") <= 12), "
                            "\"変換名\" TEXT(12) CHECK (length(\"変換名\") <= 12));"
                            "CREATE UNIQUE INDEX \"現在名\" ON \"変換ＴＢ\" (\"NO\")";
// Command3's index; Jet compared keys without case, NOCASE keeps that.
const std::string kNameIndexSql = "CREATE INDEX \"現在名・昇順\" ON \"変換ＴＢ\" (\"現在名\" COLLATE NOCASE)";

// Refused, never cut: the message names the text, the field and its size.
void checkSize(const db::Statement& st, const std::string& text, const db::Connection::Column& field) {
    const std::size_t n = db::characterCount(text);
    if (field.size > 0 && n > static_cast<std::size_t>(field.size))
        st.fail("「" + text + "」は " + std::to_string(n) + " 文字で、フィールド「" + field.name + "」に入りません（" +
                    std::to_string(field.size) + " 文字まで）",
                field.name + ": text of " + std::to_string(n) + " characters is longer than the field (" +
                    std::to_string(field.size) + ")");
}

} // namespace

namespace {

// Why the listed names cannot be recorded, or "" when every one can.
std::string unrecordableNames(const std::vector<std::string>& names, const std::string& notDone) {
    std::vector<std::string> notUtf8, tooLong;
    for (const auto& n : names) {
        if (!isUtf8(n))
            notUtf8.push_back(n); // shown with U+FFFD where the bytes are not UTF-8
        else if (db::characterCount(n) > kNameSize)
            tooLong.push_back(n + "（" + std::to_string(db::characterCount(n)) + " 文字）");
    }
    if (notUtf8.empty() && tooLong.empty())
        return {};
    std::string text;
    if (!notUtf8.empty())
        text = namesNotUtf8(firstItems(notUtf8));
    if (!tooLong.empty())
        text += (text.empty() ? "" : "\n") + std::string("次のファイルは名前が ") + std::to_string(kNameSize) +
                " 文字を超えるため記録できません。" + firstItems(tooLong);
    return text + "\n" + notDone;
}

} // namespace

bool createConversionDatabase(const std::string& folder) {
    const std::string path = databasePath(folder);
    const std::string notDone = "変換データベースは作成していません。";
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        sys::warn("変換データベース " + path + " は既にあります。既存のファイルには手を触れていません。\n" + notDone,
                  kTitle1);
        return false;
    }
    // A folder opened through gvfs takes a new file but cannot open it again for writing: SQLite
    // would make the database and then find it read-only.
    bool reopening = false;
    if (lock::probeKeepsDatabase(folder, &reopening) != 0 && reopening) {
        sys::warn(cannotKeepDatabaseText(folder, kDatabaseFile) + "\n" + notDone, kTitle1);
        return false;
    }

    // Only a file this command made itself is removed; an existing one was refused above.
    bool created = false;
    std::string refusal;
    try {
        db::Connection database = db::Connection::create(path);
        created = true;
        db::Transaction transaction(database);
        database.exec(kSchema);
        sys::inform("新規データベース作成です。正常に実行できます。", kTitle1);
        // Listed once the message is closed: a scan that arrives while it is open is recorded.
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
            db::Statement insert(database, "INSERT INTO \"変換ＴＢ\" (\"NO\", \"現在名\") VALUES (?1, ?2)", kTable);
            std::int64_t counter = 0;
            for (const auto& n : names) {
                insert.bind(1, counter++).bind(2, n).run();
                if (counter % 4096 == 0)
                    sys::keepAlive();
            }
            sys::keptAlive([&transaction] { transaction.commit(); }); // a commit of seconds at a million
            return true;
        }
    } catch (const db::Error& e) {
        if (created)
            ::unlink(path.c_str());
        engineFailure(path, e, kTitle1, notDone);
        return false;
    }
    // The database is closed by now; the half-made file goes before the message says so.
    ::unlink(path.c_str());
    sys::warn(refusal, kTitle1);
    return false;
}

bool buildNameIndex(const std::string& folder) {
    const std::string notDone = "インデックスは作成していません。";
    auto database = openConversionDatabase(folder, {.nameIndex = false, .records = false}, kTitle1, notDone);
    if (!database)
        return false;
    try {
        if (database->connection.hasIndex(kTable, kNameIndex)) {
            sys::warn("変換データベース " + database->path() + " には既にインデックス「" + kNameIndex +
                          "」があります。\n" + notDone,
                      kTitle1);
            return false;
        }
        // One statement of seconds at a million records: the window paints meanwhile.
        sys::keptAlive([&database] {
            database->connection.exec(kNameIndexSql);
            database->transaction.commit();
        });
        return true;
    } catch (const db::Error& e) {
        engineFailure(databasePath(folder), e, kTitle1, notDone);
        return false;
    }
}

bool clearConvertedNames(const std::string& folder) {
    const std::string notDone = "変換名は消去していません。";
    auto database = openConversionDatabase(folder, {.nameIndex = true, .records = false}, kTitle1, notDone);
    if (!database)
        return false;
    try {
        sys::keptAlive([&database] {
            db::Statement(database->connection, "UPDATE \"変換ＴＢ\" SET \"変換名\" = ' '", kTable).run();
            database->transaction.commit();
        });
        return true;
    } catch (const db::Error& e) {
        engineFailure(databasePath(folder), e, kTitle1, notDone);
        return false;
    }
}

std::optional<std::size_t> makeConvertedNames(const std::string& folder, const PatternTexts& pattern) {
    const std::string notDone = "変換名は変更していません。";
    auto database = openConversionDatabase(folder, {}, kTitle2, notDone);
    if (!database)
        return std::nullopt;
    try {
        db::Connection& c = database->connection;
        // The records in name order, read in one statement, then each given its name by rowid.
        std::vector<std::int64_t> rowids;
        {
            db::Statement st(c, "SELECT rowid FROM \"変換ＴＢ\" " + c.orderOfIndex(kTable, kNameIndex), kTable);
            while (st.step()) {
                rowids.push_back(*st.integer(0));
                if (rowids.size() % 4096 == 0)
                    sys::keepAlive();
            }
        }
        GeneratedNames generated;
        try {
            generated = generateNames(pattern, rowids.size());
        } catch (const PatternError& e) {
            sys::warn(e.what(), kTitle2);
            return std::nullopt;
        }
        const db::Connection::Column field = c.columns(kTable)[kConvertedColumn];
        db::Statement update(c, "UPDATE \"変換ＴＢ\" SET \"変換名\" = ?1 WHERE rowid = ?2", kTable);
        for (std::size_t i = 0; i < generated.names.size() && i < rowids.size(); ++i) {
            const std::string& name = generated.names[i];
            checkSize(update, name, field);
            if (update.bind(1, name).bind(2, rowids[i]).run() == 0)
                update.fail("レコードが他のプログラムで削除されています", "the current record no longer exists");
            if (i % 4096 == 4095)
                sys::keepAlive();
        }
        sys::keptAlive([&database] { database->transaction.commit(); });
        // The names made before the overflow are kept, as the run always did.
        if (generated.overflowText)
            sys::inform(*generated.overflowText, kTitle2);
        return generated.names.size();
    } catch (const db::Error& e) {
        engineFailure(databasePath(folder), e, kTitle2, notDone);
        return std::nullopt;
    }
}

std::vector<ConversionRecord> readRecords(db::Connection& database) {
    db::Statement st(
        database,
        "SELECT \"NO\", \"現在名\", \"変換名\" FROM \"変換ＴＢ\" " + database.orderOfIndex(kTable, kNameIndex), kTable);
    std::vector<ConversionRecord> out;
    while (st.step()) {
        out.push_back({st.integer(0).value_or(-1), st.optionalText(1), st.optionalText(2)});
        if (out.size() % 4096 == 0)
            sys::keepAlive(); // a million records take a second
    }
    return out;
}

} // namespace tifnamer
