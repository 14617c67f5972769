// The user-defaults store on an SQLite file: values in memory for reads, each key written to
// the file as its own row by a background writer.
//
//   SqliteDefaults store(folder / "defaults.sqlite3");
//   store.setDouble(42.5, "position:/movies/Film.mkv");
//   store.synchronize();   // durable from here on, even if the process is killed
//
// Several processes may use one file at once: each write is an upsert of one key, so processes
// that write different keys keep each other's values; synchronize() also takes in what other
// processes wrote. Thread-safe: any thread may read and write; the file is touched only by the
// constructor and the writer thread.
#pragma once

#include "support/Defaults.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

struct sqlite3;

namespace telvane {

class SqliteDefaults final : public Defaults {
public:
    // Opens the store at `file`, creating it and its folder when missing, and reads it into
    // memory. A file that SQLite finds damaged (or that is no store of ours) is moved aside
    // (renamed with a time stamp, together with its write-ahead log) and a new one started. A
    // store that can be read but not written (a read-only file or folder) is read, and this
    // session's changes stay in memory; so do all values when no file can be used at all. Each
    // is logged as an error, once.
    explicit SqliteDefaults(std::filesystem::path file);
    // Writes what is still pending, then closes the file.
    ~SqliteDefaults() override;

    std::optional<DefaultsValue> objectForKey(std::string_view key) const override;
    void setObject(DefaultsValue value, std::string_view key) override;
    void removeObject(std::string_view key) override;
    bool synchronize() override;
    DefaultsDictionary dictionaryRepresentation() const override;

    const std::filesystem::path& file() const { return file_; }
    // False when the store could not use any file and lives in memory only.
    bool isPersistent() const { return persistent_; }
    // Writes what is pending and stops the writer; later writes stay in memory only.
    void close();

    // The values stored in another store's file, opened read-only. Absent when the file is
    // missing or cannot be read.
    static std::optional<DefaultsDictionary> readFile(const std::filesystem::path& file);

    // The application's own store, $XDG_STATE_HOME/Telvane/defaults.sqlite3, opened on first use
    // and kept for the life of the process.
    static SqliteDefaults& standard();
    // The values of another application's store ($XDG_STATE_HOME/{name}/defaults.sqlite3), read
    // once and left as they are. Absent when that store is missing or cannot be read.
    static std::optional<DefaultsDictionary> domain(std::string_view name);

private:
    // A pending change of one key: a value to store, or absent to remove the key.
    using Changes = std::map<std::string, std::optional<DefaultsValue>, std::less<>>;

    void writeLoop();
    bool writeChanges(const Changes& changes);
    bool recoverFromCorruption(const std::string& problem);
    void takeInSnapshot(DefaultsDictionary snapshot);

    const std::filesystem::path file_;

    // -- guarded by lock_
    mutable std::mutex lock_;
    std::condition_variable wake_;    // the writer waits on it
    std::condition_variable served_;  // synchronize() waits on it
    DefaultsDictionary values_;
    Changes pending_;
    std::uint64_t requestedSync_ = 0;
    std::uint64_t servedSync_ = 0;
    bool lastSyncSucceeded_ = true;
    bool stopping_ = false;
    bool closed_ = false;

    std::atomic<bool> persistent_{false};

    // -- owned by the writer thread once the constructor has finished
    sqlite3* db_ = nullptr;
    std::int64_t dataVersion_ = 0;  // changes when another connection commits
    bool reportedWriteFailure_ = false;

    std::thread writer_;
};

}  // namespace telvane
