// `telvane probe FILE [--json]`: what ffprobe says the file holds, as the preparer reads it.
#include "app/Commands.h"
#include "app/Headless.h"
#include "app/commands/CommandOutput.h"
#include "prepare/MediaProbe.h"
#include "prepare/PrepareError.h"
#include "prepare/Tools.h"


namespace telvane::app {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Optional fields pass through orNull and the rest go in as they are, so the same twelve keys
// appear for each stream; a width, height or channel count of 0 stays as 0 here, where streamLine
// leaves it out.
Json streamJson(const MediaInfo::Stream& stream)
{
    // nlohmann reads this braced list as an object only because each item is a pair whose first
    // half is a string; one item of another shape would turn the whole into an array.
    return Json{{"index", stream.index}, {"kind", std::string(kindName(stream.kind))}, {"codec", stream.codec}, {"tag", stream.tag},
        {"pixelFormat", orNull(stream.pixelFormat)}, {"width", stream.width}, {"height", stream.height},
        {"channels", stream.channels}, {"language", orNull(stream.language)}, {"title", orNull(stream.title)},
        {"isDefault", stream.isDefault}, {"isForced", stream.isForced}};
}

// Builds the line from left to right and skips what is empty, absent, zero or false. Index 0, kind
// video, codec h264, tag avc1, 1920 by 1080 and isDefault give "#0 video h264 tag avc1 1920x1080
// default".
std::string streamLine(const MediaInfo::Stream& stream)
{
    std::string line = "#" + std::to_string(stream.index) + " " + std::string(kindName(stream.kind)) + " " + stream.codec;
    if (!stream.tag.empty())
        line += " tag " + stream.tag;
    if (stream.pixelFormat)
        line += " " + *stream.pixelFormat;
    if (stream.width || stream.height)
        line += " " + std::to_string(stream.width) + "x" + std::to_string(stream.height);
    if (stream.channels)
        line += " " + std::to_string(stream.channels) + " ch";
    if (stream.language)
        line += " language " + *stream.language;
    if (stream.title)
        line += " title \"" + *stream.title + "\"";
    if (stream.isDefault)
        line += " default";
    if (stream.isForced)
        line += " forced";
    return line;
}

Json mediaInfoJson(const MediaInfo& info)
{
    // Made an array explicitly, so a file without streams yields [] and not null.
    Json streams = Json::array();
    for (const auto& stream : info.streams)
        streams.push_back(streamJson(stream));
    return Json{{"container", info.container}, {"duration", info.duration}, {"size", info.size}, {"streams", streams}};
}

void printMediaInfo(const MediaInfo& info)
{
    std::string text = "container: " + info.container + "\n";
    text += "duration: " + secondsText(info.duration) + "\n";
    text += "size: " + std::to_string(info.size) + " bytes\n";
    text += "streams:\n";
    for (const auto& stream : info.streams)
        text += "  " + streamLine(stream) + "\n";
    printText(text);
}

// Both parameters are taken by value, so the coroutine keeps its own copies while it is suspended,
// whatever happens to the caller's.
Task<int> probeTask(fs::path file, bool json)
{
    const auto& ffprobe = Tools::ffprobe();
    if (!ffprobe)
        throw PrepareError::toolsMissing();
    fs::path tool = *ffprobe;
    // Named first: g++ 12 destroys a lambda temporary inside a co_await expression twice.
    auto work = [file, tool](std::stop_token stop) { return MediaProbe::probe(file, tool, stop); };
    // Printing starts only once the whole probe has returned; if it throws, nothing below runs and
    // no partial listing appears.
    MediaInfo info = co_await background(work);
    if (json)
        printJson(mediaInfoJson(info));
    else
        printMediaInfo(info);
    co_return exitOk;
}

}  // namespace

int runProbeCommand(const Invocation& invocation)
{
    std::optional<fs::path> given = movieArgument(invocation.arguments.at(0));
    if (!given)
        return exitFailure;
    fs::path file = *given;
    bool json = invocation.has("--json");
    return runHeadless([file, json] { return probeTask(file, json); });
}

}  // namespace telvane::app
