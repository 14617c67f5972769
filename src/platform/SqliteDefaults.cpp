// The user-defaults store on SQLite: opening and reading the file (a damaged one is moved aside
// by DefaultsRecovery), and the background writer that turns each change into one upsert or delete.
#include "platform/SqliteDefaults.h"

#include "platform/DefaultsRecovery.h"
#include "platform/Sqlite.h"
#include "support/Diagnostics.h"
#include "support/Paths.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace telvane {

namespace fs = std::filesystem;

namespace {

using namespace Sqlite;
using DefaultsRecovery::isDamaged;
using DefaultsRecovery::moveAside;

// Another process may hold the write lock for a moment; wait this long for it.
constexpr int busyTimeoutMilliseconds = 5000;
// After a failed write the writer tries again this much later (or at the next synchronize).
constexpr auto retryDelay = std::chrono::seconds(2);

constexpr const char* createTable = "CREATE TABLE IF NOT EXISTS defaults ("
                                    " key TEXT PRIMARY KEY NOT NULL,"
                                    " type TEXT NOT NULL,"
                                    " value NOT NULL"
                                    ") WITHOUT ROWID";
constexpr const char* upsertRow = "INSERT INTO defaults (key, type, value) VALUES (?1, ?2, ?3)"
                                  " ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value";
constexpr const char* deleteRow = "DELETE FROM defaults WHERE key = ?1";
constexpr const char* selectRows = "SELECT key, type, value FROM defaults";

const char* typeName(const DefaultsValue& value)
{
    switch (value.index()) {
    case 0:
        return "bool";
    case 1:
        return "integer";
    case 2:
        return "double";
    default:
        return "text";
    }
}

// A row of a type this program does not know, or whose value does not fit its type, reads
// as missing.
std::optional<DefaultsValue> decodeValue(const Statement& row)
{
    std::string type = row.text(1);
    int storage = sqlite3_column_type(row.get(), 2);
    if (type == "double" && (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER))
        return DefaultsValue(sqlite3_column_double(row.get(), 2));
    if (type == "integer" && storage == SQLITE_INTEGER)
        return DefaultsValue(static_cast<std::int64_t>(sqlite3_column_int64(row.get(), 2)));
    if (type == "bool" && storage == SQLITE_INTEGER)
        return DefaultsValue(sqlite3_column_int64(row.get(), 2) != 0);
    if (type == "text" && storage == SQLITE_TEXT)
        return DefaultsValue(row.text(2));
    return std::nullopt;
}

DefaultsDictionary readRows(sqlite3* db)
{
    Statement select(db, selectRows);
    DefaultsDictionary values;
    while (select.step()) {
        if (auto value = decodeValue(select))
            values.insert_or_assign(select.text(0), std::move(*value));
    }
    return values;
}

std::int64_t readDataVersion(sqlite3* db)
{
    Statement pragma(db, "PRAGMA data_version");
    return pragma.step() ? sqlite3_column_int64(pragma.get(), 0) : 0;
}

// Reads every page of the file, so damage anywhere shows now rather than in a later write.
void checkIntegrity(sqlite3* db)
{
    Statement check(db, "PRAGMA quick_check(1)");
    std::string answer = check.step() ? check.text(0) : std::string();
    if (answer != "ok")
        throw SqliteError(SQLITE_CORRUPT, "integrity check: " + answer);
}

// Opens the store read-write and reads it. `values` is filled before the file is found
// read-only, so that those values can be carried into a new file.
sqlite3* openConnection(const fs::path& file, DefaultsDictionary& values, std::int64_t& dataVersion)
{
    // A new store is private to the user, like the log: it lists the movies they watched.
    // SQLite gives its log and index files the mode of the database file.
    if (int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    ConnectionGuard guard(db);
    if (code != SQLITE_OK)
        fail(db, code);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // WAL: a commit is one append, readers in other processes do not block it, and a process
    // killed mid-write leaves the last commit intact. FULL: a commit is on disk when it returns.
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = FULL");
    checkIntegrity(db);
    exec(db, createTable);
    values = readRows(db);
    if (sqlite3_db_readonly(db, "main") == 1)
        throw SqliteError(SQLITE_READONLY, "the file cannot be written");
    dataVersion = readDataVersion(db);
    return guard.release();
}

// The values of a store file opened read-only. In a folder that cannot be written SQLite cannot
// make the shared-memory index that reading a write-ahead-log store needs; the file is then read
// as one that nobody changes meanwhile. Throws SqliteError.
DefaultsDictionary readOnly(const fs::path& file)
{
    for (bool immutable : {false, true}) {
        sqlite3* db = nullptr;
        std::string uri = fileUri(file) + (immutable ? "?immutable=1" : "");
        int code = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        ConnectionGuard guard(db);
        try {
            if (code != SQLITE_OK)
                fail(db, code);
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
            checkIntegrity(db);
            return readRows(db);
        } catch (const SqliteError& failure) {
            int failed = failure.primaryCode();
            if (immutable || (failed != SQLITE_CANTOPEN && failed != SQLITE_READONLY))
                throw;
        }
    }
    throw SqliteError(SQLITE_CANTOPEN, "cannot open");
}

struct Opened {
    sqlite3* db = nullptr;
    DefaultsDictionary values;
    bool rescued = false;  // the values come from a file that had to be replaced
    std::int64_t dataVersion = 0;
};

// Opens the store; a broken file is moved aside and a new one started. A null connection
// means the values can only be kept in memory.
Opened openStore(const fs::path& file)
{
    Opened opened;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    DefaultsDictionary values;
    try {
        opened.db = openConnection(file, values, opened.dataVersion);
        opened.values = std::move(values);
        return opened;
    } catch (const SqliteError& failure) {
        if (!fs::is_regular_file(file, error)) {
            logger().error("defaults: cannot use " + file.string() + " (" + failure.what() +
                "); settings are kept in memory only");
            return opened;
        }
        std::string damage = failure.what();
        if (!isDamaged(failure.primaryCode())) {
            // Intact but not writable (a read-only file or folder): read it, and keep this
            // session's changes in memory.
            try {
                opened.values = readOnly(file);
                logger().error("defaults: cannot write " + file.string() + " (" + failure.what() +
                    "); read it, and this session's changes are kept in memory only");
                return opened;
            } catch (const SqliteError& readFailure) {
                if (!isDamaged(readFailure.primaryCode())) {
                    logger().error("defaults: cannot use " + file.string() + " (" + readFailure.what() +
                        "); settings are kept in memory only");
                    return opened;
                }
                damage = readFailure.what();
            }
        }
        std::string problem;
        auto aside = moveAside(file, problem);
        if (!aside) {
            logger().error("defaults: " + file.string() + " is unusable (" + damage +
                ") and could not be moved aside (" + problem + "); settings are kept in memory only");
            return opened;
        }
        logger().error("defaults: " + file.string() + " is unusable (" + damage + "); moved it to " +
            aside->filename().string() + " and started a new store");
        opened.values = std::move(values);
        opened.rescued = !opened.values.empty();
    }
    try {
        DefaultsDictionary none;
        opened.db = openConnection(file, none, opened.dataVersion);
    } catch (const SqliteError& failure) {
        logger().error("defaults: cannot start a new store at " + file.string() + " (" + failure.what() +
            "); settings are kept in memory only");
    }
    return opened;
}

}  // namespace

SqliteDefaults::SqliteDefaults(fs::path file) : file_(std::move(file))
{
    Opened opened = openStore(file_);
    db_ = opened.db;
    dataVersion_ = opened.dataVersion;
    persistent_ = db_ != nullptr;
    values_ = std::move(opened.values);
    if (db_ && opened.rescued) {
        // Values read from a file that was moved aside go into the new one.
        for (const auto& [key, value] : values_)
            pending_.emplace(key, value);
    }
    writer_ = std::thread([this] { writeLoop(); });
}

SqliteDefaults::~SqliteDefaults() { close(); }

void SqliteDefaults::close()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    std::lock_guard guard(lock_);
    closed_ = true;
    served_.notify_all();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

std::optional<DefaultsValue> SqliteDefaults::objectForKey(std::string_view key) const
{
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

void SqliteDefaults::setObject(DefaultsValue value, std::string_view key)
{
    {
        std::lock_guard guard(lock_);
        auto [entry, inserted] = values_.insert_or_assign(std::string(key), std::move(value));
        if (stopping_)
            return;
        pending_.insert_or_assign(entry->first, entry->second);
    }
    wake_.notify_one();
}

void SqliteDefaults::removeObject(std::string_view key)
{
    {
        std::lock_guard guard(lock_);
        auto found = values_.find(key);
        if (found != values_.end())
            values_.erase(found);
        if (stopping_)
            return;
        // Removed even when this process never saw the key: another one may have written it.
        pending_.insert_or_assign(std::string(key), std::nullopt);
    }
    wake_.notify_one();
}

bool SqliteDefaults::synchronize()
{
    std::unique_lock guard(lock_);
    if (stopping_)
        return false;
    std::uint64_t ticket = ++requestedSync_;
    wake_.notify_one();
    served_.wait(guard, [&] { return servedSync_ >= ticket || closed_; });
    return servedSync_ >= ticket && lastSyncSucceeded_;
}

DefaultsDictionary SqliteDefaults::dictionaryRepresentation() const
{
    std::lock_guard guard(lock_);
    return values_;
}

// Runs on the writer thread.
void SqliteDefaults::writeLoop()
{
    std::unique_lock guard(lock_);
    bool backingOff = false;
    std::chrono::steady_clock::time_point retryAt;
    for (;;) {
        if (backingOff) {
            // After a failure, only a synchronize or the end brings the next try forward.
            wake_.wait_until(guard, retryAt, [&] { return stopping_ || requestedSync_ > servedSync_; });
            backingOff = false;
        } else {
            wake_.wait(guard, [&] { return stopping_ || requestedSync_ > servedSync_ || !pending_.empty(); });
        }
        const bool stop = stopping_;
        const std::uint64_t ticket = requestedSync_;
        const bool serving = ticket > servedSync_;
        // Every write made before `ticket` was requested is in this batch or an earlier one.
        Changes batch = std::exchange(pending_, {});
        guard.unlock();

        bool written = batch.empty() ? db_ != nullptr : writeChanges(batch);
        std::optional<DefaultsDictionary> snapshot;
        if (written && serving) {
            try {
                std::int64_t version = readDataVersion(db_);
                if (version != dataVersion_) {
                    dataVersion_ = version;
                    snapshot = readRows(db_);
                }
            } catch (const SqliteError&) {
                // Not taking in other processes' values this time changes nothing of ours.
            }
        }

        guard.lock();
        if (!written && db_) {
            // Put the batch back for the next try, under anything written since.
            for (auto& [key, value] : batch)
                pending_.try_emplace(key, std::move(value));
            retryAt = std::chrono::steady_clock::now() + retryDelay;
            backingOff = true;
        }
        if (snapshot)
            takeInSnapshot(std::move(*snapshot));
        if (serving) {
            servedSync_ = ticket;
            lastSyncSucceeded_ = written;
            served_.notify_all();
        }
        if (stop)
            return;
    }
}

// Called on the writer thread with lock_ held: other processes' values replace ours, except
// for keys that this process changed after the batch just written.
void SqliteDefaults::takeInSnapshot(DefaultsDictionary snapshot)
{
    for (auto entry = values_.begin(); entry != values_.end();) {
        if (!snapshot.contains(entry->first) && !pending_.contains(entry->first))
            entry = values_.erase(entry);
        else
            ++entry;
    }
    for (auto& [key, value] : snapshot) {
        if (!pending_.contains(key))
            values_.insert_or_assign(key, std::move(value));
    }
}

// Runs on the writer thread: one transaction, one upsert or delete per key.
bool SqliteDefaults::writeChanges(const Changes& changes)
{
    if (!db_)
        return false;
    try {
        exec(db_, "BEGIN IMMEDIATE");
        try {
            Statement upsert(db_, upsertRow);
            Statement remove(db_, deleteRow);
            for (const auto& [key, value] : changes) {
                Statement& statement = value ? upsert : remove;
                statement.bindText(1, key);
                if (value) {
                    statement.bindText(2, typeName(*value));
                    statement.bindValue(3, *value);
                }
                statement.step();
                statement.reset();
            }
            exec(db_, "COMMIT");
        } catch (const SqliteError&) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        reportedWriteFailure_ = false;
        return true;
    } catch (const SqliteError& failure) {
        int code = failure.primaryCode();
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            return recoverFromCorruption(failure.what());
        if (!reportedWriteFailure_) {
            reportedWriteFailure_ = true;
            logger().error("defaults: could not write " + file_.string() + " (" + failure.what() +
                "); will try again");
        }
        return false;
    }
}

// Runs on the writer thread when the file turned out damaged while in use: it is moved aside
// and everything this process holds in memory goes into a new file.
bool SqliteDefaults::recoverFromCorruption(const std::string& problem)
{
    closeUntouched(db_);
    db_ = nullptr;
    std::string why;
    auto aside = moveAside(file_, why);
    if (!aside) {
        logger().error("defaults: " + file_.string() + " is damaged (" + problem + ") and could not be moved aside (" +
            why + "); settings are kept in memory only");
        persistent_ = false;
        return false;
    }
    logger().error("defaults: " + file_.string() + " is damaged (" + problem + "); moved it to " +
        aside->filename().string() + " and started a new store");
    try {
        DefaultsDictionary none;
        db_ = openConnection(file_, none, dataVersion_);
    } catch (const SqliteError& failure) {
        logger().error("defaults: cannot start a new store at " + file_.string() + " (" + failure.what() +
            "); settings are kept in memory only");
        persistent_ = false;
        return false;
    }
    Changes everything;
    {
        std::lock_guard guard(lock_);
        for (const auto& [key, value] : values_)
            everything.emplace(key, value);
    }
    return writeChanges(everything);
}

std::optional<DefaultsDictionary> SqliteDefaults::readFile(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    try {
        return readOnly(file);
    } catch (const SqliteError&) {
        return std::nullopt;
    }
}

SqliteDefaults& SqliteDefaults::standard()
{
    static SqliteDefaults* const instance = [] {
        // The log first, so that its last flush at exit comes after the store's last write.
        logger();
        auto* store = new SqliteDefaults(Paths::stateHome() / "Telvane" / "defaults.sqlite3");
        std::atexit([] { instance->close(); });
        return store;
    }();
    return *instance;
}

std::optional<DefaultsDictionary> SqliteDefaults::domain(std::string_view name)
{
    return SqliteDefaults::readFile(Paths::stateHome() / std::string(name) / "defaults.sqlite3");
}

}  // namespace telvane
