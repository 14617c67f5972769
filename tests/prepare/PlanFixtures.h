// Hand-made MediaInfo streams and sidecars for the plan tests.
#pragma once

#include "prepare/MediaInfo.h"
#include "subtitles/Sidecar.h"

#include <optional>
#include <string>

namespace telvane::test {

// Builds the input for Plan::make by hand, so that plan tests need no media files. The stream
// helpers fill in the fields of their kind and leave the others at their defaults, and movieWith
// puts the streams together. Indexes and order are taken as given: nothing checks that an index is
// used once.
inline MediaInfo::Stream videoStream(int index, std::string codec, std::optional<std::string> pixelFormat, int width = 1920,
    int height = 1080, std::string tag = "")
{
    MediaInfo::Stream s;
    s.index = index;
    s.kind = MediaInfo::Stream::Kind::video;
    s.codec = std::move(codec);
    s.pixelFormat = std::move(pixelFormat);
    s.width = width;
    s.height = height;
    s.tag = std::move(tag);
    return s;
}

inline MediaInfo::Stream audioStream(int index, std::string codec, int channels, std::optional<std::string> language,
    bool isDefault = false)
{
    MediaInfo::Stream s;
    s.index = index;
    s.kind = MediaInfo::Stream::Kind::audio;
    s.codec = std::move(codec);
    s.channels = channels;
    s.language = std::move(language);
    s.isDefault = isDefault;
    return s;
}

// isDefault is not a parameter; a test that needs it has to set it on the result.
inline MediaInfo::Stream subtitleStream(int index, std::string codec, std::optional<std::string> language,
    std::optional<std::string> title = std::nullopt, bool isForced = false)
{
    MediaInfo::Stream s;
    s.index = index;
    s.kind = MediaInfo::Stream::Kind::subtitle;
    s.codec = std::move(codec);
    s.language = std::move(language);
    s.title = std::move(title);
    s.isForced = isForced;
    return s;
}

// No file is opened, so the path need not exist. A test for an unusable sidecar sets that field
// afterwards.
inline Sidecar sidecar(std::string path, std::optional<std::string> language, bool isSDH = false, bool isForced = false,
    std::optional<std::string> encoding = std::nullopt)
{
    Sidecar s;
    s.url = std::move(path);
    s.language = std::move(language);
    s.isSDH = isSDH;
    s.isForced = isForced;
    s.encoding = std::move(encoding);
    return s;
}

// The default container is Matroska, so a movie meant to count as Apple-native must pass another
// name.
inline MediaInfo movieWith(std::vector<MediaInfo::Stream> streams, std::string container = "matroska,webm", double duration = 0)
{
    MediaInfo info;
    info.streams = std::move(streams);
    info.container = std::move(container);
    info.duration = duration;
    return info;
}

}  // namespace telvane::test
