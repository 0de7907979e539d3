#include "workbench/conversion_db.h"

#include "platform/toolkit.h"
#include "workbench/pass_journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

constexpr int kWarn = ui::vbOKOnly | ui::vbExclamation;

bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0))
            return false;
        for (int k = 1; k <= n; ++k)
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n + 1;
    }
    return true;
}

bool endsWithTif(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".tif") == 0;
}

// NOCASE folds ASCII letters only; so does this, so that "NO" follows the name index.
bool lessNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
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
    ui::msgBox("変換データベース " + path + " を処理できませんでした。\n（" + e.what() + "）\n" + doing, kWarn, title);
}

} // namespace

std::string databasePath(const std::string& folder) { return ui::joinPath(folder, kDatabaseFile); }

std::vector<std::string> listTifFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d)
        throw std::runtime_error("フォルダ " + folder + " を読めません（" + std::strerror(errno) + "）。");
    const int fd = dirfd(d);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !endsWithTif(name))
            continue;
        // The listing's own type spares a stat per file; only a file system that does not give
        // it is asked about each name.
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            regular = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), lessNoCase);
    return names;
}

std::optional<db::Database> openConversionDatabase(const std::string& folder, Needs needs, const std::string& title,
                                                   const std::string& doing) {
    const std::string path = databasePath(folder);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        ui::msgBox("変換データベース " + path + " がありません。\n" + doing, kWarn, title);
        return std::nullopt;
    }
    try {
        db::Database database = db::Workspace::defaultWorkspace().openDatabase(path);
        if (!database.hasTable(kTable)) {
            ui::msgBox("変換データベース " + path + " に表「" + kTable + "」がありません。\n" + doing, kWarn, title);
            return std::nullopt;
        }
        const db::TableDef def = database.tableDef(kTable);
        const auto& f = def.fields();
        const bool fieldsOk = f.size() >= 3 && f[0].name == kFieldNo && f[1].name == kFieldCurrent &&
                              f[2].name == kFieldConverted;
        if (!fieldsOk) {
            ui::msgBox("変換データベース " + path + " の表「" + kTable + "」のフィールドが「" + kFieldNo + "」「" +
                           kFieldCurrent + "」「" + kFieldConverted + "」ではありません。\n" + doing,
                       kWarn, title);
            return std::nullopt;
        }
        if (readJournal(database)) {
            ui::msgBox("変換データベース " + path +
                           " に途中で終わった名前変更の記録があります。もう一度操作すると、最後まで実行するか元に戻すかを確認します。\n" +
                           doing,
                       kWarn, title);
            return std::nullopt;
        }
        if (needs.nameIndex && !database.hasIndex(kTable, kNameIndex)) {
            ui::msgBox("変換データベース " + path + " にインデックス「" + kNameIndex +
                           "」がありません。先に「データベース・インデックス作成」を実行してください。\n" + doing,
                       kWarn, title);
            return std::nullopt;
        }
        // A query, not a cursor: a cursor would first read the order of every record.
        if (needs.records && database.query("SELECT 1 FROM \"" + kTable + "\" LIMIT 1").empty()) {
            ui::msgBox("変換データベース " + path + " の表「" + kTable + "」にレコードがありません。\n" + doing, kWarn,
                       title);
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
        ui::msgBox("変換データベース " + path + " は既にあります。既存のファイルには手を触れていません。\n" + notDone,
                   kWarn, kTitle1);
        return false;
    }
    std::vector<std::string> names;
    try {
        names = listTifFiles(folder);
    } catch (const std::exception& e) {
        ui::msgBox(std::string(e.what()) + "\n" + notDone, kWarn, kTitle1);
        return false;
    }
    std::vector<std::string> refused;
    for (const auto& n : names) {
        if (!validUtf8(n))
            refused.push_back(n + "（文字コードが読めません）");
        else if (db::characterCount(n) > static_cast<size_t>(kNameSize))
            refused.push_back(n + "（" + std::to_string(db::characterCount(n)) + " 文字）");
    }
    if (!refused.empty()) {
        ui::msgBox("次のファイルは名前が " + std::to_string(kNameSize) + " 文字を超えるため記録できません。" +
                       listOf(refused) + "\n" + notDone,
                   kWarn, kTitle1);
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
            ui::msgBox("新規データベース作成です。正常に実行できます。", ui::vbOKOnly | ui::vbInformation, kTitle1);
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
            ui::msgBox("変換データベース " + database->path() + " には既にインデックス「" + kNameIndex + "」があります。\n" +
                           notDone,
                       kWarn, kTitle1);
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

std::optional<std::size_t> makeConvertedNames(const std::string& folder, const PatternTexts& pattern) {
    const std::string notDone = "変換名は変更していません。";
    auto database = openConversionDatabase(folder, {}, kTitle2, notDone);
    if (!database)
        return std::nullopt;
    try {
        db::Recordset rs = database->openRecordset(kTable);
        const auto records = static_cast<std::size_t>(rs.recordCount());
        GeneratedNames generated;
        try {
            generated = generateNames(pattern, records);
        } catch (const PatternError& e) {
            ui::msgBox(e.what(), kWarn, kTitle2);
            return std::nullopt;
        }
        rs.moveFirst();
        rs.setIndex(kNameIndex);
        for (const std::string& name : generated.names) {
            if (rs.eof())
                break;
            rs.edit();
            rs.setField(2, name);
            rs.update();
            rs.moveNext();
        }
        database->close();
        // The names made before the overflow are kept, as the run always did.
        if (generated.overflowText)
            ui::msgBox(*generated.overflowText, ui::vbOKOnly | ui::vbInformation, kTitle2);
        return generated.names.size();
    } catch (const db::Error& e) {
        engineFailure(databasePath(folder), e, kTitle2, notDone);
        return std::nullopt;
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

std::vector<ConversionRecord> readRecords(db::Database& database) {
    // One statement in the order the name index walks (its keys without case, then rowid), as a
    // cursor would give them: the cursor looks every record up on its own, five times the cost.
    const db::TableDef def = database.tableDef(kTable);
    const auto& fields = def.fields();
    const db::IndexDef* index = nullptr;
    for (const auto& ix : def.indexes())
        if (sameIdentifier(ix.name, kNameIndex))
            index = &ix;
    if (!index || index->fields.empty() || fields.size() < 3)
        return readRecordsByCursor(database); // it says what is wrong
    std::string order;
    for (const std::string& key : index->fields) {
        const auto f = std::find_if(fields.begin(), fields.end(), [&](auto& d) { return sameIdentifier(d.name, key); });
        if (f == fields.end())
            return readRecordsByCursor(database);
        order += quotedIdentifier(f->name) + (f->type == db::dbText ? " COLLATE NOCASE, " : ", ");
    }
    const std::string sql = "SELECT " + quotedIdentifier(fields[0].name) + ", " + quotedIdentifier(fields[1].name) +
                            ", " + quotedIdentifier(fields[2].name) + " FROM " + quotedIdentifier(kTable) +
                            " ORDER BY " + order + "rowid";
    sqlite3* h = database.handle();
    if (!h)
        throw db::Error("Fields: the database " + database.path() + " is closed");
    sqlite3_stmt* st = nullptr;
    auto failure = [&] { return db::Error("Fields: " + kTable + ": " + sqlite3_errmsg(h) + " in " + database.path()); };
    if (sqlite3_prepare_v2(h, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
        throw failure();
    std::vector<ConversionRecord> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out.push_back(recordOf(columnValue(st, 0), columnValue(st, 1), columnValue(st, 2)));
    if (rc != SQLITE_DONE) {
        const db::Error e = failure();
        sqlite3_finalize(st);
        throw e;
    }
    sqlite3_finalize(st);
    return out;
}

} // namespace tifnamer
