// The derived views of a MediaInfo.
#include "prepare/MediaInfo.h"

#include <algorithm>
#include <array>

namespace telvane {

namespace {

std::vector<MediaInfo::Stream> ofKind(const std::vector<MediaInfo::Stream>& streams, MediaInfo::Stream::Kind kind)
{
    std::vector<MediaInfo::Stream> found;
    std::copy_if(streams.begin(), streams.end(), std::back_inserter(found),
        [kind](const MediaInfo::Stream& stream) { return stream.kind == kind; });
    return found;
}

}  // namespace

std::optional<MediaInfo::Stream> MediaInfo::video() const
{
    // Cover art is told apart by codec name alone: with streams mjpeg, h264 the second is
    // returned, and a file whose only video is mjpeg counts as having none.
    static constexpr std::array<std::string_view, 4> imageCodecs{"mjpeg", "png", "bmp", "gif"};
    for (const Stream& stream : streams) {
        if (stream.kind != Stream::Kind::video)
            continue;
        if (std::find(imageCodecs.begin(), imageCodecs.end(), stream.codec) == imageCodecs.end())
            return stream;
    }
    return std::nullopt;
}

std::vector<MediaInfo::Stream> MediaInfo::audio() const { return ofKind(streams, Stream::Kind::audio); }

std::vector<MediaInfo::Stream> MediaInfo::subtitles() const { return ofKind(streams, Stream::Kind::subtitle); }

bool MediaInfo::isAppleContainer() const
{
    static constexpr std::array<std::string_view, 6> apple{"mov", "mp4", "m4a", "3gp", "3g2", "mj2"};
    // Whole names are compared, one per round: "mov,mp4,m4a" matches at "mov", while
    // "matroska,webm" is walked to its end and gives false.
    std::string_view rest = container;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        if (!name.empty() && std::find(apple.begin(), apple.end(), name) != apple.end())
            return true;
        // The last name has no comma after it. Going on would compute npos + 1, which wraps to 0,
        // and the loop would never advance.
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string_view kindName(MediaInfo::Stream::Kind kind)
{
    switch (kind) {
    case MediaInfo::Stream::Kind::video:
        return "video";
    case MediaInfo::Stream::Kind::audio:
        return "audio";
    case MediaInfo::Stream::Kind::subtitle:
        return "subtitle";
    // There is no default label, so compilers can warn when a new kind is not handled here.
    case MediaInfo::Stream::Kind::other:
        break;
    }
    return "other";
}

}  // namespace telvane
