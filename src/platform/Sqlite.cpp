// SQLite errors, statements and connections.
#include "platform/Sqlite.h"

#include <cctype>
#include <utility>

namespace telvane::Sqlite {

// SQLite result codes that mean failure leave these wrappers as a SqliteError thrown here. The
// message is copied into the exception, so it outlives the connection, which a ConnectionGuard may
// close during unwinding.
void fail(sqlite3* db, int code) { throw SqliteError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)); }

void exec(sqlite3* db, const char* sql)
{
    int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        fail(db, code);
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db)
{
    // When preparing fails, SQLite leaves the statement null, so nothing leaks although the
    // destructor does not run after a throwing constructor.
    int code = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    if (code != SQLITE_OK)
        fail(db, code);
}

bool Statement::step()
{
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code != SQLITE_DONE)
        fail(db_, code);
    // False means finished, not failed: a successful upsert or delete without result rows also
    // ends here.
    return false;
}

void Statement::bindText(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the text may go away before step runs.
    int code = sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(db_, code);
}

void Statement::bindValue(int index, const DefaultsValue& value)
{
    int code = SQLITE_OK;
    if (const auto* flag = std::get_if<bool>(&value))
        code = sqlite3_bind_int64(statement_, index, *flag ? 1 : 0);
    else if (const auto* integer = std::get_if<std::int64_t>(&value))
        code = sqlite3_bind_int64(statement_, index, *integer);
    else if (const auto* number = std::get_if<double>(&value))
        code = sqlite3_bind_double(statement_, index, *number);
    else
        return bindText(index, std::get<std::string>(value));
    if (code != SQLITE_OK)
        fail(db_, code);
}

std::string Statement::text(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // Asked after the text, because fetching the text may convert the value and change its length.
    // A NULL column reads as an empty string.
    int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

void Statement::reset()
{
    // A stepped statement must be reset before it takes new bindings; clearing them keeps one
    // row's values out of the next.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

void closeUntouched(sqlite3* db)
{
    // The option must be set before closing, and it needs a real connection; a released guard
    // passes null.
    if (db)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    sqlite3_close(db);
}

sqlite3* ConnectionGuard::release() { return std::exchange(db_, nullptr); }

std::string fileUri(const std::filesystem::path& file)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // Unsigned bytes keep the table index within 0 to 15. A space, 0x20, becomes "%20", and a
    // question mark becomes "%3F", so it cannot start the parameters that a caller appends.
    for (unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xf];
        }
    }
    return uri;
}

}  // namespace telvane::Sqlite
