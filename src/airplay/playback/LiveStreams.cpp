// The process-wide table of streamed movies.
#include "airplay/playback/LiveStreams.h"

#include "airplay/playback/LiveStream.h"

#include <map>
#include <mutex>

namespace telvane::airplay::LiveStreams {

namespace {

// Maps a source file's normalised path to the stream made from it, in one table that publish(),
// withdraw() and find() lock for each access. The entries are weak, so find() gives null once the
// last owner has let go.
struct Table {
    std::mutex lock;
    std::map<std::filesystem::path, std::weak_ptr<LiveStream>> streams;
};

Table& table()
{
    static Table* shared = new Table;  // never destroyed: sessions may end after static destruction starts
    return *shared;
}

// Purely textual: "a/./b.mkv" and "a/b.mkv" share a key, but links are not resolved.
std::filesystem::path keyOf(const std::filesystem::path& file) { return file.lexically_normal(); }

}  // namespace

void publish(const std::filesystem::path& file, const std::shared_ptr<LiveStream>& stream)
{
    Table& shared = table();
    std::lock_guard guard(shared.lock);
    shared.streams[keyOf(file)] = stream;
}

void withdraw(const std::filesystem::path& file, const LiveStream* stream)
{
    Table& shared = table();
    std::lock_guard guard(shared.lock);
    auto found = shared.streams.find(keyOf(file));
    if (found == shared.streams.end())
        return;
    auto held = found->second.lock();
    // An expired entry goes too. One that holds another live stream stays, so a late withdrawal
    // cannot remove a replacement.
    if (!held || held.get() == stream)
        shared.streams.erase(found);
}

std::shared_ptr<LiveStream> find(const std::filesystem::path& file)
{
    Table& shared = table();
    std::lock_guard guard(shared.lock);
    auto found = shared.streams.find(keyOf(file));
    return found == shared.streams.end() ? nullptr : found->second.lock();
}

}  // namespace telvane::airplay::LiveStreams
