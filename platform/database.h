#pragma once
// Table cursors over SQLite, in the shape the programs were written against (a Jet/DAO-like
// workspace, database, table definitions and table-type recordsets).
//
// A database file is an ordinary SQLite 3 file. Every table, field and index keeps its name as a
// real SQLite table, column and index. Text fields carry their size in the declared type
// ("TEXT(12)") and a CHECK, so other SQLite tools see and keep the limit too. Keys of text fields
// compare with SQLite's built-in NOCASE, as Jet compared them without regard to case.
//
// All changes made through one opened Database form one transaction, committed by commit() (the
// command releasing the database). A Database destroyed without commit() rolls back, so a command
// that fails part way leaves the file as it was. The transaction takes the write lock when the
// database is opened (rollback journal, no WAL): other connections may read meanwhile, but must not
// hold a statement open across a commit, and their writes wait until the Database is released.
//
// Which index is primary is kept in the table "MSysIndexes" (SQLite has no such flag for an index),
// the creation locale in "MSysLocale".

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace db {

namespace detail {
struct Connection;
}

// Every failure of the engine. what() says in Japanese what went wrong, naming the table or the field
// where one is concerned (the caller names the file); technical() names the operation, the file and
// the engine's own words, for developers.
class Error : public std::runtime_error {
public:
    explicit Error(std::string text, std::string technical = {}, int code = 0);
    const std::string& technical() const { return technical_; }
    int code() const { return code_; } // SQLite's extended result code, or 0

private:
    std::string technical_;
    int code_;
};

enum FieldType : int { dbLong = 4, dbText = 10 };

// A field's value: Null, a whole number or a text (UTF-8).
class Value {
public:
    Value() = default;
    Value(std::nullopt_t) {}
    Value(std::int64_t n) : v_(n) {}
    Value(int n) : v_(std::int64_t{n}) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }
    std::int64_t toInt() const;   // a text that is a whole number converts; Null or other text throws
    std::string toText() const;   // a number converts to decimal; Null gives ""
    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::int64_t, std::string> v_;
};

struct FieldDef {
    std::string name;
    FieldType type = dbText;
    int size = 0; // characters, for text fields; 0 = no limit
};

struct IndexDef {
    std::string name;
    std::vector<std::string> fields; // ascending
    bool primary = false;
    bool unique = false;
};

class TableDef {
public:
    explicit TableDef(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    FieldDef createField(std::string name, FieldType type, int size = 0) const { return {std::move(name), type, size}; }
    IndexDef createIndex(std::string name) const { return {std::move(name), {}, false, false}; }
    void appendField(FieldDef f) { fields_.push_back(std::move(f)); }
    void appendIndex(IndexDef i) { indexes_.push_back(std::move(i)); }

    const std::vector<FieldDef>& fields() const { return fields_; }
    const std::vector<IndexDef>& indexes() const { return indexes_; }

private:
    std::string name_;
    std::vector<FieldDef> fields_;
    std::vector<IndexDef> indexes_;
};

class Recordset;

class Database {
public:
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database(); // rolls back what commit() has not committed

    const std::string& path() const { return path_; }
    const std::string& locale() const { return locale_; }

    // Stores the table with its fields (in order) and indexes.
    void appendTableDef(const TableDef& def);
    // The stored definition of a table (TableDefs by name); throws when there is none.
    TableDef tableDef(const std::string& table) const;
    bool hasTable(const std::string& table) const;
    bool hasIndex(const std::string& table, const std::string& index) const;
    // Adds an index to a stored table (TableDefs(name).Indexes.Append).
    void appendIndex(const std::string& table, const IndexDef& index);

    // A table-type cursor (type 1) over the whole table.
    Recordset openRecordset(const std::string& table, int type = 1);

    // Runs plain SQL within this database's transaction (for the program's own bookkeeping
    // tables); parameters are bound, never spliced into the text.
    void exec(const std::string& sql, const std::vector<Value>& params = {});
    std::vector<std::vector<Value>> query(const std::string& sql, const std::vector<Value>& params = {}) const;

    // Commits everything done through this database so far and starts a new transaction.
    void commit();
    // Commits and closes; the object may only be destroyed afterwards.
    void close();

    // The connection; null once closed or moved from.
    sqlite3* handle() const;

private:
    friend class Workspace;
    Database(std::shared_ptr<detail::Connection> conn, std::string locale);
    void begin();
    void release() noexcept;
    detail::Connection& connection(const char* op) const;
    // Shared with the recordsets, so that moving a Database (into an optional, out of a function) leaves
    // them working, and a recordset outliving its Database fails with an Error instead of crashing.
    std::shared_ptr<detail::Connection> conn_;
    std::string path_;
    std::string locale_;
};

class Workspace {
public:
    // Workspaces(0): the default workspace.
    static Workspace& defaultWorkspace();

    // A new, empty database; refused when the file exists. The file and its locale are stored at
    // once; the transaction covers only what is done with it afterwards.
    Database createDatabase(const std::string& path, const std::string& locale);
    // An existing database, shared and writable; refused when the file is missing or is not a
    // database. Never creates a file.
    Database openDatabase(const std::string& path);
};

// A table-type cursor. Without Index() it walks the primary index (or insertion order); after
// Index(name) it walks that index in ascending order, text keys without regard to case.
class Recordset {
public:
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;
    ~Recordset();

    const std::string& table() const { return table_; }
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const FieldDef& fieldDef(int ordinal) const;
    std::int64_t recordCount() const; // records in the table now

    void setIndex(const std::string& index); // Index = name; stands on the first record
    void moveFirst();                        // throws when the table is empty (no current record)
    void moveNext();                         // throws at EOF
    bool bof() const;
    bool eof() const;
    // Seek "=": stands on the first record whose key in the current index equals the value; when
    // there is none, returns false and there is no current record (NoMatch).
    bool seek(const std::string& op, const Value& key);
    bool noMatch() const { return noMatch_; }

    // Fields(n).Value of the current record (or of the record being added or edited).
    Value field(int ordinal) const;
    void setField(int ordinal, const Value& value); // only between AddNew/Edit and Update

    void addNew();
    void edit();
    void update(); // a text longer than its field is refused, never cut
    void cancelUpdate();
    void remove(); // Delete: removes the current record; MoveNext goes on to the next one

private:
    friend class Database;
    Recordset(std::shared_ptr<detail::Connection> conn, std::string table);
    sqlite3* connection(const char* op) const;
    [[noreturn]] void fail(const char* op, const std::string& detail, const std::string& text,
                           int ordinal = -1) const;
    [[noreturn]] void failEngine(const char* op) const;
    void checkOrdinal(const char* op, int ordinal) const;
    void requireCurrent(const char* op) const;
    void requireNoPending(const char* op) const;
    void loadOrder(const std::string& orderBy);
    void toFirst();
    const std::vector<Value>& currentRow() const;
    std::ptrdiff_t positionOf(std::int64_t rowid);

    std::shared_ptr<detail::Connection> conn_;
    std::string table_;
    std::vector<FieldDef> fields_;
    std::string index_;                 // "" = default order
    std::vector<std::int64_t> order_;   // rowids in the current order
    std::vector<bool> deleted_;         // parallel to order_
    std::ptrdiff_t pos_ = 0;            // -1 = no current record (after a failed Seek), order_.size() = EOF
    bool bof_ = false;                  // set when positioning found no record at all
    bool noMatch_ = false;
    enum class Mode { None, AddNew, Edit } mode_ = Mode::None;
    std::vector<Value> buffer_;
    std::vector<bool> dirty_;           // fields written since AddNew/Edit
    struct Statements;
    std::unique_ptr<Statements> st_;
    mutable std::vector<Value> rowCache_;
    mutable std::int64_t rowCacheId_ = 0;
    mutable bool rowCached_ = false;
    // (rowid, position) sorted by rowid, built at the first Seek after the order changed.
    std::unique_ptr<std::vector<std::pair<std::int64_t, std::size_t>>> positionOf_;
};

// Number of characters of a UTF-8 text (code points), the unit of field sizes.
std::size_t characterCount(std::string_view utf8);

} // namespace db
