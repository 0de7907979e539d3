// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The database file as another SQLite client sees it: plain SQLite C API, nothing of the
// program's own layer, so a test sees what is on the disk.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

// Every row of a query, read-only, columns joined by "|", Null as `null`. A file that does not
// open or a query that fails gives one row that says so, never an empty table.
inline std::vector<std::string> peek(const std::filesystem::path& db, const std::string& query,
                                     const std::string& null = "NULL") {
    std::vector<std::string> out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.push_back("<cannot open: " + std::string(h ? sqlite3_errmsg(h) : "no memory") + ">");
        sqlite3_close(h);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out.push_back("<error: " + std::string(sqlite3_errmsg(h)) + ">");
    } else {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                r +=
                    (i ? "|" : "") + (t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : null);
            }
            out.push_back(r);
        }
        if (rc != SQLITE_DONE)
            out.push_back("<error: " + std::string(sqlite3_errmsg(h)) + ">");
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

// Runs statements on the file as another tool would; "" when they ran, else SQLite's message.
inline std::string poke(const std::filesystem::path& db, const std::string& statements) {
    sqlite3* h = nullptr;
    std::string what;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) {
        what = "cannot open: " + std::string(h ? sqlite3_errmsg(h) : "no memory");
    } else {
        char* error = nullptr;
        if (sqlite3_exec(h, statements.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            what = error ? error : "failed";
        sqlite3_free(error);
    }
    sqlite3_close(h);
    return what;
}

// One statement with its parameters bound as text (any bytes, NUL included) or Null.
inline std::string poke(const std::filesystem::path& db, const std::string& statement,
                        const std::vector<std::optional<std::string>>& params) {
    sqlite3* h = nullptr;
    std::string what;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) {
        what = "cannot open: " + std::string(h ? sqlite3_errmsg(h) : "no memory");
    } else if (sqlite3_prepare_v2(h, statement.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        what = sqlite3_errmsg(h);
    } else {
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i])
                sqlite3_bind_text(st, static_cast<int>(i + 1), params[i]->data(), static_cast<int>(params[i]->size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(st, static_cast<int>(i + 1));
        if (sqlite3_step(st) != SQLITE_DONE)
            what = sqlite3_errmsg(h);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return what;
}

} // namespace support
