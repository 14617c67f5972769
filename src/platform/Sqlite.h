// Thin wrappers of SQLite's C interface as the defaults store uses them: errors as exceptions
// that keep SQLite's code, statements and connections that close themselves.
//
//   Sqlite::Statement select(db, "SELECT key, value FROM defaults");
//   while (select.step()) use(select.text(0));
//
// A connection and its statements belong to one thread at a time.
#pragma once

#include "support/Defaults.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace telvane::Sqlite {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    int primaryCode() const { return code_ & 0xff; }

private:
    int code_;
};

// Throws the error of `code`, with the connection's message when there is a connection.
[[noreturn]] void fail(sqlite3* db, int code);
// Runs SQL without results.
void exec(sqlite3* db, const char* sql);

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return statement_; }
    // Steps once; true while there is a row.
    bool step();
    void bindText(int index, std::string_view text);
    void bindValue(int index, const DefaultsValue& value);
    std::string text(int column) const;
    void reset();

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Closes a connection to a file that may be broken without touching the file: a normal
// close would fold the write-ahead log into it and delete the log.
void closeUntouched(sqlite3* db);

// Closes a connection unless it is released.
class ConnectionGuard {
public:
    explicit ConnectionGuard(sqlite3* db) : db_(db) {}
    ~ConnectionGuard() { closeUntouched(db_); }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
    sqlite3* release();

private:
    sqlite3* db_;
};

// The "file:" URI of a path, for the URI parameters of sqlite3_open_v2.
std::string fileUri(const std::filesystem::path& file);

}  // namespace telvane::Sqlite
