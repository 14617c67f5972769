// The movies this process streams while encoding them, by the file a player plays (the
// source): a session started for such a file serves the stream instead of the file.
//
//   LiveStreams::publish(source, stream);   // while the window keeps the movie
//   if (auto stream = LiveStreams::find(file)) server->registerStream(stream, error);
//
// Thread-safe. Holds the streams weakly: whoever published one owns it.
#pragma once

#include <filesystem>
#include <memory>

namespace telvane::airplay {

class LiveStream;

namespace LiveStreams {

// Replaces what `file` was published with.
void publish(const std::filesystem::path& file, const std::shared_ptr<LiveStream>& stream);
// Forgets `file` when it is still published with `stream`.
void withdraw(const std::filesystem::path& file, const LiveStream* stream);
// Null when `file` is not streamed (or its stream is gone).
std::shared_ptr<LiveStream> find(const std::filesystem::path& file);

}  // namespace LiveStreams

}  // namespace telvane::airplay
