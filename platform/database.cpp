/*
 * Gives table-style access to SQLite files. A Workspace creates or opens a file and returns a
 * Database with a transaction already begun; commit ends that transaction and begins the next,
 * close commits, and plain destruction rolls back. A Recordset walks one table through a list of
 * rowids and fetches rows as their fields are read. Its edits go through a buffer: addNew or edit,
 * then setField, then update, which writes just the fields that were set. A Database and its
 * recordsets share one Connection with the SQLite handle, and failures leave as Error with a user
 * text and a technical message.
 */
#include "platform/database.h"

#include "platform/error_text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

namespace db {

namespace {

constexpr const char* kLocaleTable = "MSysLocale";
constexpr const char* kIndexTable = "MSysIndexes";

// Table and field names cannot be bound as parameters, so they enter the SQL through here. An
// inner quote is doubled: a"b becomes "a""b".
std::string quoted(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"')
            q += '"';
        q += c;
    }
    q += '"';
    return q;
}

// SQLite resolves identifiers without regard to ASCII case; lookups by name do the same.
bool sameName(std::string_view a, std::string_view b) {
    // Bytes outside A to Z pass unchanged, so "Name" equals "NAME" while "Ä" and "ä" stay
    // different.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Yields, for example, "Delete: Files: no current record in /tmp/a.db"; an empty where drops its
// part together with the colon.
std::string message(std::string_view op, std::string_view where, std::string_view detail, std::string_view path) {
    std::string m(op);
    m += ": ";
    if (!where.empty()) {
        m += where;
        m += ": ";
    }
    m += detail;
    m += " in ";
    m += path;
    return m;
}

const char* const kInternal = "プログラムの内部エラーです";

// `text` is for the user, in Japanese; the rest is kept for developers.
[[noreturn]] void fail(std::string_view op, std::string_view where, std::string_view detail, std::string_view path,
                       std::string text, int code = 0) {
    throw Error(std::move(text), message(op, where, detail, path), code);
}

// The engine's last error on a connection, taken before a reset can change it.
struct EngineError {
    int code;
    int sysErrno;
    std::string message;
};

// A null handle means that SQLite could not even allocate the connection. The message is copied
// into a string, because SQLite's own buffer changes with the next call on the connection.
EngineError lastError(sqlite3* h) {
    if (!h)
        return {SQLITE_NOMEM, 0, "out of memory"};
    return {sqlite3_extended_errcode(h), sqlite3_system_errno(h), sqlite3_errmsg(h)};
}

[[noreturn]] void failEngine(std::string_view op, std::string_view where, const EngineError& e, std::string_view path) {
    fail(op, where, e.message, path, sys::sqliteText(e.code, e.sysErrno), e.code);
}

std::string inQuotes(std::string_view name) {
    return "「" + std::string(name) + "」";
}

// Accepts blanks around the number and one leading plus, so " +12 " gives 12. Empty text, "1.5",
// "12a" and numbers beyond 64 bits give nullopt.
std::optional<std::int64_t> parseWhole(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    // "+-5" keeps its plus and is refused below; without the test on s[1] it would be read as -5.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-')
        s.remove_prefix(1); // from_chars takes no '+'
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // from_chars stops quietly at the first character it cannot use, so the end pointer has to be
    // compared to refuse trailing text.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return n;
}

} // namespace

// Null throws instead of counting as 0, and text is converted under the rules of parseWhole.
std::int64_t Value::toInt() const {
    if (isInt())
        return std::get<std::int64_t>(v_);
    if (isNull())
        throw Error("値が空で、数ではありません", "toInt: the value is Null, not a whole number");
    const auto& s = std::get<std::string>(v_);
    if (auto n = parseWhole(s))
        return *n;
    throw Error(inQuotes(s) + " は整数ではありません", "toInt: \"" + s + "\" is not a whole number");
}

// Null becomes the empty string, so a caller that must tell Null from empty text has to ask isNull
// first.
std::string Value::toText() const {
    if (isInt())
        return std::to_string(std::get<std::int64_t>(v_));
    if (isNull())
        return {};
    return std::get<std::string>(v_);
}

// Recordset::update compares this with a field's size, so the limit is in characters and not in
// bytes: "あb" has 4 bytes and counts as 2.
std::size_t characterCount(std::string_view utf8) {
    // Counts every byte that is not a continuation byte, as SQLite's length() does.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

namespace detail {

// Owns one prepared statement and finalizes it exactly once: a move leaves the source empty, and
// sqlite3_finalize does nothing on null.
class Stmt {
public:
    Stmt() = default;
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Stmt& operator=(Stmt&& o) noexcept {
        // Without this test a self-move would finalize the statement and then keep the dead
        // pointer.
        if (this != &o) {
            sqlite3_finalize(s_);
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }
    ~Stmt() { sqlite3_finalize(s_); }
    sqlite3_stmt* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Held through shared_ptr by the Database and by its recordsets. After close the object can live
// on with db null, and that null is how a recordset learns that its database is gone.
struct Connection {
    sqlite3* db = nullptr;
    std::string path;
    bool readOnly = false;
    std::unordered_map<std::string, Stmt> cache; // statements of exec/query and of the schema helpers

    ~Connection() { close(); }
    void close() noexcept {
        // The cached statements must go first: any left over would make sqlite3_close_v2 put off
        // the real closing of the file.
        cache.clear();
        if (db)
            sqlite3_close_v2(db); // recordsets still holding statements keep it alive until they finalize
        db = nullptr;
    }
};

} // namespace detail

namespace {

using detail::Connection;
using detail::Stmt;

// Compiles exactly one statement. Both empty SQL and a second statement are refused, since the
// callers run just one.
Stmt prepare(Connection& c, const std::string& sql, std::string_view op, std::string_view where) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(c.db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, &tail) !=
        SQLITE_OK)
        failEngine(op, where, lastError(c.db), c.path);
    // Takes ownership before the checks below, so that a throw from them still finalizes the
    // statement.
    Stmt stmt(s);
    // For empty text or a bare comment SQLite reports success but gives no statement.
    if (!s)
        fail(op, where, "no statement in \"" + sql + "\"", c.path, kInternal);
    sqlite3_stmt* rest = nullptr;
    // The remainder is compiled to see whether it holds a statement: "SELECT 1; SELECT 2" is
    // refused, while a trailing semicolon, blank or comment yields none and passes.
    if (tail && *tail && sqlite3_prepare_v2(c.db, tail, -1, &rest, nullptr) == SQLITE_OK && rest) {
        sqlite3_finalize(rest);
        fail(op, where, "more than one statement in \"" + sql + "\"", c.path, kInternal);
    }
    return stmt;
}

// A cached statement, reset and unbound, ready for new parameters.
sqlite3_stmt* cached(Connection& c, const std::string& sql, std::string_view op, std::string_view where = {}) {
    // The key is the exact SQL text, and the cache keeps ownership of the returned pointer. Two
    // uses of the same text share one statement, so the second would restart the first; run avoids
    // this by copying out all rows before it returns.
    auto it = c.cache.find(sql);
    if (it == c.cache.end())
        it = c.cache.emplace(sql, prepare(c, sql, op, where)).first;
    sqlite3_stmt* s = it->second.get();
    // The reset has to come before any binding, because SQLite refuses to bind to a statement that
    // has been stepped and not reset.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
}

// The index i counts from 1, as SQLite's parameters do, unlike the column index in column, which
// counts from 0.
void bind(sqlite3_stmt* s, int i, const Value& v) {
    if (v.isNull())
        sqlite3_bind_null(s, i);
    else if (v.isInt())
        sqlite3_bind_int64(s, i, v.toInt());
    else {
        const std::string t = v.toText();
        // SQLITE_TRANSIENT makes SQLite take its own copy; t is gone at the end of this block,
        // before the statement is stepped.
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
}

Value column(sqlite3_stmt* s, int i) {
    switch (sqlite3_column_type(s, i)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return Value(static_cast<std::int64_t>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: {
        // Only other tools write reals; whole ones read as numbers, the rest as their text.
        const double d = sqlite3_column_double(s, i);
        // The bound lies just under 2^63, about 9.223e18, so the cast cannot overflow. 3.0 reads
        // as the number 3, while 2.5 goes on to the text form.
        if (std::floor(d) == d && std::fabs(d) < 9.2e18)
            return Value(static_cast<std::int64_t>(d));
        char buf[32];
        // Seventeen significant digits are enough to get the same double back from the text; 0.1
        // therefore shows as 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return Value(std::string(buf));
    }
    default: {
        // The text is fetched before its byte count, because the fetch may convert the value and
        // change its length. Passing the length keeps zero bytes inside the text.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return Value(std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
    }
    }
}

// Runs a statement to its end; the rows, if any, are returned. The statement is reset afterwards so that
// no read lock outlives the call.
std::vector<std::vector<Value>> run(Connection& c, sqlite3_stmt* s, const std::vector<Value>& params,
                                    std::string_view op, std::string_view where = {}) {
    // SQLite would treat a missing parameter as NULL without complaint, so the counts are compared
    // first. A repeated ?1 counts once.
    if (sqlite3_bind_parameter_count(s) != static_cast<int>(params.size()))
        fail(op, where,
             std::to_string(params.size()) + " parameters for " + std::to_string(sqlite3_bind_parameter_count(s)) +
                 " in \"" + sqlite3_sql(s) + "\"",
             c.path, kInternal);
    for (std::size_t i = 0; i < params.size(); ++i)
        bind(s, static_cast<int>(i) + 1, params[i]);
    std::vector<std::vector<Value>> rows;
    int rc;
    // A statement without rows, such as an INSERT, goes straight to SQLITE_DONE and leaves the
    // result empty.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        std::vector<Value> row;
        const int n = sqlite3_column_count(s);
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            row.push_back(column(s, i));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        const EngineError e = lastError(c.db);
        sqlite3_reset(s);
        failEngine(op, where, e, c.path);
    }
    sqlite3_reset(s);
    return rows;
}

std::vector<std::vector<Value>> run(Connection& c, const std::string& sql, const std::vector<Value>& params,
                                    std::string_view op, std::string_view where = {}) {
    return run(c, cached(c, sql, op, where), params, op, where);
}

// A nonzero sqlite3_get_autocommit means that no transaction is open. A read-only connection
// passes this test, and its writes then fail in the engine with SQLite's own error.
void requireTransaction(Connection& c, std::string_view op, std::string_view where) {
    // SQLite ends a transaction by itself after some errors (disk full, I/O); later writes would then be
    // committed one by one and never rolled back.
    if (!c.readOnly && sqlite3_get_autocommit(c.db))
        fail(op, where, "the transaction was ended by the engine after an earlier error", c.path,
             "データベースの処理が前のエラーで打ち切られました");
}

// The test on type keeps a view or an index of the same name from counting as a table.
bool tableExists(Connection& c, const std::string& table, std::string_view op) {
    return !run(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE", {table}, op)
                .empty();
}

// The declared type as the programs see it: SQLite's integer affinity is a Long, anything else a text,
// with the size of "TEXT(n)", "VARCHAR(n)" and the like.
FieldDef fieldFromDeclaration(std::string name, std::string decl) {
    std::string upper = decl;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    FieldDef f{std::move(name), dbText, 0};
    // Tested before the text types, in the order SQLite uses for affinity. "BIGINT" becomes a
    // Long, "VARCHAR(40)" a text of size 40, and "DECIMAL(10,2)" a text of size 0, which means no
    // limit.
    if (upper.find("INT") != std::string::npos) {
        f.type = dbLong;
        return f;
    }
    const bool textual = upper.find("CHAR") != std::string::npos || upper.find("CLOB") != std::string::npos ||
                         upper.find("TEXT") != std::string::npos;
    const auto open = upper.find('(');
    if (textual && open != std::string::npos) {
        const auto close = upper.find_first_of(",)", open);
        // The number ends at a comma or the closing bracket, so "TEXT(50,1)" gives 50. If neither
        // is there, substr cuts the overlong count to the end of the string. A zero, negative,
        // huge or unreadable size leaves the field unlimited.
        if (auto n = parseWhole(std::string_view(upper).substr(open + 1, close - open - 1));
            n && *n > 0 && *n < 1 << 30)
            f.size = static_cast<int>(*n);
    }
    return f;
}

std::vector<FieldDef> readFields(Connection& c, const std::string& table, std::string_view op) {
    std::vector<FieldDef> fields;
    for (auto& row : run(c, "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", {table}, op, table))
        fields.push_back(fieldFromDeclaration(row[0].toText(), row[1].toText()));
    if (fields.empty())
        fail(op, "", "no table \"" + table + "\"", c.path, "表" + inQuotes(table) + "がありません");
    return fields;
}

// When expression is set, columns can be incomplete, so code that builds SQL or definitions from
// an index has to test the flag first.
struct IndexInfo {
    std::string name;
    std::vector<int> columns; // ordinals of the fields
    bool unique = false;
    bool primary = false;
    bool expression = false; // made by another tool on an expression: cannot be walked here
};

// Combines SQLite's list with the primary marks that createIndex stores, because a plain unique
// index carries no such mark in SQLite. The join to sqlite_master is there for the sort, which
// follows the order of its entries.
std::vector<IndexInfo> readIndexes(Connection& c, const std::string& table, const std::vector<FieldDef>& fields,
                                   std::string_view op) {
    std::vector<IndexInfo> out;
    const auto list = run(c,
                          "SELECT il.name, il.\"unique\", il.origin FROM pragma_index_list(?1) AS il "
                          "LEFT JOIN sqlite_master AS m ON m.type = 'index' AND m.name = il.name ORDER BY m.rowid",
                          {table}, op, table);
    if (list.empty())
        return out;
    std::vector<std::string> primaries;
    // The table is created together with the first index made here, so a file from another tool
    // may lack it, and selecting from it would then fail.
    if (tableExists(c, kIndexTable, op))
        for (auto& row : run(c,
                             std::string("SELECT \"Index\" FROM ") + quoted(kIndexTable) +
                                 " WHERE \"Table\" = ?1 COLLATE NOCASE AND \"Primary\" <> 0",
                             {table}, op, table))
            primaries.push_back(row[0].toText());
    for (const auto& row : list) {
        IndexInfo ix;
        ix.name = row[0].toText();
        ix.unique = row[1].toInt() != 0;
        ix.primary = std::any_of(primaries.begin(), primaries.end(), [&](auto& p) { return sameName(p, ix.name); });
        // Running another query inside the loop is possible because list already holds copies of
        // its rows.
        for (auto& col : run(c, "SELECT cid FROM pragma_index_info(?1) ORDER BY seqno", {ix.name}, op, table)) {
            const auto cid = col[0].toInt();
            // SQLite gives a negative cid when an index column is an expression or the rowid
            // itself; neither has a place among the fields.
            if (cid < 0 || cid >= static_cast<std::int64_t>(fields.size()))
                ix.expression = true;
            else
                ix.columns.push_back(static_cast<int>(cid));
        }
        out.push_back(std::move(ix));
    }
    // A table made by another tool with a PRIMARY KEY constraint: that is its primary index.
    if (primaries.empty())
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i][2].toText() == "pk")
                out[i].primary = true;
    return out;
}

// Used for creating an index as well as for sorting and seeking. The collation has to agree in all
// of them, or SQLite could not use the index for the query and text would sort and match
// differently.
std::string keyColumn(const FieldDef& f) {
    return quoted(f.name) + (f.type == dbText ? " COLLATE NOCASE" : "");
}

// The closing rowid settles ties, so records with equal keys keep a fixed order. For fields Name
// (text) and No (Long) the result is "Name" COLLATE NOCASE, "No", rowid.
std::string orderClause(const IndexInfo& ix, const std::vector<FieldDef>& fields) {
    std::string s;
    for (int c : ix.columns)
        s += keyColumn(fields[static_cast<std::size_t>(c)]) + ", ";
    return s + "rowid";
}

// Makes the index and records it in kIndexTable, from where readIndexes learns which one is
// primary. Both writes belong to the caller's transaction and stand or fall with it.
void createIndex(Connection& c, const std::string& table, const std::vector<FieldDef>& fields, const IndexDef& index,
                 std::string_view op) {
    const std::string where = table + "." + index.name;
    if (index.name.empty())
        fail(op, table, "an index needs a name", c.path, kInternal);
    if (index.fields.empty())
        fail(op, where, "the index has no fields", c.path, kInternal);
    std::string cols;
    for (const auto& name : index.fields) {
        // Names are checked here and not left to the engine, which may take an unknown name in
        // double quotes for a string literal and index a constant.
        auto f = std::find_if(fields.begin(), fields.end(), [&](const FieldDef& d) { return sameName(d.name, name); });
        if (f == fields.end())
            fail(op, where, "no field \"" + name + "\" in the table", c.path,
                 "表" + inQuotes(table) + "にフィールド" + inQuotes(name) + "がありません");
        cols += (cols.empty() ? "" : ", ") + keyColumn(*f);
    }
    // A primary index has to be unique even if its definition does not say so.
    const bool unique = index.unique || index.primary;
    run(c,
        std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + quoted(index.name) + " ON " + quoted(table) +
            " (" + cols + ")",
        {}, op, where);
    run(c,
        std::string("CREATE TABLE IF NOT EXISTS ") + quoted(kIndexTable) +
            " (\"Table\" TEXT NOT NULL, \"Index\" TEXT NOT NULL, \"Primary\" INTEGER NOT NULL)",
        {}, op, where);
    run(c,
        std::string("INSERT INTO ") + quoted(kIndexTable) + " (\"Table\", \"Index\", \"Primary\") VALUES (?1, ?2, ?3)",
        {table, index.name, index.primary ? 1 : 0}, op, where);
}

Connection& openConnection(Connection& c, const char* op) {
    sqlite3* h = nullptr;
    // SQLITE_OPEN_CREATE is left out, so a missing file is an error here. createDatabase makes an
    // empty file beforehand, which SQLite accepts as an empty database.
    const int rc = sqlite3_open_v2(c.path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    // Stored before the result is checked: SQLite usually hands out a handle even when opening
    // fails, and Connection's destructor has to close it.
    c.db = h;
    if (rc != SQLITE_OK)
        fail(op, "", std::string("cannot open (") + (h ? sqlite3_errmsg(h) : sqlite3_errstr(rc)) + ")", c.path,
             sys::sqliteText(h ? sqlite3_extended_errcode(h) : rc, h ? sqlite3_system_errno(h) : 0, true), rc);
    // From here on codes carry details in their upper bits, hence the masks with 0xFF below: 267,
    // a special case of SQLITE_CORRUPT, gives 267 & 0xFF = 11.
    sqlite3_extended_result_codes(h, 1);
    sqlite3_busy_timeout(h, 5000);
    // Reading the schema right away turns a file of another kind into an error here, not at first use.
    sqlite3_stmt* probe = nullptr;
    int prc = sqlite3_prepare_v2(h, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
    // Compiling alone is not taken as proof; the step makes the engine actually read from the
    // file.
    if (prc == SQLITE_OK)
        prc = sqlite3_step(probe) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(h);
    sqlite3_finalize(probe);
    if ((prc & 0xFF) == SQLITE_NOTADB)
        fail(op, "", "the file is not a SQLite database", c.path, sys::sqliteText(prc), prc);
    if ((prc & 0xFF) == SQLITE_CORRUPT)
        fail(op, "", std::string("the database file is damaged (") + sqlite3_errmsg(h) + ")", c.path,
             sys::sqliteText(prc), prc);
    if (prc != SQLITE_OK)
        fail(op, "", std::string("cannot read the database (") + sqlite3_errmsg(h) + ")", c.path,
             sys::sqliteText(prc, sqlite3_system_errno(h), true), prc);
    // SQLite opens a file without write permission read-only even when asked for read and write.
    // The flag decides how begin starts a transaction and whether requireTransaction applies.
    c.readOnly = sqlite3_db_readonly(h, "main") == 1;
    // Rollback journal, not WAL: the files lie on shares beside the scans, and WAL would leave -wal/-shm files.
    const auto mode = run(c, "PRAGMA journal_mode = DELETE", {}, op);
    if (mode.empty() || !sameName(mode[0][0].toText(), "delete"))
        fail(op, "", "cannot set the rollback journal", c.path, "データベースの作業用ファイルを設定できません");
    // SQLite does not let the journal mode or this setting be changed inside a transaction, so
    // both come before the callers' first BEGIN.
    run(c, "PRAGMA synchronous = FULL", {}, op);
    // Seeks come in title-list order, at random over the name index: keep the pages of a large folder in
    // memory (bounded by the file's size; no mmap, the files may lie on a share).
    run(c, "PRAGMA cache_size = -65536", {}, op);
    return c;
}

} // namespace

// ---- Error ----

Error::Error(std::string text, std::string technical, int code)
    : std::runtime_error(std::move(text)), technical_(std::move(technical)), code_(code) {}

// ---- Database ----

Database::Database(std::shared_ptr<detail::Connection> conn, std::string locale)
    : conn_(std::move(conn)), path_(conn_->path), locale_(std::move(locale)) {}

// The source is left without a connection, so its destructor rolls nothing back.
Database::Database(Database&&) noexcept = default;

Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        // The database held so far is given up as in the destructor: its uncommitted changes are
        // rolled back, not saved.
        release();
        conn_ = std::move(o.conn_);
        path_ = std::move(o.path_);
        locale_ = std::move(o.locale_);
    }
    return *this;
}

Database::~Database() {
    release();
}

// Discards whatever was not committed. The rollback is explicit because statements of open
// recordsets can delay the real closing, and until then the transaction would keep its locks.
void Database::release() noexcept {
    if (!conn_ || !conn_->db)
        return;
    if (!sqlite3_get_autocommit(conn_->db))
        sqlite3_exec(conn_->db, "ROLLBACK", nullptr, nullptr, nullptr); // closing rolls back as well if this fails
    // Dropping the shared pointer alone would leave the file open as long as a recordset holds it.
    // This closes it now and sets db to null for all holders.
    conn_->close();
    conn_.reset();
}

sqlite3* Database::handle() const {
    return conn_ ? conn_->db : nullptr;
}

// The methods that need the engine get their connection here, so use after close ends in an Error
// and not in a null handle passed to SQLite.
detail::Connection& Database::connection(const char* op) const {
    if (!conn_ || !conn_->db)
        throw Error("データベースが閉じられています", std::string(op) + ": the database " + path_ + " is closed");
    return *conn_;
}

void Database::begin() {
    // IMMEDIATE takes the write lock now, waiting up to the busy timeout; a deferred transaction could meet
    // another writer later with SQLITE_BUSY and no wait at all.
    auto& c = connection("BeginTrans");
    // A read-only connection cannot take the write lock, so BEGIN IMMEDIATE would fail on it.
    run(c, c.readOnly ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE", {}, "BeginTrans");
}

void Database::commit() {
    auto& c = connection("CommitTrans");
    // COMMIT outside a transaction is an error in SQLite, so it is sent just when one is open.
    if (!sqlite3_get_autocommit(c.db))
        run(c, "COMMIT", {}, "CommitTrans"); // on SQLITE_BUSY the transaction stays open: nothing is lost
    // If this throws, for instance because another program holds the write lock beyond the 5
    // second wait, the commit above already stands.
    begin();
}

// Unlike destruction, this saves the changes. If COMMIT throws, release is not reached and the
// database stays open, so the caller can try again.
void Database::close() {
    auto& c = connection("Close");
    if (!sqlite3_get_autocommit(c.db))
        run(c, "COMMIT", {}, "Close");
    release();
}

bool Database::hasTable(const std::string& table) const {
    return tableExists(connection("TableDefs"), table, "TableDefs");
}

bool Database::hasIndex(const std::string& table, const std::string& index) const {
    return !run(connection("Indexes"),
                "SELECT 1 FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE AND "
                "name = ?2 COLLATE NOCASE",
                {table, index}, "Indexes")
                .empty();
}

TableDef Database::tableDef(const std::string& table) const {
    auto& c = connection("TableDefs");
    const auto fields = readFields(c, table, "TableDefs");
    TableDef def(table);
    for (const auto& f : fields)
        def.appendField(f);
    for (const auto& ix : readIndexes(c, table, fields, "TableDefs")) {
        // An IndexDef lists field names, which cannot describe an expression, so such an index is
        // left out of the result.
        if (ix.expression)
            continue;
        IndexDef d{ix.name, {}, ix.primary, ix.unique || ix.primary};
        for (int col : ix.columns)
            d.fields.push_back(fields[static_cast<std::size_t>(col)].name);
        def.appendIndex(std::move(d));
    }
    return def;
}

// Builds the CREATE TABLE text while checking the definition. The table, its indexes and their
// entries in kIndexTable all go into the transaction that is already open, so nothing is permanent
// before commit.
void Database::appendTableDef(const TableDef& def) {
    const char* op = "TableDefs.Append";
    auto& c = connection(op);
    requireTransaction(c, op, def.name());
    if (def.name().empty())
        fail(op, "", "a table needs a name", c.path, kInternal);
    if (def.fields().empty())
        fail(op, def.name(), "the table has no fields", c.path, kInternal);
    const auto primaries = std::count_if(def.indexes().begin(), def.indexes().end(), [](auto& i) { return i.primary; });
    if (primaries > 1)
        fail(op, def.name(), "more than one primary index", c.path, kInternal);
    // Compares without regard to ASCII case, so an index may spell a field differently from its
    // definition.
    auto inPrimary = [&](const std::string& field) {
        for (const auto& ix : def.indexes())
            if (ix.primary &&
                std::any_of(ix.fields.begin(), ix.fields.end(), [&](auto& n) { return sameName(n, field); }))
                return true;
        return false;
    };
    std::string cols;
    for (const auto& f : def.fields()) {
        if (f.name.empty())
            fail(op, def.name(), "a field needs a name", c.path, kInternal);
        // A text field "Name" of size 40 in the primary index becomes "Name" TEXT(40) NOT NULL
        // CHECK (length("Name") <= 40). SQLite does not enforce the 40 in the type, so the CHECK
        // does; fieldFromDeclaration reads the size back from the type.
        std::string col = quoted(f.name);
        if (f.type == dbLong)
            col += " INTEGER";
        else if (f.type == dbText)
            col += f.size > 0 ? " TEXT(" + std::to_string(f.size) + ")" : std::string(" TEXT");
        else
            fail(op, def.name() + "." + f.name, "unknown field type " + std::to_string(f.type), c.path, kInternal);
        if (inPrimary(f.name))
            col += " NOT NULL"; // a primary key is required, as Jet had it
        if (f.type == dbText && f.size > 0)
            col += " CHECK (length(" + quoted(f.name) + ") <= " + std::to_string(f.size) + ")";
        cols += (cols.empty() ? "" : ", ") + col;
    }
    run(c, "CREATE TABLE " + quoted(def.name()) + " (" + cols + ")", {}, op, def.name());
    // Has to follow CREATE TABLE. If an index fails, the table stays in the open transaction until
    // that is rolled back.
    for (const auto& ix : def.indexes())
        createIndex(c, def.name(), def.fields(), ix, op);
}

void Database::appendIndex(const std::string& table, const IndexDef& index) {
    const char* op = "Indexes.Append";
    auto& c = connection(op);
    requireTransaction(c, op, table);
    const auto fields = readFields(c, table, op);
    // To SQLite a second primary index is just one more unique index, so the rule of one per table
    // has to be kept here.
    if (index.primary) {
        const auto existing = readIndexes(c, table, fields, op);
        if (std::any_of(existing.begin(), existing.end(), [](auto& i) { return i.primary; }))
            fail(op, table + "." + index.name, "the table has a primary index already", c.path,
                 "表" + inQuotes(table) + "には既に主キーのインデックスがあります");
    }
    createIndex(c, table, fields, index, op);
}

Recordset Database::openRecordset(const std::string& table, int type) {
    auto& c = connection("OpenRecordset");
    if (type != 1)
        fail("OpenRecordset", table, "only table-type recordsets (1) are supported, not " + std::to_string(type),
             c.path, kInternal);
    // The recordset shares the connection, so after the database is closed its calls throw instead
    // of reaching a freed handle.
    return Recordset(conn_, table);
}

// Runs in the standing transaction, so its effect can still be rolled back until commit; rows the
// statement returns are dropped. Records it inserts do not enter the list of a recordset that is
// already open.
void Database::exec(const std::string& sql, const std::vector<Value>& params) {
    auto& c = connection("Execute");
    requireTransaction(c, "Execute", "");
    run(c, sql, params, "Execute");
}

// Needs no open transaction, since it is meant to read. It uses the same connection and therefore
// also sees changes not yet committed.
std::vector<std::vector<Value>> Database::query(const std::string& sql, const std::vector<Value>& params) const {
    return run(connection("Query"), sql, params, "Query");
}

// ---- Workspace ----

Workspace& Workspace::defaultWorkspace() {
    static Workspace ws;
    return ws;
}

Database Workspace::createDatabase(const std::string& path, const std::string& locale) {
    const char* op = "CreateDatabase";
    // O_EXCL makes the check and the creation one step: a file made meanwhile by anyone is never taken over.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        // The file is new: what is missing is the folder.
        fail(op, "", err == EEXIST ? std::string("the file exists already") : std::strerror(err), path,
             err == ENOENT ? "フォルダがありません" : sys::errnoText(err, sys::Access::Folder));
    }
    ::close(fd);
    // Declared outside the try block, after the file exists, so the cleanup below removes the file
    // only if this call created it.
    auto conn = std::make_shared<detail::Connection>();
    conn->path = path;
    try {
        openConnection(*conn, op);
        // The new file is durable at once, as Jet's was; the transaction covers what is done with it.
        run(*conn, "BEGIN IMMEDIATE", {}, op);
        run(*conn, std::string("CREATE TABLE ") + quoted(kLocaleTable) + " (\"Locale\" TEXT)", {}, op);
        run(*conn, std::string("INSERT INTO ") + quoted(kLocaleTable) + " (\"Locale\") VALUES (?1)", {locale}, op);
        run(*conn, "COMMIT", {}, op);
        Database d(std::move(conn), locale);
        // If this throws, d is destroyed and its connection closed before the handler below
        // removes the file.
        d.begin();
        return d;
    } catch (...) {
        ::unlink(path.c_str()); // made by this call a moment ago; a half-made file would block the next try
        throw;
    }
}

Database Workspace::openDatabase(const std::string& path) {
    const char* op = "OpenDatabase";
    struct stat st {};
    // Asking the file system first gives a precise reason, such as a missing file or a refused
    // folder, where SQLite would just say that it cannot open the file.
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        fail(op, "", err == ENOENT ? std::string("no such file") : std::strerror(err), path,
             sys::errnoText(err, sys::Access::Read));
    }
    if (S_ISDIR(st.st_mode))
        fail(op, "", "a folder, not a database file", path, "データベースのファイルではなくフォルダです");
    auto conn = std::make_shared<detail::Connection>();
    conn->path = path;
    openConnection(*conn, op);
    // Stays empty for a file without the locale table or with no row in it; that is not an error.
    std::string locale;
    if (tableExists(*conn, kLocaleTable, op)) {
        const auto rows =
            run(*conn, std::string("SELECT \"Locale\" FROM ") + quoted(kLocaleTable) + " LIMIT 1", {}, op);
        if (!rows.empty())
            locale = rows[0][0].toText();
    }
    Database d(std::move(conn), std::move(locale));
    d.begin();
    return d;
}

// ---- Recordset ----

struct Recordset::Statements {
    Stmt count;
    Stmt row;
    Stmt remove;
    // Empty until setIndex prepares it, and emptied again when the index is cleared;
    // Recordset::seek tests for this.
    Stmt seek;                                // for the current index
    // The key has one flag per field: setting fields 0 and 2 of three gives {true, false, true}.
    // Repeating the same set of fields reuses the statement, so a long run of updates compiles its
    // SQL once.
    std::map<std::vector<bool>, Stmt> insert; // by the fields written
    std::map<std::vector<bool>, Stmt> update;
};

Recordset::Recordset(std::shared_ptr<detail::Connection> conn, std::string table)
    : conn_(std::move(conn)), table_(std::move(table)), st_(std::make_unique<Statements>()) {
    const char* op = "OpenRecordset";
    auto& c = *conn_;
    // Comes first because it reports a missing table clearly, and because the column list, the
    // indexes and the ordinals all rest on it.
    fields_ = readFields(c, table_, op);
    const std::string t = quoted(table_);
    std::string cols;
    for (const auto& f : fields_)
        cols += (cols.empty() ? "" : ", ") + quoted(f.name);
    // Prepared for this recordset alone and not through the connection's cache, so two recordsets
    // on one table cannot reset each other's statements.
    st_->count = prepare(c, "SELECT count(*) FROM " + t, op, table_);
    st_->row = prepare(c, "SELECT " + cols + " FROM " + t + " WHERE rowid = ?1", op, table_);
    st_->remove = prepare(c, "DELETE FROM " + t + " WHERE rowid = ?1", op, table_);
    // The order is that of the primary index if there is one that can be walked, otherwise the
    // rowid.
    std::string order = "rowid";
    for (const auto& ix : readIndexes(c, table_, fields_, op))
        if (ix.primary && !ix.expression)
            order = orderClause(ix, fields_);
    loadOrder(order);
    toFirst();
}

// Defaulted here, where Statements is complete, because destroying it needs the full type.
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::~Recordset() = default;

// Tells a recordset that was moved from, which has no connection at all, from one whose database
// was closed and left db null.
sqlite3* Recordset::connection(const char* op) const {
    if (!conn_)
        throw Error(kInternal, std::string(op) + ": the recordset was moved from");
    if (!conn_->db)
        db::fail(op, table_, "the database is closed", conn_->path, "データベースが閉じられています");
    return conn_->db;
}

// With a valid ordinal the technical message names the field as "table.field"; any other ordinal
// leaves just the table name.
void Recordset::fail(const char* op, const std::string& detail, const std::string& text, int ordinal) const {
    const std::string where = ordinal >= 0 && ordinal < fieldCount()
                                  ? table_ + "." + fields_[static_cast<std::size_t>(ordinal)].name
                                  : table_;
    db::fail(op, where, detail, conn_ ? conn_->path : std::string("?"), text);
}

void Recordset::failEngine(const char* op) const {
    db::failEngine(op, table_, lastError(conn_->db), conn_->path);
}

void Recordset::checkOrdinal(const char* op, int ordinal) const {
    if (ordinal < 0 || ordinal >= fieldCount())
        fail(op, "no field " + std::to_string(ordinal) + " (the table has " + std::to_string(fieldCount()) + ")",
             "表" + inQuotes(table_) + "のフィールドが足りません（" + std::to_string(fieldCount()) + " 個）");
}

// pos_ is -1 after a failed seek, order_.size() at EOF, and otherwise an index into order_. It may
// also rest on a record that was just deleted, which has no fields left to read or edit.
void Recordset::requireCurrent(const char* op) const {
    connection(op);
    if (pos_ < 0 || pos_ >= static_cast<std::ptrdiff_t>(order_.size()))
        fail(op, "no current record", "対象のレコードがありません");
    if (deleted_[static_cast<std::size_t>(pos_)])
        fail(op, "the current record was deleted", "対象のレコードは削除されています");
}

// Moving the cursor during an edit would make update write to a different record, since it takes
// the rowid from pos_ at that moment.
void Recordset::requireNoPending(const char* op) const {
    connection(op);
    if (mode_ != Mode::None)
        fail(op, "AddNew or Edit in progress (Update or CancelUpdate first)", kInternal);
}

// Reads the rowids only, not the records, and replaces the whole list. deleted_ runs parallel to
// order_, while the lookup table and the cached row belong to the old list and are dropped. The
// caller must set pos_ afterwards, as the old position means nothing in the new order.
void Recordset::loadOrder(const std::string& orderBy) {
    auto& c = *conn_;
    Stmt s = prepare(c, "SELECT rowid FROM " + quoted(table_) + " ORDER BY " + orderBy, "OpenRecordset", table_);
    order_.clear();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        order_.push_back(sqlite3_column_int64(s.get(), 0));
    if (rc != SQLITE_DONE)
        failEngine("OpenRecordset"); // the statement is finalized after this, when s goes
    deleted_.assign(order_.size(), false);
    positionOf_.reset();
    rowCached_ = false;
}

// Never throws. When no live record is left, pos_ equals the size of the list and both bof and eof
// are true.
void Recordset::toFirst() {
    std::size_t p = 0;
    while (p < order_.size() && deleted_[p])
        ++p;
    pos_ = static_cast<std::ptrdiff_t>(p);
    bof_ = p == order_.size();
}

// Asks the engine each time, so rows added or removed by SQL count too, even though order_ does
// not know them.
std::int64_t Recordset::recordCount() const {
    connection("RecordCount");
    auto rows = run(*conn_, st_->count.get(), {}, "RecordCount", table_);
    return rows[0][0].toInt();
}

const FieldDef& Recordset::fieldDef(int ordinal) const {
    checkOrdinal("Fields", ordinal);
    return fields_[static_cast<std::size_t>(ordinal)];
}

// Reads the rowids again in the new order and goes to the first record, so the old position is
// lost. An empty name returns to the order used at opening and leaves seek without an index.
void Recordset::setIndex(const std::string& index) {
    const char* op = "Index";
    requireNoPending(op);
    if (index.empty()) {
        std::string order = "rowid";
        for (const auto& ix : readIndexes(*conn_, table_, fields_, op))
            if (ix.primary && !ix.expression)
                order = orderClause(ix, fields_);
        loadOrder(order);
        st_->seek = Stmt();
        index_.clear();
        toFirst();
        return;
    }
    // Read afresh: the index may have been appended after this recordset was opened.
    const auto indexes = readIndexes(*conn_, table_, fields_, op);
    auto ix = std::find_if(indexes.begin(), indexes.end(), [&](auto& i) { return sameName(i.name, index); });
    if (ix == indexes.end())
        fail(op, "no index \"" + index + "\"", "インデックス" + inQuotes(index) + "がありません");
    if (ix->expression || ix->columns.empty())
        fail(op, "the index \"" + index + "\" is on an expression, which cannot be walked here",
             "インデックス" + inQuotes(index) + "はこのプログラムでは使えない形式です");
    const std::string order = orderClause(*ix, fields_);
    // The key is compared with the index's first field alone, even if the index has more. The full
    // order makes the first row returned the first one that the walk would meet too.
    st_->seek = prepare(*conn_,
                        "SELECT rowid FROM " + quoted(table_) + " WHERE " +
                            keyColumn(fields_[static_cast<std::size_t>(ix->columns[0])]) + " = ?1 ORDER BY " + order,
                        op, table_);
    loadOrder(order);
    // Keeps the spelling stored in the database, which may differ in case from the one the caller
    // passed.
    index_ = ix->name;
    toFirst();
}

// Throws on an empty recordset, while opening one or setting its index just leaves it at EOF.
void Recordset::moveFirst() {
    requireNoPending("MoveFirst");
    toFirst();
    if (bof_)
        fail("MoveFirst", "no current record (the recordset is empty)", "表" + inQuotes(table_) + "にレコードがありません");
}

void Recordset::moveNext() {
    requireNoPending("MoveNext");
    if (pos_ < 0)
        fail("MoveNext", "no current record", "対象のレコードがありません");
    if (eof())
        fail("MoveNext", "no current record (already at EOF)", "対象のレコードがありません");
    // Skips records deleted through this recordset: with three records and the second deleted,
    // position 0 leads to 2 and then to 3, which is EOF. Reaching EOF is no error; moving on from
    // there is. It also works from a record just deleted, so a loop can delete and go on.
    auto p = static_cast<std::size_t>(pos_) + 1;
    while (p < order_.size() && deleted_[p])
        ++p;
    pos_ = static_cast<std::ptrdiff_t>(p);
    bof_ = false;
}

bool Recordset::bof() const {
    return bof_;
}
// False after a failed seek, where pos_ is -1, so that case has to be told by the seek's result
// and not by EOF.
bool Recordset::eof() const {
    return pos_ == static_cast<std::ptrdiff_t>(order_.size());
}

// Finds where a rowid stands in order_, or -1. The sorted table is built at the first use, so
// recordsets that never seek do not pay for it. For order_ {7, 3, 9} it holds (3,1), (7,0), (9,2),
// and looking up 7 gives 0.
std::ptrdiff_t Recordset::positionOf(std::int64_t rowid) {
    if (!positionOf_) {
        positionOf_ = std::make_unique<std::vector<std::pair<std::int64_t, std::size_t>>>();
        positionOf_->reserve(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            positionOf_->emplace_back(order_[i], i);
        std::sort(positionOf_->begin(), positionOf_->end());
    }
    // Position 0 is the smallest possible second part, so the search lands on the first entry of
    // this rowid even if there are several.
    auto lo = std::lower_bound(positionOf_->begin(), positionOf_->end(), std::make_pair(rowid, std::size_t{0}));
    // A rowid freed by Delete may come back with AddNew: the live entry is the one that counts.
    for (; lo != positionOf_->end() && lo->first == rowid; ++lo)
        if (!deleted_[lo->second])
            return static_cast<std::ptrdiff_t>(lo->second);
    return -1;
}

bool Recordset::seek(const std::string& op, const Value& key) {
    requireNoPending("Seek");
    if (op != "=")
        fail("Seek", "only \"=\" is supported, not \"" + op + "\"", kInternal);
    if (index_.empty() || !st_->seek)
        fail("Seek", "no index set", kInternal);
    sqlite3_stmt* s = st_->seek.get();
    sqlite3_reset(s);
    // A Null key finds nothing, because a comparison with NULL is not true in SQL.
    bind(s, 1, key);
    std::ptrdiff_t found = -1;
    int rc;
    // Rows come in the index's order; the first that this cursor holds is the one (others were added by SQL).
    while (found < 0 && (rc = sqlite3_step(s)) == SQLITE_ROW)
        found = positionOf(sqlite3_column_int64(s, 0));
    if (found < 0 && rc != SQLITE_DONE) {
        const EngineError e = lastError(conn_->db);
        sqlite3_reset(s);
        db::failEngine("Seek", table_, e, conn_->path);
    }
    sqlite3_reset(s);
    // A miss also gives up the old position: reading, editing and moveNext throw until a seek
    // succeeds or moveFirst is called.
    noMatch_ = found < 0;
    pos_ = found;
    bof_ = false;
    return !noMatch_;
}

// Keeps the last row read, so reading several fields of one record costs one query. The caller
// must have made sure that pos_ is a valid index. loadOrder, update and remove drop the cached
// row.
const std::vector<Value>& Recordset::currentRow() const {
    const std::int64_t id = order_[static_cast<std::size_t>(pos_)];
    if (rowCached_ && rowCacheId_ == id)
        return rowCache_;
    sqlite3_stmt* s = st_->row.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
        const EngineError e = lastError(conn_->db);
        sqlite3_reset(s);
        // SQLITE_DONE means that the query worked but the rowid is gone; any other code is a
        // failure of the engine itself.
        if (rc != SQLITE_DONE)
            db::failEngine("Fields", table_, e, conn_->path);
        fail("Fields", "the current record no longer exists", "レコードが他のプログラムで削除されています");
    }
    rowCache_.clear();
    for (int i = 0; i < fieldCount(); ++i)
        rowCache_.push_back(column(s, i));
    sqlite3_reset(s);
    rowCacheId_ = id;
    rowCached_ = true;
    return rowCache_;
}

Value Recordset::field(int ordinal) const {
    checkOrdinal("Fields", ordinal);
    connection("Fields");
    // A field not set during Edit shows its stored value. During AddNew there is no stored row, so
    // an unset field shows the Null that addNew put in the buffer.
    if (mode_ == Mode::Edit && !dirty_[static_cast<std::size_t>(ordinal)])
        return currentRow()[static_cast<std::size_t>(ordinal)]; // not written yet: as stored
    if (mode_ != Mode::None)
        return buffer_[static_cast<std::size_t>(ordinal)];
    requireCurrent("Fields");
    return currentRow()[static_cast<std::size_t>(ordinal)];
}

// Converts the value to the field's type and only then stores it, so a refused value leaves the
// buffer as it was. Null is accepted for both types here; a NOT NULL column refuses it at update.
void Recordset::setField(int ordinal, const Value& value) {
    const char* op = "Fields.Value";
    checkOrdinal(op, ordinal);
    connection(op);
    if (mode_ == Mode::None)
        fail(op, "no AddNew or Edit in progress", kInternal, ordinal);
    const FieldDef& f = fields_[static_cast<std::size_t>(ordinal)];
    Value v = value;
    if (f.type == dbLong && !v.isNull()) {
        // Text is accepted for a Long if it is a whole number: "12" is stored as 12, "1.5" is
        // refused.
        const auto n = v.isInt() ? std::optional<std::int64_t>(v.toInt()) : parseWhole(v.toText());
        if (!n)
            fail(op, "\"" + v.toText() + "\" is not a whole number",
                 "フィールド" + inQuotes(f.name) + "には整数しか入りません（" + inQuotes(v.toText()) + "）", ordinal);
        // SQLite itself would store 64 bits, so the limit of a Long is kept here: 2147483647 fits,
        // 2147483648 does not.
        if (*n < INT32_MIN || *n > INT32_MAX)
            fail(op, std::to_string(*n) + " is out of the range of a Long field",
                 "フィールド" + inQuotes(f.name) + "に入る数の範囲を超えています（" + std::to_string(*n) + "）",
                 ordinal);
        v = Value(*n);
    } else if (f.type == dbText && v.isInt()) {
        v = Value(v.toText());
    }
    buffer_[static_cast<std::size_t>(ordinal)] = std::move(v);
    dirty_[static_cast<std::size_t>(ordinal)] = true;
}

// Fills the buffer with Null and touches neither the table nor the cursor; the record comes into
// being in update.
void Recordset::addNew() {
    requireNoPending("AddNew");
    buffer_.assign(fields_.size(), Value());
    dirty_.assign(fields_.size(), false);
    mode_ = Mode::AddNew;
}

void Recordset::edit() {
    requireNoPending("Edit");
    requireCurrent("Edit");
    // The record is read only if a field is read before Update: naming 100,000 records writes
    // them without reading each first. Update finds out when the record has gone meanwhile.
    buffer_.assign(fields_.size(), Value());
    dirty_.assign(fields_.size(), false);
    mode_ = Mode::Edit;
}

// Also the last step of a successful update. The cursor stays where it is, and a call with nothing
// pending changes nothing.
void Recordset::cancelUpdate() {
    mode_ = Mode::None;
    buffer_.clear();
    dirty_.clear();
}

void Recordset::update() {
    const char* op = "Update";
    connection(op);
    if (mode_ == Mode::None)
        fail(op, "no AddNew or Edit in progress", kInternal);
    requireTransaction(*conn_, op, table_);
    // Checked here, not left to the CHECK constraint: the message names the field and the sizes.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // Fields that were not set, are not text, have no size limit or hold Null have no length
        // to check.
        if (!dirty_[i] || fields_[i].type != dbText || fields_[i].size <= 0 || !buffer_[i].isText())
            continue;
        const auto n = characterCount(buffer_[i].toText());
        if (n > static_cast<std::size_t>(fields_[i].size))
            fail(op,
                 "text of " + std::to_string(n) + " characters is longer than the field (" +
                     std::to_string(fields_[i].size) + ")",
                 inQuotes(buffer_[i].toText()) + "は " + std::to_string(n) + " 文字で、フィールド" +
                     inQuotes(fields_[i].name) + "に入りません（" + std::to_string(fields_[i].size) + " 文字まで）",
                 static_cast<int>(i));
    }
    const std::string t = quoted(table_);
    // An Edit that set nothing ends without a write, as an UPDATE with an empty SET is not valid
    // SQL. An AddNew that set nothing goes on and inserts a row of defaults.
    if (mode_ == Mode::Edit && std::none_of(dirty_.begin(), dirty_.end(), [](bool d) { return d; })) {
        cancelUpdate();
        return;
    }
    auto& cache = mode_ == Mode::AddNew ? st_->insert : st_->update;
    // dirty_ decides which columns the SQL names, so a statement found under the same flags fits
    // without rebuilding it.
    auto it = cache.find(dirty_);
    if (it == cache.end()) {
        std::string sql;
        if (mode_ == Mode::AddNew) {
            std::string cols, marks;
            for (std::size_t i = 0; i < fields_.size(); ++i)
                if (dirty_[i]) {
                    cols += (cols.empty() ? "" : ", ") + quoted(fields_[i].name);
                    marks += marks.empty() ? "?" : ", ?";
                }
            sql = cols.empty() ? "INSERT INTO " + t + " DEFAULT VALUES"
                               : "INSERT INTO " + t + " (" + cols + ") VALUES (" + marks + ")";
        } else {
            std::string sets;
            for (std::size_t i = 0; i < fields_.size(); ++i)
                if (dirty_[i])
                    sets += (sets.empty() ? "" : ", ") + quoted(fields_[i].name) + " = ?";
            sql = "UPDATE " + t + " SET " + sets + " WHERE rowid = ?";
        }
        it = cache.emplace(dirty_, prepare(*conn_, sql, op, table_)).first;
    }
    sqlite3_stmt* s = it->second.get();
    sqlite3_reset(s);
    // The values must be bound in the same field order in which the SQL was built. With fields 0
    // and 2 set they take parameters 1 and 2, and for an Edit the rowid of the WHERE follows as 3.
    int k = 1;
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (dirty_[i])
            bind(s, k++, buffer_[i]);
    if (mode_ == Mode::Edit)
        sqlite3_bind_int64(s, k, order_[static_cast<std::size_t>(pos_)]);
    const int rc = sqlite3_step(s);
    const EngineError e = lastError(conn_->db);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        db::failEngine(op, table_, e, conn_->path); // the edit stays pending, to be corrected or cancelled
    if (mode_ == Mode::AddNew) {
        const std::int64_t id = sqlite3_last_insert_rowid(conn_->db);
        // Taken before order_ grows, because eof compares pos_ with its size and would be false
        // afterwards.
        const bool atEof = eof();
        // The new record goes to the end of the list whatever its key; it takes its sorted place
        // when the order is next loaded. The cursor does not move to it.
        order_.push_back(id);
        deleted_.push_back(false);
        if (atEof)
            pos_ = static_cast<std::ptrdiff_t>(order_.size()); // the new record lies behind; EOF stays EOF
        if (positionOf_) {
            // An id above all others can be appended with the table still sorted, which spares a
            // rebuild during long runs of AddNew. Any other id drops the table, and the next seek
            // builds it again.
            if (positionOf_->empty() || positionOf_->back().first < id)
                positionOf_->emplace_back(id, order_.size() - 1);
            else
                positionOf_.reset();
        }
    } else if (sqlite3_changes(conn_->db) == 0) {
        // The UPDATE ran but matched no row. The edit stays pending, since the cancelUpdate below
        // is not reached.
        fail(op, "the current record no longer exists", "レコードが他のプログラムで削除されています");
    }
    rowCached_ = false;
    cancelUpdate();
}

void Recordset::remove() {
    const char* op = "Delete";
    requireNoPending(op);
    requireCurrent(op);
    requireTransaction(*conn_, op, table_);
    sqlite3_stmt* s = st_->remove.get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, order_[static_cast<std::size_t>(pos_)]);
    const int rc = sqlite3_step(s);
    const EngineError e = lastError(conn_->db);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        db::failEngine(op, table_, e, conn_->path);
    // The entry is marked and not erased, so the positions held in pos_ and positionOf_ stay
    // right. The cursor remains on the deleted record, and the caller has to move before reading
    // again.
    deleted_[static_cast<std::size_t>(pos_)] = true;
    rowCached_ = false;
}

} // namespace db
