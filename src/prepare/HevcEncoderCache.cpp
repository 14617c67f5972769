// The kept HEVC encoder answers: one entry per ffmpeg path in a small JSON file.
//
//   {"entries":[{"ffmpeg":"/usr/bin/ffmpeg","size":310896,"modified":1700000000123456789,
//     "renderNodes":["renderD128"],"encoders":["hevc_vaapi","libx265"],
//     "8-bit":{"name":"hevc_vaapi","device":"/dev/dri/renderD128"}}]}
#include "prepare/HevcEncoderCache.h"

#include "prepare/Tools.h"
#include "support/Text.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace telvane {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Finding and storing answers one thread at a time, so a process runs the trials once.
std::mutex& cacheLock()
{
    // One mutex for the whole process, made on first use, so cache objects that point at the same
    // file also exclude each other.
    static std::mutex lock;
    return lock;
}

const char* depthName(bool tenBit) { return tenBit ? "10-bit" : "8-bit"; }

// An unreadable or foreign file counts as empty: it is rewritten with the next answer.
Json readEntries(const fs::path& file)
{
    std::error_code error;
    // For a missing file file_size returns the largest uintmax_t and sets error, so either test
    // ends here. The limit of 1048576 bytes keeps a large foreign file from being loaded into
    // memory.
    if (fs::file_size(file, error) > 1024 * 1024 || error)
        return Json::array();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last argument turns exceptions off: broken JSON comes back as a discarded value, tested
    // next.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("entries") || !root["entries"].is_array())
        return Json::array();
    // Only entries with a text "ffmpeg" pass, because entryFor reads that field without checking
    // it. What is dropped here also disappears from the file at the next write.
    Json entries = Json::array();
    for (const Json& entry : root["entries"])
        if (entry.is_object() && entry.contains("ffmpeg") && entry["ffmpeg"].is_string())
            entries.push_back(entry);
    return entries;
}

// Written beside the file under a name of its own and renamed over it, so that no reader,
// in this process or another, sees half a file.
void writeEntries(const fs::path& file, const Json& entries)
{
    // The process id keeps processes apart and the counter keeps calls within one process apart,
    // as in "hevc-encoders.json.4711-0.part". Lying in the same folder, the temporary can be
    // renamed without crossing file systems.
    static std::atomic<unsigned> counter{0};
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    fs::path temporary = file;
    temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << Json{{"entries", entries}}.dump();
        // Closing flushes the buffer, so a full disk shows in the stream's state before the
        // rename; the old file then stays as it was.
        out.close();
        if (!out) {
            fs::remove(temporary, ignored);
            return;
        }
    }
    // A failed rename is not reported: the answer is merely not kept, and a later search runs the
    // trials again.
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error)
        fs::remove(temporary, ignored);
}

// These fields serve twice: matches compares each of them, and find starts a new entry from them.
// A field added here is therefore both stored and checked.
Json keyJson(const HevcEncoderCache::Key& key)
{
    return {{"ffmpeg", key.ffmpeg}, {"size", key.size}, {"modified", key.modified}, {"renderNodes", key.renderNodes}};
}

bool matches(const Json& entry, const HevcEncoderCache::Key& key)
{
    // Only the key's fields are compared, so "encoders" and the answers in the entry don't matter,
    // while a missing key field is a mismatch. The object needs a name of its own because items()
    // merely refers to it during the loop.
    const Json wanted = keyJson(key);
    for (const auto& [name, value] : wanted.items())
        if (!entry.contains(name) || entry[name] != value)
            return false;
    return true;
}

std::optional<HevcEncoder> encoderFrom(const Json& entry, bool tenBit)
{
    auto found = entry.find(depthName(tenBit));
    if (found == entry.end() || !found->is_object())
        return std::nullopt;
    auto name = found->find("name");
    auto device = found->find("device");
    if (name == found->end() || !name->is_string() || device == found->end() || !device->is_string())
        return std::nullopt;
    // The stored name is turned back into a kind by asking each kind for its name(), which avoids
    // a second table. A kind missing from this list would never be recognised in the file, and its
    // trials would run again in each process.
    for (auto kind : {HevcEncoder::Kind::vaapi, HevcEncoder::Kind::nvenc, HevcEncoder::Kind::qsv, HevcEncoder::Kind::x265,
             HevcEncoder::Kind::videotoolbox}) {
        HevcEncoder encoder{kind, device->get<std::string>()};
        if (encoder.name() == name->get<std::string>())
            return encoder;
    }
    return std::nullopt;
}

// Absent and empty differ for find: without a list it asks ffmpeg, whereas an empty set would
// strike out every candidate.
std::optional<std::set<std::string>> encodersFrom(const Json& entry)
{
    auto found = entry.find("encoders");
    if (found == entry.end() || !found->is_array())
        return std::nullopt;
    std::set<std::string> names;
    for (const Json& name : *found)
        if (name.is_string())
            names.insert(name.get<std::string>());
    return names;
}

// The iterator points into `entries`, so erasing or appending there makes it invalid; find sets it
// anew after both.
Json::iterator entryFor(Json& entries, const std::string& ffmpeg)
{
    return std::find_if(entries.begin(), entries.end(), [&](const Json& entry) { return entry["ffmpeg"] == ffmpeg; });
}

}  // namespace

HevcEncoderCache::HevcEncoderCache(fs::path file, fs::path renderNodeFolder)
    : file_(std::move(file)), renderNodeFolder_(std::move(renderNodeFolder))
{
}

std::optional<HevcEncoderCache::Key> HevcEncoderCache::keyFor(const fs::path& ffmpeg, const fs::path& renderNodeFolder)
{
    struct stat info {};
    // stat follows symbolic links, so size and time belong to the real program: a link switched to
    // another build changes the key although the path stays the same.
    if (::stat(ffmpeg.c_str(), &info) != 0)
        return std::nullopt;
    Key key;
    key.ffmpeg = ffmpeg.string();
    key.size = static_cast<std::uintmax_t>(info.st_size);
    // Seconds and nanoseconds become one number: 1700000000 s and 5 ns give 1700000000000000005,
    // well within 64 bits.
    key.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    for (const HevcEncoder& candidate : HevcEncoder::candidates(renderNodeFolder))
        if (!candidate.device.empty())
            key.renderNodes.push_back(candidate.device.filename().string());
    return key;
}

std::optional<std::set<std::string>> HevcEncoderCache::readEncoderList(std::string_view text)
{
    std::set<std::string> names;
    // The legend above the dashes has lines such as "V..... = Video", which would otherwise yield
    // "=" as an encoder name.
    bool listing = false;
    for (std::string_view line : Text::split(text, "\n")) {
        line = Text::trim(line);
        if (!listing) {
            listing = line.starts_with("------");
            continue;
        }
        // " V....D libx265              libx265 H.265 / HEVC (codec hevc)": flags, then the name.
        auto space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        std::string_view rest = Text::trim(line.substr(space));
        // When nothing follows the name, find gives npos and substr takes all that is left.
        std::string_view name = rest.substr(0, rest.find(' '));
        if (!name.empty())
            names.emplace(name);
    }
    // Reported as absent, so that find tries every candidate instead of none.
    if (names.empty())
        return std::nullopt;
    return names;
}

std::optional<std::set<std::string>> HevcEncoderCache::encodersOf(const fs::path& ffmpeg, std::stop_token stop)
{
    try {
        Tools::Output output = Tools::run(ffmpeg, {"-hide_banner", "-nostdin", "-encoders"}, {}, stop);
        // A stopped ffmpeg may have printed only part of its list, and the encoders missing from
        // it would be skipped.
        if (output.status != 0 || stop.stop_requested())
            return std::nullopt;
        return readEncoderList(output.stdout);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

HevcEncoderCache::Found HevcEncoderCache::find(const fs::path& ffmpeg, bool tenBit, std::stop_token stop) const
{
    std::optional<Key> key = keyFor(ffmpeg, renderNodeFolder_);
    if (!key)
        return {HevcEncoder::detect(ffmpeg, tenBit, HevcEncoder::candidates(renderNodeFolder_), stop), false};

    // Held from reading to writing, trials included: a second caller waits, then reads the answer
    // the first one stored.
    std::lock_guard guard(cacheLock());
    Json entries = readEntries(file_);
    auto entry = entryFor(entries, key->ffmpeg);
    if (entry != entries.end() && !matches(*entry, *key)) {
        entries.erase(entry);  // another ffmpeg at that path now, or other devices
        entry = entries.end();
    }
    if (entry != entries.end())
        if (auto kept = encoderFrom(*entry, tenBit))
            return {*kept, true};

    // The entry can exist without an answer for this depth, for example when only "8-bit" was
    // stored or after forget. Its list is then reused and ffmpeg isn't asked again.
    std::optional<std::set<std::string>> encoders = entry != entries.end() ? encodersFrom(*entry) : std::nullopt;
    if (!encoders)
        encoders = encodersOf(ffmpeg, stop);
    std::vector<HevcEncoder> candidates = HevcEncoder::candidates(renderNodeFolder_);
    // Without a list (an ffmpeg that cannot say) every candidate is tried.
    if (encoders)
        std::erase_if(candidates, [&](const HevcEncoder& candidate) { return !encoders->contains(candidate.name()); });
    HevcEncoder found = HevcEncoder::detect(ffmpeg, tenBit, candidates, stop);
    // A trial cut short says nothing about its encoder; storing the result could pin a fallback
    // for later runs.
    if (stop.stop_requested())
        return {found, false};

    // The iterator is taken after the append, since push_back may move the elements.
    if (entry == entries.end()) {
        entries.push_back(keyJson(*key));
        entry = std::prev(entries.end());
    }
    if (encoders)
        (*entry)["encoders"] = *encoders;
    (*entry)[depthName(tenBit)] = {{"name", found.name()}, {"device", found.device.string()}};
    writeEntries(file_, entries);
    return {found, false};
}

void HevcEncoderCache::forget(const fs::path& ffmpeg, bool tenBit) const
{
    std::lock_guard guard(cacheLock());
    Json entries = readEntries(file_);
    auto entry = entryFor(entries, ffmpeg.string());
    if (entry == entries.end() || !entry->contains(depthName(tenBit)))
        return;
    // The other depth's answer stays too; the next find for this depth runs the trials and fills
    // the gap.
    entry->erase(depthName(tenBit));
    writeEntries(file_, entries);
}

}  // namespace telvane
