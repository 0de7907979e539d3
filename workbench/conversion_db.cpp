#include "workbench/conversion_db.h"

#include "platform/ask.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "workbench/pass_journal.h"
#include "workbench/utf8.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// In the name index's order (NOCASE), so that "NO" follows it; exact bytes break ties.
bool lessNoCase(const std::string& a, const std::string& b) {
    const int c = sys::compareFolded(a, b);
    return c != 0 ? c < 0 : a < b;
}

std::string listOf(const std::vector<std::string>& lines, size_t most = 5) {
    std::string s;
    for (size_t i = 0; i < lines.size() && i < most; ++i)
        s += "\n  " + lines[i];
    if (lines.size() > most)
        s += "\n  ほか " + std::to_string(lines.size() - most) + " 件";
    return s;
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
    std::sort(names.begin(), names.end(), lessNoCase);
    return names;
}

std::optional<db::Database> openConversionDatabase(const std::string& folder, Needs needs, const std::string& title,
                                                   const std::string& doing) {
    const std::string path = databasePath(folder);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        sys::warn("変換データベース " + path + " がありません。\n" + doing, title);
        return std::nullopt;
    }
    try {
        db::Database database = db::Workspace::defaultWorkspace().openDatabase(path);
        if (!database.hasTable(kTable)) {
            sys::warn("変換データベース " + path + " に表「" + kTable + "」がありません。\n" + doing, title);
            return std::nullopt;
        }
        const db::TableDef def = database.tableDef(kTable);
        const auto& f = def.fields();
        const bool fieldsOk = f.size() >= 3 && f[0].name == kFieldNo && f[1].name == kFieldCurrent &&
                              f[2].name == kFieldConverted;
        if (!fieldsOk) {
            sys::warn("変換データベース " + path + " の表「" + kTable + "」のフィールドが「" + kFieldNo + "」「" +
                          kFieldCurrent + "」「" + kFieldConverted + "」ではありません。\n" + doing,
                      title);
            return std::nullopt;
        }
        if (hasJournal(database)) {
            sys::warn("変換データベース " + path +
                          " に途中で終わった名前変更の記録があります。もう一度操作すると、最後まで実行するか元に戻すか"
                          "を確認します。\n" +
                          doing,
                      title);
            return std::nullopt;
        }
        if (needs.nameIndex && !database.hasIndex(kTable, kNameIndex)) {
            sys::warn("変換データベース " + path + " にインデックス「" + kNameIndex +
                          "」がありません。先に「データベース・インデックス作成」を実行してください。\n" + doing,
                      title);
            return std::nullopt;
        }
        // A query, not a cursor: a cursor would first read the order of every record.
        if (needs.records && database.query("SELECT 1 FROM \"" + kTable + "\" LIMIT 1").empty()) {
            sys::warn("変換データベース " + path + " の表「" + kTable + "」にレコードがありません。\n" + doing, title);
            return std::nullopt;
        }
        return database;
    } catch (const db::Error& e) {
        engineFailure(path, e, title, doing);
        return std::nullopt;
    }
}

bool createConversionDatabase(const std::string& folder) {
    const std::string path = databasePath(folder);
    const std::string notDone = "変換データベースは作成していません。";
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        sys::warn("変換データベース " + path + " は既にあります。既存のファイルには手を触れていません。\n" + notDone,
                  kTitle1);
        return false;
    }
    std::vector<std::string> names;
    try {
        names = listTifFiles(folder);
    } catch (const std::exception& e) {
        sys::warn(sys::exceptionText(e) + "\n" + notDone, kTitle1);
        return false;
    }
    std::vector<std::string> refused;
    for (const auto& n : names) {
        if (!isUtf8(n))
            refused.push_back(n + "（文字コードが読めません）");
        else if (db::characterCount(n) > static_cast<size_t>(kNameSize))
            refused.push_back(n + "（" + std::to_string(db::characterCount(n)) + " 文字）");
    }
    if (!refused.empty()) {
        sys::warn("次のファイルは名前が " + std::to_string(kNameSize) + " 文字を超えるため記録できません。" +
                      listOf(refused) + "\n" + notDone,
                  kTitle1);
        return false;
    }

    bool created = false;
    try {
        db::Database database = db::Workspace::defaultWorkspace().createDatabase(path, kLocale);
        created = true;
        db::TableDef table(kTable);
        table.appendField(table.createField(kFieldNo, db::dbLong));
        table.appendField(table.createField(kFieldCurrent, db::dbText, kNameSize));
        table.appendField(table.createField(kFieldConverted, db::dbText, kNameSize));
        db::IndexDef primary = table.createIndex(kPrimaryIndex);
        primary.primary = true;
        primary.unique = true;
        primary.fields.push_back(kFieldNo);
        table.appendIndex(primary);
        database.appendTableDef(table);

        db::Recordset rs = database.openRecordset(kTable);
        if (rs.bof() && rs.eof())
            sys::inform("新規データベース作成です。正常に実行できます。", kTitle1);
        std::int64_t counter = 0;
        for (const auto& n : names) {
            rs.addNew();
            rs.setField(0, counter);
            ++counter;
            rs.setField(1, n);
            rs.update();
        }
        database.close();
        return true;
    } catch (const db::Error& e) {
        // Only a file this command made itself is removed; an existing one was refused above.
        if (created)
            ::unlink(path.c_str());
        engineFailure(path, e, kTitle1, notDone);
        return false;
    }
}

bool buildNameIndex(const std::string& folder) {
    const std::string notDone = "インデックスは作成していません。";
    auto database = openConversionDatabase(folder, {.nameIndex = false, .records = false}, kTitle1, notDone);
    if (!database)
        return false;
    try {
        if (database->hasIndex(kTable, kNameIndex)) {
            sys::warn("変換データベース " + database->path() + " には既にインデックス「" + kNameIndex +
                          "」があります。\n" + notDone,
                      kTitle1);
            return false;
        }
        db::TableDef table = database->tableDef(kTable);
        db::IndexDef index = table.createIndex(kNameIndex);
        index.fields.push_back(kFieldCurrent);
        database->appendIndex(kTable, index);
        database->close();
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
        db::Recordset rs = database->openRecordset(kTable);
        rs.setIndex(kNameIndex);
        while (!rs.eof()) {
            rs.edit();
            rs.setField(2, " ");
            rs.update();
            rs.moveNext();
        }
        database->close();
        return true;
    } catch (const db::Error& e) {
        engineFailure(databasePath(folder), e, kTitle1, notDone);
        return false;
    }
}

namespace {

bool sameIdentifier(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string quotedIdentifier(const std::string& name) {
    std::string q = "\"";
    for (char c : name)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// A column as a cursor's field reads it: whole reals are numbers, other reals their text.
db::Value columnValue(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return db::Value(static_cast<std::int64_t>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(s, i);
        if (std::floor(d) == d && std::fabs(d) < 9.2e18)
            return db::Value(static_cast<std::int64_t>(d));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return db::Value(std::string(buf));
    }
    default: {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return db::Value(std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
    }
    }
}

ConversionRecord recordOf(const db::Value& no, const db::Value& cur, const db::Value& conv) {
    ConversionRecord r;
    r.no = no.isInt() ? no.toInt() : -1;
    if (!cur.isNull())
        r.current = cur.toText();
    if (!conv.isNull())
        r.converted = conv.toText();
    return r;
}

// The order the name index walks (its keys, text without case, then rowid) as an ORDER BY, or
// nothing when the index or the three fields are not as Command3 makes them.
std::optional<std::string> nameOrder(const db::TableDef& def) {
    const auto& fields = def.fields();
    const db::IndexDef* index = nullptr;
    for (const auto& ix : def.indexes())
        if (sameIdentifier(ix.name, kNameIndex))
            index = &ix;
    if (!index || index->fields.empty() || fields.size() < 3)
        return std::nullopt;
    std::string order;
    for (const std::string& key : index->fields) {
        const auto f = std::find_if(fields.begin(), fields.end(), [&](auto& d) { return sameIdentifier(d.name, key); });
        if (f == fields.end())
            return std::nullopt;
        order += quotedIdentifier(f->name) + (f->type == db::dbText ? " COLLATE NOCASE, " : ", ");
    }
    return order + "rowid";
}

// A statement on the database's own connection, within its transaction; failures are db::Error.
class Statement {
public:
    Statement(db::Database& database, const std::string& sql, std::string op = "Fields")
        : h_(database.handle()), path_(database.path()), op_(std::move(op)) {
        if (!h_)
            throw db::Error("データベースが閉じられています", op_ + ": the database " + path_ + " is closed");
        if (sqlite3_prepare_v2(h_, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK)
            fail();
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return st_; }
    sqlite3* handle() const { return h_; }
    // true for a row, false when done.
    bool step() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    void reset() { sqlite3_reset(st_); }
    // Without `text`, the engine's last error in words.
    [[noreturn]] void fail(const std::string& text = {}, const std::string& technical = {}) const {
        const int code = text.empty() ? sqlite3_extended_errcode(h_) : 0;
        throw db::Error(text.empty() ? sys::sqliteText(code, sqlite3_system_errno(h_)) : text,
                        op_ + ": " + kTable + ": " + (technical.empty() ? std::string(sqlite3_errmsg(h_)) : technical) +
                            " in " + path_,
                        code);
    }

private:
    sqlite3* h_;
    std::string path_, op_;
    sqlite3_stmt* st_ = nullptr;
};

std::vector<ConversionRecord> readRecordsByCursor(db::Database& database) {
    std::vector<ConversionRecord> out;
    db::Recordset rs = database.openRecordset(kTable);
    out.reserve(static_cast<size_t>(rs.recordCount()));
    rs.setIndex(kNameIndex);
    while (!rs.eof()) {
        out.push_back(recordOf(rs.field(0), rs.field(1), rs.field(2)));
        rs.moveNext();
    }
    return out;
}

} // namespace

std::optional<std::size_t> makeConvertedNames(const std::string& folder, const PatternTexts& pattern) {
    const std::string notDone = "変換名は変更していません。";
    auto database = openConversionDatabase(folder, {}, kTitle2, notDone);
    if (!database)
        return std::nullopt;
    try {
        const db::TableDef def = database->tableDef(kTable);
        const auto order = nameOrder(def);
        if (!order) {
            // Not as Command3 makes it: the cursor says what is wrong.
            db::Recordset rs = database->openRecordset(kTable);
            rs.setIndex(kNameIndex);
            throw db::Error("インデックス「" + kNameIndex + "」はこのプログラムでは使えない形式です",
                            "Index: " + kTable + ": the index \"" + kNameIndex + "\" cannot be walked in " +
                                database->path());
        }
        // The records in name order, read in one statement, then each given its name by rowid:
        // a cursor would read the table's order twice and every record before writing it.
        std::vector<std::int64_t> rowids;
        {
            Statement st(*database, "SELECT rowid FROM " + quotedIdentifier(kTable) + " ORDER BY " + *order);
            while (st.step())
                rowids.push_back(sqlite3_column_int64(st.get(), 0));
        }
        GeneratedNames generated;
        try {
            generated = generateNames(pattern, rowids.size());
        } catch (const PatternError& e) {
            sys::warn(e.what(), kTitle2);
            return std::nullopt;
        }
        const db::FieldDef& field = def.fields()[2];
        Statement update(*database,
                         "UPDATE " + quotedIdentifier(kTable) + " SET " + quotedIdentifier(field.name) +
                             " = ?1 WHERE rowid = ?2",
                         "Update");
        if (sqlite3_get_autocommit(update.handle()))
            update.fail("データベースの処理が前のエラーで打ち切られました",
                        "the transaction was ended by the engine after an earlier error");
        for (std::size_t i = 0; i < generated.names.size() && i < rowids.size(); ++i) {
            const std::string& name = generated.names[i];
            // Refused, never cut, as a cursor's Update does.
            if (field.size > 0 && db::characterCount(name) > static_cast<std::size_t>(field.size))
                update.fail("「" + name + "」は " + std::to_string(db::characterCount(name)) + " 文字で、フィールド「" +
                                field.name + "」に入りません（" + std::to_string(field.size) + " 文字まで）",
                            field.name + ": text of " + std::to_string(db::characterCount(name)) +
                                " characters is longer than the field (" + std::to_string(field.size) + ")");
            update.reset();
            sqlite3_bind_text(update.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(update.get(), 2, rowids[i]);
            update.step();
            if (sqlite3_changes(update.handle()) == 0)
                update.fail("レコードが他のプログラムで削除されています", "the current record no longer exists");
        }
        database->close();
        // The names made before the overflow are kept, as the run always did.
        if (generated.overflowText)
            sys::inform(*generated.overflowText, kTitle2);
        return generated.names.size();
    } catch (const db::Error& e) {
        engineFailure(databasePath(folder), e, kTitle2, notDone);
        return std::nullopt;
    }
}

std::vector<ConversionRecord> readRecords(db::Database& database) {
    // One statement in the order the name index walks, as a cursor would give the records: the
    // cursor looks every record up on its own, five times the cost.
    const db::TableDef def = database.tableDef(kTable);
    const auto order = nameOrder(def);
    if (!order)
        return readRecordsByCursor(database); // it says what is wrong
    const auto& fields = def.fields();
    Statement st(database, "SELECT " + quotedIdentifier(fields[0].name) + ", " + quotedIdentifier(fields[1].name) +
                               ", " + quotedIdentifier(fields[2].name) + " FROM " + quotedIdentifier(kTable) +
                               " ORDER BY " + *order);
    std::vector<ConversionRecord> out;
    while (st.step())
        out.push_back(recordOf(columnValue(st.get(), 0), columnValue(st.get(), 1), columnValue(st.get(), 2)));
    return out;
}

} // namespace tifnamer
