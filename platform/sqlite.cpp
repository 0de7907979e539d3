// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sqlite.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/whole_number.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace db {

struct Connection::State {
    sqlite3* db = nullptr;
    std::string path;
    bool transaction = false; // a Transaction is open on this connection

    ~State() {
        if (db)
            sqlite3_close_v2(db); // rolls back what no commit took
    }
};

namespace {

using sys::fill;
namespace texts = sys::texts;

std::string internal() {
    return fill(texts::kCauseInternal);
}
std::string endedByEngine() {
    return fill(texts::kCauseDbEndedByEngine);
}

[[noreturn]] void fail(std::string_view op, std::string_view where, std::string_view detail, std::string_view path,
                       std::string text, int code = 0) {
    std::string m(op);
    m += ": ";
    if (!where.empty()) {
        m += where;
        m += ": ";
    }
    m += detail;
    m += " in ";
    m += path;
    throw Error(std::move(text), std::move(m), code);
}

// Whether chattr +i or +a keeps the file from change (root too): the engine then opens it read-only.
bool protectedFromChange(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool got = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return got && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

std::string folderOf(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(path.substr(0, slash));
}

[[noreturn]] void failEngine(std::string_view op, std::string_view where, sqlite3* h, std::string_view path) {
    const int code = h ? sqlite3_extended_errcode(h) : SQLITE_NOMEM;
    std::string text = sys::sqliteText(code, h ? sqlite3_system_errno(h) : 0);
    const int primary = code & 0xFF;
    if ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) && protectedFromChange(std::string(path)))
        text = fill(texts::kCauseDbProtected);
    else if ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) && protectedFromChange(folderOf(path)))
        text = fill(texts::kCauseDbFolderProtected);
    fail(op, where, h ? sqlite3_errmsg(h) : "out of memory", path, std::move(text), code);
}

// The file under its folder's real path: SQLite's NOFOLLOW refuses a link anywhere on the path, and
// the folder may well be reached through one; only the file itself must not be a link.
std::string realFolderPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return path;
    std::string out = real;
    std::free(real);
    if (out.back() != '/')
        out += '/';
    return out + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// The system's own VFS, except that deleting the rollback journal is tried again when it fails
// (EBUSY): on an SMB share through smbnetfs the journal's handle is closed only after close()
// returns (FUSE releases it later), and the server refuses to delete a file still open. A commit
// would fail with "disk I/O error" at random otherwise. Twenty tries, two seconds at most.
sqlite3_vfs* systemVfs = nullptr; // its methods read their own pAppData: a copy keeps it

int deleteRetrying(sqlite3_vfs*, const char* name, int syncDir) {
    sqlite3_vfs* base = systemVfs;
    return sys::whileBusy([&] { return base->xDelete(base, name, syncDir); }, 10'000,
                          [](int rc) { return rc == SQLITE_IOERR_DELETE; });
}

const char* folderVfs() {
    static const char* name = [] {
        systemVfs = sqlite3_vfs_find(nullptr);
        static sqlite3_vfs vfs = *systemVfs;
        vfs.zName = "tifnamer";
        vfs.xDelete = deleteRetrying;
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

// The connection's settings and a first read, so that a file of another kind fails here, not at first use.
std::unique_ptr<Connection::State> connect(const std::string& path, const char* op) {
    auto s = std::make_unique<Connection::State>();
    s->path = path;
    // A connection is used by one thread only: no mutex around every column read. A link at the
    // database's name would take the record of a pass, and its -journal, out of the folder.
    const int rc = sqlite3_open_v2(realFolderPath(path).c_str(), &s->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, folderVfs());
    sqlite3* h = s->db;
    if (rc != SQLITE_OK)
        fail(op, "", std::string("cannot open (") + (h ? sqlite3_errmsg(h) : sqlite3_errstr(rc)) + ")", path,
             sys::sqliteText(h ? sqlite3_extended_errcode(h) : rc, h ? sqlite3_system_errno(h) : 0, true), rc);
    sqlite3_extended_result_codes(h, 1);
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* probe = nullptr;
    int prc = sqlite3_prepare_v2(h, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
    if (prc == SQLITE_OK)
        prc = sqlite3_step(probe) == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(h);
    sqlite3_finalize(probe);
    if ((prc & 0xFF) == SQLITE_NOTADB)
        fail(op, "", "the file is not a SQLite database", path, sys::sqliteText(prc), prc);
    if ((prc & 0xFF) == SQLITE_CORRUPT)
        fail(op, "", std::string("the database file is damaged (") + sqlite3_errmsg(h) + ")", path,
             sys::sqliteText(prc), prc);
    if (prc != SQLITE_OK)
        fail(op, "", std::string("cannot read the database (") + sqlite3_errmsg(h) + ")", path,
             sys::sqliteText(prc, sqlite3_system_errno(h), true), prc);
    // Rollback journal, not WAL: the files lie on shares beside the scans, and WAL would leave -wal/-shm files.
    sqlite3_stmt* mode = nullptr;
    bool journalSet = sqlite3_prepare_v2(h, "PRAGMA journal_mode = DELETE", -1, &mode, nullptr) == SQLITE_OK &&
                      sqlite3_step(mode) == SQLITE_ROW &&
                      sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "delete") == 0;
    sqlite3_finalize(mode);
    if (!journalSet)
        fail(op, "", "cannot set the rollback journal", path, fill(texts::kCauseDbJournal));
    // The names are looked up at random over the name index: keep a large folder's pages in memory
    // (bounded by the file's size; no mmap, the files may lie on a share).
    if (sqlite3_exec(h, "PRAGMA synchronous = FULL; PRAGMA cache_size = -65536", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        failEngine(op, "", h, path);
    return s;
}

} // namespace

Error::Error(std::string text, std::string technical, int code)
    : std::runtime_error(std::move(text)), technical_(std::move(technical)), code_(code) {}

std::string technicalText(const std::exception& e) {
    if (const auto* d = dynamic_cast<const Error*>(&e); d && !d->technical().empty())
        return d->technical();
    return e.what();
}

std::size_t characterCount(std::string_view utf8) {
    // Counts every byte that is not a continuation byte, as SQLite's length() does.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string quoted(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + '"';
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<State> state) : s_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Connection Connection::create(const std::string& path) {
    const char* op = "CreateDatabase";
    // O_EXCL makes the check and the creation one step: a file made meanwhile by anyone is never taken over.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        // The file is new: what is missing is the folder.
        fail(op, "", err == EEXIST ? std::string("the file exists already") : std::strerror(err), path,
             err == ENOENT ? fill(texts::kCauseNoFolder) : sys::errnoText(err, sys::Access::Folder));
    }
    ::close(fd);
    try {
        return Connection(connect(path, op)); // an empty file is an empty database
    } catch (...) {
        ::unlink(path.c_str()); // made by this call a moment ago; a half-made file would block the next try
        throw;
    }
}

Connection Connection::open(const std::string& path) {
    const char* op = "OpenDatabase";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        fail(op, "", err == ENOENT ? std::string("no such file") : std::strerror(err), path,
             sys::errnoText(err, sys::Access::Read));
    }
    if (S_ISDIR(st.st_mode))
        fail(op, "", "a folder, not a database file", path, fill(texts::kCauseDbIsFolder));
    if (S_ISLNK(st.st_mode))
        fail(op, "", "a symbolic link, which is not followed", path, sys::errnoText(ELOOP));
    // A pipe or a device would block the engine or fail with a system error's number.
    if (!S_ISREG(st.st_mode))
        fail(op, "", "not a regular file", path, fill(texts::kCauseDbNotRegular));
    return Connection(connect(path, op));
}

const std::string& Connection::path() const {
    static const std::string none;
    return s_ ? s_->path : none;
}

sqlite3* Connection::handle() const {
    return s_ ? s_->db : nullptr;
}

void Connection::exec(const std::string& sql) {
    if (!s_)
        throw Error(internal(), "Execute: the connection was moved from");
    if (s_->transaction && sqlite3_get_autocommit(s_->db))
        fail("Execute", "", "the transaction was ended by the engine after an earlier error", s_->path,
             endedByEngine());
    if (sqlite3_exec(s_->db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        failEngine("Execute", "", s_->db, s_->path);
}

bool Connection::hasTable(const std::string& table) {
    Statement st(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    return st.bind(1, table).step();
}

bool Connection::hasIndex(const std::string& table, const std::string& index) {
    Statement st(*this, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE AND "
                        "name = ?2 COLLATE NOCASE");
    return st.bind(1, table).bind(2, index).step();
}

std::vector<Connection::Column> Connection::columns(const std::string& table) {
    std::vector<Column> out;
    Statement st(*this, "SELECT name, upper(type) FROM pragma_table_info(?1) ORDER BY cid", table);
    st.bind(1, table);
    while (st.step()) {
        Column c{st.text(0)};
        const std::string type = st.text(1);
        c.integer = type.find("INT") != std::string::npos;
        const bool textual = type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
                             type.find("TEXT") != std::string::npos;
        const auto open = type.find('(');
        if (!c.integer && textual && open != std::string::npos) {
            std::string_view n = std::string_view(type).substr(open + 1);
            n = n.substr(0, n.find_first_of(",)"));
            while (!n.empty() && n.front() == ' ')
                n.remove_prefix(1);
            while (!n.empty() && n.back() == ' ')
                n.remove_suffix(1);
            if (auto size = sys::readWholeNumber(n, false, 1 << 30); size && size->value > 0 && size->value < 1 << 30)
                c.size = static_cast<int>(size->value);
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string Connection::orderOfIndex(const std::string& table, const std::string& index) {
    const auto cols = columns(table);
    if (cols.empty())
        fail("Index", table, "no table \"" + table + "\"", path(),
             fill(texts::kCauseDbNoTable, {{"table", sys::quoted(table)}}));
    if (!hasIndex(table, index))
        fail("Index", table, "no index \"" + index + "\"", path(),
             fill(texts::kCauseDbNoIndex, {{"index", sys::quoted(index)}}));
    Statement st(*this, "SELECT cid FROM pragma_index_info(?1) ORDER BY seqno", table);
    st.bind(1, index);
    std::string order;
    bool keys = false;
    while (st.step()) {
        const auto cid = st.integer(0);
        if (!cid || *cid < 0 || *cid >= static_cast<std::int64_t>(cols.size()))
            fail("Index", table, "the index \"" + index + "\" is on an expression, which cannot be walked here", path(),
                 fill(texts::kCauseDbIndexForm, {{"index", sys::quoted(index)}}));
        const Column& c = cols[static_cast<std::size_t>(*cid)];
        // Jet compared keys without case; NOCASE keeps that, whatever collation the index has.
        order += quoted(c.name) + (c.integer ? ", " : " COLLATE NOCASE, ");
        keys = true;
    }
    if (!keys)
        fail("Index", table, "the index \"" + index + "\" is on an expression, which cannot be walked here", path(),
             fill(texts::kCauseDbIndexForm, {{"index", sys::quoted(index)}}));
    return "ORDER BY " + order + "rowid";
}

// ---- Transaction ----

Transaction::Transaction(Connection& connection) : s_(connection.s_.get()) {
    if (!s_)
        throw Error(internal(), "BeginTrans: the connection was moved from");
    if (s_->transaction)
        fail("BeginTrans", "", "a transaction is open already", s_->path, internal());
    begin();
}

void Transaction::begin() {
    // IMMEDIATE takes the write lock now, waiting up to the busy timeout; a deferred transaction could meet
    // another writer later with SQLITE_BUSY and no wait at all.
    const bool readOnly = sqlite3_db_readonly(s_->db, "main") == 1;
    if (sqlite3_exec(s_->db, readOnly ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        failEngine("BeginTrans", "", s_->db, s_->path);
    s_->transaction = open_ = true;
}

Transaction::Transaction(Transaction&& o) noexcept : s_(o.s_), open_(std::exchange(o.open_, false)) {}

Transaction::~Transaction() {
    if (!open_)
        return;
    if (!sqlite3_get_autocommit(s_->db))
        sqlite3_exec(s_->db, "ROLLBACK", nullptr, nullptr, nullptr); // closing rolls back as well if this fails
    s_->transaction = false;
}

void Transaction::commit() {
    if (!open_)
        throw Error(internal(), "CommitTrans: no transaction is open");
    // SQLite ends a transaction by itself after some errors (disk full, I/O); what came after would have
    // been written record by record.
    if (sqlite3_get_autocommit(s_->db))
        fail("CommitTrans", "", "the transaction was ended by the engine after an earlier error", s_->path,
             endedByEngine());
    if (sqlite3_exec(s_->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        failEngine("CommitTrans", "", s_->db, s_->path);
    open_ = s_->transaction = false;
}

void Transaction::commitAndContinue() {
    commit();
    begin();
}

// ---- Statement ----

namespace {
std::atomic<std::uint64_t> runs{0};
} // namespace

std::uint64_t Statement::runsStarted() {
    return runs.load(std::memory_order_relaxed);
}

Statement::Statement(Connection& connection, const std::string& sql, std::string where)
    : s_(connection.s_.get()), where_(std::move(where)) {
    if (!s_)
        throw Error(internal(), "Prepare: the connection was moved from");
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(s_->db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st_, &tail) !=
        SQLITE_OK)
        failEngine("Prepare", where_, s_->db, s_->path);
    if (!st_)
        db::fail("Prepare", where_, "no statement in \"" + sql + "\"", s_->path, internal());
    if (tail && *tail && std::any_of(tail, sql.c_str() + sql.size(), [](char c) {
            return !std::isspace(static_cast<unsigned char>(c)) && c != ';';
        })) {
        sqlite3_finalize(st_);
        st_ = nullptr;
        db::fail("Prepare", where_, "more than one statement in \"" + sql + "\"", s_->path, internal());
    }
}

Statement::Statement(Statement&& o) noexcept
    : s_(o.s_), st_(std::exchange(o.st_, nullptr)), where_(std::move(o.where_)) {}

Statement::~Statement() {
    sqlite3_finalize(st_);
}

Statement& Statement::bind(int i, std::int64_t value) {
    bound(sqlite3_bind_int64(st_, i, value), i);
    return *this;
}

Statement& Statement::bind(int i, std::string_view text) {
    bound(sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT), i);
    return *this;
}

Statement& Statement::bindUncopied(int i, std::string_view text) {
    bound(sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC), i);
    return *this;
}

// A parameter the engine refused: one out of range is the program's fault; a text too large or
// no memory, the data's.
void Statement::bound(int rc, int i) const {
    if (rc == SQLITE_OK)
        return;
    const int primary = rc & 0xFF;
    db::fail("Bind", where_, "parameter " + std::to_string(i) + ": " + sqlite3_errmsg(s_->db), s_->path,
             primary == SQLITE_RANGE || primary == SQLITE_MISUSE ? internal() : sys::sqliteText(rc), rc);
}

bool Statement::step() {
    if (s_->transaction && sqlite3_get_autocommit(s_->db) && !sqlite3_stmt_readonly(st_))
        fail(endedByEngine(), "the transaction was ended by the engine after an earlier error");
    if (!sqlite3_stmt_busy(st_))
        runs.fetch_add(1, std::memory_order_relaxed);
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(s_->db);
        const std::string words = sys::sqliteText(code, sqlite3_system_errno(s_->db));
        const std::string engine = sqlite3_errmsg(s_->db);
        sqlite3_reset(st_); // no read lock outlives the failure
        db::fail("Step", where_, engine, s_->path, words, code);
    }
    return false;
}

std::int64_t Statement::run() {
    while (step()) {
    }
    sqlite3_reset(st_);
    return sqlite3_changes64(s_->db);
}

void Statement::reset() {
    sqlite3_reset(st_);
}

Statement::Kind Statement::kind(int col) const {
    switch (sqlite3_column_type(st_, col)) {
    case SQLITE_NULL:
        return Kind::Null;
    case SQLITE_INTEGER:
        return Kind::Integer;
    case SQLITE_FLOAT:
        return Kind::Real;
    case SQLITE_BLOB:
        return Kind::Blob;
    default:
        return Kind::Text;
    }
}

bool Statement::isNull(int col) const {
    return sqlite3_column_type(st_, col) == SQLITE_NULL;
}

std::optional<std::int64_t> Statement::integer(int col) const {
    switch (sqlite3_column_type(st_, col)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(st_, col);
    case SQLITE_FLOAT: {
        // Only other tools write reals; whole ones read as numbers.
        const double d = sqlite3_column_double(st_, col);
        if (std::floor(d) == d && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::string Statement::text(int col) const {
    switch (sqlite3_column_type(st_, col)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return std::to_string(sqlite3_column_int64(st_, col));
    case SQLITE_FLOAT: {
        if (auto n = integer(col))
            return std::to_string(*n);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st_, col));
        return buf;
    }
    default: {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
    }
    }
}

std::string_view Statement::textView(int col) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))) : std::string_view();
}

std::optional<std::string> Statement::optionalText(int col) const {
    if (isNull(col))
        return std::nullopt;
    return text(col);
}

void Statement::fail(const std::string& text, const std::string& technical) const {
    const int code = text.empty() ? sqlite3_extended_errcode(s_->db) : 0;
    db::fail("Step", where_, technical.empty() ? std::string(sqlite3_errmsg(s_->db)) : technical, s_->path,
             text.empty() ? sys::sqliteText(code, sqlite3_system_errno(s_->db)) : text, code);
}

// ---- TextFunction ----

namespace {
void callTextFunction(sqlite3_context* context, int, sqlite3_value** args) {
    const auto& text = *static_cast<const TextFunction::Lookup*>(sqlite3_user_data(context));
    if (sqlite3_value_type(args[0]) != SQLITE_INTEGER) {
        sqlite3_result_null(context);
        return;
    }
    try {
        if (const auto t = text(sqlite3_value_int64(args[0])))
            sqlite3_result_text(context, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
        else
            sqlite3_result_null(context);
    } catch (const std::exception& e) { // never through the engine's C frames
        sqlite3_result_error(context, e.what(), -1);
    }
}
} // namespace

TextFunction::TextFunction(Connection& connection, std::string name, Lookup text)
    : s_(connection.s_.get()), name_(std::move(name)), text_(std::move(text)) {
    if (!s_)
        throw Error(internal(), "Function: the connection was moved from");
    if (sqlite3_create_function_v2(s_->db, name_.c_str(), 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, &text_, callTextFunction,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        failEngine("Function", name_, s_->db, s_->path);
}

TextFunction::~TextFunction() {
    sqlite3_create_function_v2(s_->db, name_.c_str(), 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace db
