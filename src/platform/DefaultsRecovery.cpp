// Damaged defaults stores: which SQLite errors mean damage, and moving such a file aside with its log.
#include "platform/DefaultsRecovery.h"

#include "support/Rename.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdio.h>
#include <system_error>

namespace telvane::DefaultsRecovery {

namespace fs = std::filesystem;

bool isDamaged(int primaryCode)
{
    return primaryCode == SQLITE_CORRUPT || primaryCode == SQLITE_NOTADB || primaryCode == SQLITE_ERROR;
}

namespace {

std::string timeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Renames without ever replacing an existing file.
bool renameNoReplace(const fs::path& from, const fs::path& to)
{
    int failure = Rename::withoutReplacing(from, to);
    if (failure == 0)
        return true;
    errno = failure;
    if (!Rename::unsupported(failure))
        return false;
    // A file system without RENAME_NOREPLACE: check first (a small window, better than none).
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error))) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::optional<fs::path> moveAside(const fs::path& file, std::string& problem)
{
    std::string base = file.string() + ".corrupt-" + timeStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (!renameNoReplace(file, aside)) {
            if (errno == EEXIST)
                continue;
            problem = std::strerror(errno);
            return std::nullopt;
        }
        std::error_code ignored;
        for (const char* suffix : {"-wal", "-journal"}) {
            fs::path companion = file.string() + suffix;
            if (!fs::exists(fs::symlink_status(companion, ignored)))
                continue;
            // A log left beside the new file would be replayed into it; an empty one holds nothing.
            if (fs::file_size(companion, ignored) == 0 || !renameNoReplace(companion, aside.string() + suffix))
                fs::remove(companion, ignored);
        }
        fs::remove(file.string() + "-shm", ignored);
        return aside;
    }
    problem = "too many earlier copies";
    return std::nullopt;
}

}  // namespace telvane::DefaultsRecovery
