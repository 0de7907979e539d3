// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A thin layer over the SQLite C library: a connection, a transaction that rolls back unless
// committed, a prepared statement, and an error that says in Japanese what went wrong.
//
// The databases are ordinary SQLite 3 files: other SQLite tools read and write them. Connections
// keep the rollback journal (no WAL: the files lie on shares beside the scans) and synchronous FULL,
// and wait for another connection's lock up to the busy timeout.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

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

// The engine's or the system's own words of a caught error, for the program's log
// (sys::Message::technical): a db::Error's technical() (the operation, the file and SQLite's words),
// else what() as it is.
std::string technicalText(const std::exception& e);

// Number of characters of a UTF-8 text (code points), the unit of the fields' size limits.
std::size_t characterCount(std::string_view utf8);
// An identifier for SQL text: in double quotes, a quote inside doubled.
std::string quoted(std::string_view identifier);

class Connection {
public:
    // A new, empty database file; refused when the file exists, and never takes over a file made
    // meanwhile by anyone.
    static Connection create(const std::string& path);
    // An existing database, writable; refused when the file is missing, a folder, not a database or
    // damaged. Never creates a file.
    static Connection open(const std::string& path);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    const std::string& path() const;
    sqlite3* handle() const;

    // Runs SQL that takes no parameters and gives no rows (the schema).
    void exec(const std::string& sql);

    bool hasTable(const std::string& table);
    bool hasIndex(const std::string& table, const std::string& index);
    struct Column {
        std::string name;
        bool integer = false; // declared with INT in its type
        int size = 0;         // characters, from "TEXT(12)" and the like; 0 = no limit
    };
    // The table's columns in order; none when there is no such table.
    std::vector<Column> columns(const std::string& table);
    // "ORDER BY" and the order the index walks: its keys, texts without regard to case, then rowid.
    // Throws when the index is missing or made on an expression.
    std::string orderOfIndex(const std::string& table, const std::string& index);

    struct State;

private:
    explicit Connection(std::unique_ptr<State> state);
    friend class Transaction;
    friend class Statement;
    friend class TextFunction;
    std::unique_ptr<State> s_;
};

// Takes the write lock at once (BEGIN IMMEDIATE, waiting up to the busy timeout). Destroyed without
// commit(), it rolls back: a command that fails part way leaves the file as it was. It must not
// outlive its connection, which may be moved meanwhile.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    Transaction(Transaction&&) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    void commit(); // on SQLITE_BUSY the transaction stays open: nothing is lost
    // Commits what was done so far and begins again, keeping the file to this connection.
    void commitAndContinue();

private:
    void begin();
    Connection::State* s_;
    bool open_ = false;
};

class Statement {
public:
    // One statement; `where` (a table) names the place in the errors.
    Statement(Connection& connection, const std::string& sql, std::string where = {});
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Parameters count from 1. Texts are copied. A parameter the engine refuses throws.
    Statement& bind(int i, std::int64_t value);
    Statement& bind(int i, std::string_view text);
    // Without SQLite's copy: the text must stay as it is until the statement is finalized.
    Statement& bindUncopied(int i, std::string_view text);
    // True when a row stands, false when done; throws on a failure. A write inside a transaction that
    // the engine ended after an earlier error is refused, so it is never committed by itself.
    bool step();
    // Runs to the end and resets; the number of rows changed.
    std::int64_t run();
    void reset(); // ready to run again; the bindings stay

    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind(int col) const; // of the value in this row
    bool isNull(int col) const;
    // A whole number (also a whole real another tool wrote), or nothing.
    std::optional<std::int64_t> integer(int col) const;
    // The column as text: "" for Null, numbers in decimal.
    std::string text(int col) const;
    std::optional<std::string> optionalText(int col) const;
    // The column's UTF-8 text as the engine holds it, valid until the next step or reset: for reading
    // many rows without a copy.
    std::string_view textView(int col) const;

    // A failure of this statement with the engine's words; with `text`, those words instead.
    [[noreturn]] void fail(const std::string& text = {}, const std::string& technical = {}) const;

    // How many times a statement, any of this process, began to run (its first step after preparing
    // or a reset): the engine's work counted, for tests that keep a command to a few statements.
    static std::uint64_t runsStarted();

private:
    void bound(int rc, int i) const;
    Connection::State* s_;
    sqlite3_stmt* st_ = nullptr;
    std::string where_;
};

// An SQL function of one integer for this connection's statements, `name(i)`: the text that `text(i)`
// gives, Null where it gives none. The text is not copied, so it must stay as it is while a statement
// uses it. Only statements call it, never the file's own schema (a view, a trigger). Removed with
// this object, which must not outlive its connection.
class TextFunction {
public:
    using Lookup = std::function<std::optional<std::string_view>(std::int64_t)>;
    TextFunction(Connection& connection, std::string name, Lookup text);
    TextFunction(const TextFunction&) = delete;
    TextFunction& operator=(const TextFunction&) = delete;
    ~TextFunction();

private:
    Connection::State* s_;
    std::string name_;
    Lookup text_;
};

} // namespace db
